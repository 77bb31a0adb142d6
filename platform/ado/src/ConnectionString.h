// ConnectionString: which backend and database an ADO connection string names.
#pragma once

#include <string>

namespace ado::detail {

struct ConnectTarget {
  enum Kind { kSqlite, kOdbc };
  Kind kind = kSqlite;
  std::string provider;  // "MSDAORA" or "SQLOLEDB", as written
  std::string target;    // the database: a SQLite path or URI, or the ODBC DSN / connection string
  std::string database;  // SQLOLEDB's Database value
};

// Splits "Provider=MSDAORA; Data Source=<value>" (the value runs to the end of the text) and
// "Provider=SQLOLEDB;Server=<value>;Database=<db>" (the value runs to the last ";Database="),
// then the target's "odbc:" or "sqlite:" prefix.  Throws com::ComError: adErrProviderNotFound
// for another provider, E_FAIL when no database is named.
ConnectTarget ParseConnectionString(const std::string& text);

}  // namespace ado::detail
