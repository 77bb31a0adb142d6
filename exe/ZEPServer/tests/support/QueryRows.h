// QueryRows: the rows a query answers on a SQLite database file, read
// through the ado layer, for tests that check what a run wrote.
//
//   servertest::QueryRows(file, "SELECT ID, NAME FROM ITEMS ORDER BY ID")  // {"1|Pencil", ...}
#pragma once

#include <string>
#include <vector>

#include "ado/ado.h"

namespace servertest {

// One text per row, its columns joined by "|".
inline std::vector<std::string> QueryRows(const std::string& prmFile, const std::string& prmSql) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
  std::vector<std::string> rows;
  ado::RecordsetPtr rs = c->Execute(prmSql);
  while (!rs->EndOfFile()) {
    std::string row;
    for (long i = 0; i < rs->Fields()->Count(); ++i) {
      row += (i != 0 ? "|" : "") + rs->Fields()->Item(i)->Value().ToString();
    }
    rows.push_back(row);
    rs->MoveNext();
  }
  return rows;
}

}  // namespace servertest
