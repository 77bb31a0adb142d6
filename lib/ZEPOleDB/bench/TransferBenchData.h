// TransferBenchData: the table ITEMS and its rows that the transfer
// benchmarks move (OleDBTransferBench directly, ServerTransferBench through
// a profile), so that both measure the same data.
#pragma once

#include <string>

#include "ado/ado.h"

namespace transferbench {

// A SQLite file through the ado layer, made when missing.
inline ado::ConnectionPtr Open(const std::string& prmPath) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=file:" + prmPath + "?mode=rwc;Database=main");
  return c;
}

inline const char* const kTable =
    "CREATE TABLE ITEMS (ID INT NOT NULL PRIMARY KEY, NAME NVARCHAR(40), AMOUNT DECIMAL(12,2), QTY INT, "
    "CHANGED DATETIME)";

// Fills the source with prmRows rows in one statement; each round changes
// every row (round 0 also makes the table).
inline void MakeSource(const std::string& prmPath, long prmRows, int prmRound) {
  ado::ConnectionPtr c = Open(prmPath);
  if (prmRound == 0) c->Execute(kTable);
  c->Execute("DELETE FROM ITEMS");
  c->Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(prmRows) +
             ") INSERT INTO ITEMS SELECT i, 'item ' || i || ' round " + std::to_string(prmRound) +
             "', i * 1.25 + " + std::to_string(prmRound) + ", i % 97 + " + std::to_string(prmRound) +
             ", '2024-01-01 00:00:00' FROM n");
}

}  // namespace transferbench
