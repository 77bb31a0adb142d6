// OdbcTypes: the parts of the ODBC backend that need no driver: type mapping, connection
// strings, SQLSTATE classes, UTF-16 text and the grouping of foreign-key rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Backend.h"
#include "SqliteTypes.h"

namespace ado::detail {

// The DBTYPE, length, precision and scale of an ODBC column from its SQL type (the
// DATA_TYPE of SQLColumns, or SQLDescribeCol's type), its COLUMN_SIZE and its
// DECIMAL_DIGITS.  A DECIMAL or NUMERIC without a scale (Oracle's plain NUMBER) is
// VARNUMERIC, so a value with a fraction keeps it; types ODBC does not name are read as text.
DeclaredType MapOdbcType(int sqlType, std::optional<std::int64_t> columnSize, std::optional<std::int64_t> decimalDigits);

// A DECIMAL or NUMERIC with more digits than a double holds exactly (a scale and a
// precision above 15, or a precision above 18) as VARNUMERIC, whose values are carried as
// their exact text; any other type as it is.
DeclaredType ExactNumeric(DeclaredType type);

// The type of a PostgreSQL column whose type is a domain, given its base type (the first
// type under the domain that is no domain): `base` its name when it is one of PostgreSQL's
// own (in pg_catalog), else empty; `typmod` the modifier the domains give it (numeric(p,s)),
// -1 for none; `depth` how many domains lie over it (1: the column's domain is over it
// directly).  `driver` is what psqlODBC answers for the column, which names the domain:
// the base type's description for a domain directly over it, and its text of unknown types
// for a domain over a domain.  A money is the currency it is (DBTYPE_CY, as a plain money
// column is), at any depth; under a domain over a domain a number, date, time or uuid is
// the type it is; anything else is what the driver answers.
DeclaredType PostgresDomainType(std::string_view base, std::int64_t typmod, int depth, DeclaredType driver);

// A number the driver gave as text (`text`, blanks around it allowed) as a value: an
// integer when it has no fraction and fits, a double when the double holds its value
// exactly, and otherwise its exact text (as for what is no number at all).
void ParseDecimalText(std::string_view text, Value& v);

// A date or time the driver gave as text as a value: a date for the forms the SQLite
// backend reads ("YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.fff]", "HH:MM:SS"), also when a UTC
// offset or a 'Z' follows the time (PostgreSQL's time stamps with time zone: the wall clock
// as the server wrote it, as the driver's own date structure holds it).  Anything else
// stays the text the driver gave, so that its reader can say it holds no date: a text in
// a SQLite date column, and what the PostgreSQL driver writes for a date "infinity" or a
// year past 9999 ("0000-00-00"), for "-infinity" ("9999-01-01 00:00:00 BC") or for another
// date before Christ.
// `text` may be `v.text` itself.
void ParseDateText(std::string_view text, Value& v);

// The HRESULT of a diagnostic by its SQLSTATE class: syntax and access rules (42) as
// DB_E_ERRORSINCOMMAND, integrity (23) as DB_E_INTEGRITYVIOLATION, authorization (28) as
// DB_SEC_E_AUTH_FAILED, anything else E_FAIL.
std::int32_t HresultOfSqlState(std::string_view sqlState);

// True when `target` is a plain data source name (no "key=value" pairs).
bool IsPlainDsn(std::string_view target);

// The ODBC connection string for `target`: a plain DSN becomes "DSN=<name>"; then UID, PWD
// and DATABASE are appended for the values that are not empty, unless the string names that
// key itself (its own value is then kept).  Values are braced where ODBC needs it.
std::string BuildOdbcConnectionString(std::string_view target, const std::string& user, const std::string& password,
                                      const std::string& database);

// `connectionString` with the value of every PWD (or PASSWORD) key replaced by "********",
// for messages that quote the string (MaskPasswordValues of ConnectionString.h).
std::string MaskOdbcSecrets(std::string_view connectionString);

// UTF-8 to UTF-16 and back; invalid bytes or lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf16AsUtf8(std::u16string_view text, std::string& out);

// Rows of SQLForeignKeys for one foreign-key table, in the driver's order, as the foreign-key
// rowset delivers them: each key's rows together and in KEY_SEQ order, keys by FK_NAME and
// otherwise in the order the driver gave them.  A key is made of the rows with the same
// foreign-key table, referenced table and FK_NAME; a new key starts where KEY_SEQ restarts
// at 1, since drivers may give no key names.
std::vector<ForeignKeyRow> GroupForeignKeys(const std::vector<ForeignKeyRow>& rows);

}  // namespace ado::detail
