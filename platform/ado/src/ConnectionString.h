// ConnectionString: which backend and database an ADO connection string names, and how the
// password given with it is kept out of messages.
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

// Replaces with "********" every occurrence of `secret` in `text` that stands as a value of its
// own: one that continues no word, that is, where the secret begins with a letter, a digit or
// '_' (or a byte of a multi-byte character), the character before it is none of those, and
// likewise at its end.  A short secret is masked all the same; an empty one masks nothing.
// With the secret "zep", `savepoint "zep_work"` stays as it is and `role "zep"` is masked.
void MaskSecret(std::string& text, const std::string& secret);

}  // namespace ado::detail
