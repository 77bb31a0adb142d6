// ConnectionString: which backend and database an ADO connection string names, and how the
// password given with it is kept out of messages.
#pragma once

#include <string>
#include <string_view>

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

// `text` with the value of every PWD or PASSWORD key (any case) of the connection strings
// it holds replaced by "********": a key at the start, or after a blank, ';', '{', a
// quotation mark or an opening bracket, then '=' (blanks aside); its value plain up to the
// next ';' or line end, or quoted in {..}, ".." or '..' (a doubled closing mark stands for
// itself; a mark never closed takes the rest of the text).  Every value is masked, be it
// the password of this connection or another's.
std::string MaskPasswordValues(std::string_view text);

// Keeps `secret`, the password of a connection, out of a message about it: masks the
// password values of the connection strings in `text` (MaskPasswordValues), and the
// secret where a quotation ('..', "..", `..` or {..}) holds it alone.  Nothing else
// changes: a path, a name or a word that holds the secret's characters ("/home/u/zep-demo",
// zep_work, zep) reads as written, as it is the path, the name or the word.  An empty
// secret masks only the password values.
void MaskSecret(std::string& text, const std::string& secret);

}  // namespace ado::detail
