// OleDBSql: the texts the OleDB adapter sends to a database and the codes it
// reads back: connection strings, literals, the date forms of the two
// dialects, character counts of UTF-8 text and the OLE DB type codes.
//
// Values only ever reach SQL through these literals: a text literal has every
// single quote inside it doubled, so no value can end it early.
#ifndef ZEPOLEDB_OLEDBSQL_H
#define ZEPOLEDB_OLEDBSQL_H

#include <cstddef>
#include <string>
#include <string_view>

#include "ZEP.h"
#include "mvcore/MVDateTime.h"

// The two dialects the adapter speaks; 0 for any other provider text.
enum OleDBProviderKind { OleDBNoProvider = 0, OleDBOracle = 1, OleDBSqlServer = 2 };

// "Oracle" or "SQLServer", without regard to case.
OleDBProviderKind OleDBProviderFromText(const std::string& prmProvider);

// "Provider=MSDAORA", with "; Data Source=<dsn>" only for a non-empty dsn.
std::string OleDBOracleConnectString(const std::string& prmDSN);
// "Provider=SQLOLEDB;Server=<server>;Database=<database>".
std::string OleDBSqlServerConnectString(const std::string& prmServer, const std::string& prmDatabase);

// The shortest text without exponent that reads back as exactly prmValue
// ("0.000000001", "-250000000000000000000"); "nan" or "inf" otherwise.
std::string OleDBFloatText(double prmValue);
// The shortest text that reads back as exactly prmValue ("1e-300",
// "123456.7890123"); "inf", "-inf" or "nan" otherwise.
std::string OleDBShortestText(double prmValue);
// What a double makes of a decimal number text (a sign, digits with or
// without a point, an exponent; blanks around): kExact when the double is
// that number exactly as written ("0.1", "1.50", "1e3": the double's
// shortest text names the same number), kRounded when digits are lost
// ("12345678901234.5678", "9007199254740993"), kNoNumber for any other text.
// prmValue receives the double of a number.
enum class OleDBNumberText { kNoNumber, kExact, kRounded };
OleDBNumberText OleDBNumberOfText(std::string_view prmText, double& prmValue);
// prmText wholly a decimal integer of 64 bits (a sign and digits, blanks
// around), which a database keeps exactly as an integer.
bool OleDBIsInteger64Text(std::string_view prmText);
// prmText in single quotes, each single quote inside doubled.
std::string OleDBQuote(std::string_view prmText);
// The database behind a connection, by the name it gives of itself
// (DbmsName): the embedded SQLite (as the name is exactly), PostgreSQL
// (its driver's name holds the word).
bool OleDBIsSqlite(std::string_view prmDbmsName);
bool OleDBIsPostgres(std::string_view prmDbmsName);
// A table or column name as the dialect quotes it, its case kept: Oracle
// "name" with each '"' doubled, SQL Server (and any other provider) [name]
// with each ']' doubled. Names from the schema may hold blanks, quotes or
// be keywords (ORDER, USER, DATE).
std::string OleDBQuoteName(OleDBProviderKind prmProvider, std::string_view prmName);
// A table's name as a statement names it: quoted, after its schema quoted
// and a point ("sales"."ITEMS", [sales].[ITEMS]) when prmSchema is not
// empty, else alone.
std::string OleDBQualifiedName(OleDBProviderKind prmProvider, std::string_view prmSchema, std::string_view prmName);

// The dialect's date literal of a date that is not the "no date" value:
// to_date('<t>','YYYY/MM/DD HH24:MI:SS') or CONVERT(datetime, '<t>', 120),
// <t> the local time as year/month/day hours:minutes:seconds. Empty for
// OleDBNoProvider.
std::string OleDBDateLiteral(OleDBProviderKind prmProvider, const MVDateTime& prmDate);

// The number of characters (code points) of UTF-8 text; a byte that starts
// no character counts as one.
std::size_t OleDBCharCount(std::string_view prmText);
// The first prmChars characters of prmText, never cutting a character.
std::string_view OleDBCharHead(std::string_view prmText, std::size_t prmChars);

// The OLE DB type codes (DBTYPE) the schema reports.
enum OleDBType : unsigned {
  DBTYPE_EMPTY = 0, DBTYPE_NULL = 1, DBTYPE_I2 = 2, DBTYPE_I4 = 3, DBTYPE_R4 = 4, DBTYPE_R8 = 5,
  DBTYPE_CY = 6, DBTYPE_DATE = 7, DBTYPE_BSTR = 8, DBTYPE_IDISPATCH = 9, DBTYPE_ERROR = 10,
  DBTYPE_BOOL = 11, DBTYPE_VARIANT = 12, DBTYPE_IUNKNOWN = 13, DBTYPE_DECIMAL = 14, DBTYPE_I1 = 16,
  DBTYPE_UI1 = 17, DBTYPE_UI2 = 18, DBTYPE_UI4 = 19, DBTYPE_I8 = 20, DBTYPE_UI8 = 21,
  DBTYPE_FILETIME = 64, DBTYPE_GUID = 72, DBTYPE_BYTES = 128, DBTYPE_STR = 129, DBTYPE_WSTR = 130,
  DBTYPE_NUMERIC = 131, DBTYPE_UDT = 132, DBTYPE_DBDATE = 133, DBTYPE_DBTIME = 134,
  DBTYPE_DBTIMESTAMP = 135, DBTYPE_HCHAPTER = 136, DBTYPE_PROPVARIANT = 138, DBTYPE_VARNUMERIC = 139,
  DBTYPE_VECTOR = 0x1000, DBTYPE_ARRAY = 0x2000, DBTYPE_BYREF = 0x4000, DBTYPE_RESERVED = 0x8000
};

// The attribute type of a column of that DBTYPE; DECIMAL and NUMERIC are
// Float with a scale above 0, else Integer; VARNUMERIC (no declared
// precision) is String, the number's exact text. Undefined for an unknown
// code.
ZEP::DataType OleDBDataTypeOf(unsigned prmDBType, long prmScale);
// The attribute type of a column of PostgreSQL: as OleDBDataTypeOf, but its
// money (CY: 64-bit counts of cents, more digits than a Float keeps) and its
// uuid (GUID) are String, carried as their exact text, which the server reads
// back (OleDBClass selects and writes them in that form).
ZEP::DataType OleDBPostgresDataTypeOf(unsigned prmDBType, long prmScale);
// "DBTYPE_WSTR" and the like; "Unknown <code>" for any other code.
std::string OleDBTypeName(unsigned prmDBType);

#endif  // ZEPOLEDB_OLEDBSQL_H
