// Tests of the split of ADO connection strings into backend and database, and of the
// password's masking.
#include "ConnectionString.h"

#include <gtest/gtest.h>

#include <functional>

#include "ado/constants.h"
#include "comrt/errorinfo.h"
#include "Thrown.h"

namespace ado {
namespace {

using ado::testing::Thrown;

TEST(AdoConnectionString, SplitsAsTheAdapterWritesIt) {
  struct Case {
    const char* text;
    detail::ConnectTarget::Kind kind;
    const char* target;
    const char* database;
  };
  const Case cases[] = {
      {"Provider=MSDAORA; Data Source=/data/x.db", detail::ConnectTarget::kSqlite, "/data/x.db", ""},
      {"provider=msdaora; data source=:memory:", detail::ConnectTarget::kSqlite, ":memory:", ""},
      {"Provider=MSDAORA; Data Source=sqlite:/data/x.db", detail::ConnectTarget::kSqlite, "/data/x.db", ""},
      // An ODBC connection string passes through whole, with its own ';' and '='.
      {"Provider=MSDAORA; Data Source=odbc:DRIVER={SQLite3};Database=/x.db;PWD=a=b;", detail::ConnectTarget::kOdbc,
       "DRIVER={SQLite3};Database=/x.db;PWD=a=b;", ""},
      {"Provider=SQLOLEDB;Server=odbc:DSN=x;Database=y;Database=main", detail::ConnectTarget::kOdbc,
       "DSN=x;Database=y", "main"},
      {"Provider=SQLOLEDB;Server=/data/x.db;Database=", detail::ConnectTarget::kSqlite, "/data/x.db", ""},
      {"Provider=SQLOLEDB;Server=file:/data/x.db?mode=ro;Database=cfg", detail::ConnectTarget::kSqlite,
       "file:/data/x.db?mode=ro", "cfg"},
  };
  for (const Case& c : cases) {
    const detail::ConnectTarget t = detail::ParseConnectionString(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.target, c.target) << c.text;
    EXPECT_EQ(t.database, c.database) << c.text;
  }
  struct Refused {
    const char* text;
    HRESULT hr;
  };
  const Refused refused[] = {
      {"Provider=MSDAORA", E_FAIL},                     // no database chosen by default
      {"Provider=MSDAORA; Data Source=", E_FAIL},
      {"Provider=SQLOLEDB;Database=x", E_FAIL},
      {"Provider=MSDAORA; Data Source=odbc:", E_FAIL},
      {"Provider=MSDASQL;DSN=x", adErrProviderNotFound},
      {"Data Source=/data/x.db", adErrProviderNotFound},
  };
  for (const Refused& r : refused)
    EXPECT_EQ(Thrown([&] { detail::ParseConnectionString(r.text); }).Error(), r.hr) << r.text;
}

// The secret goes where it stands as a value of its own, and nowhere else.
TEST(AdoConnectionString, MasksASecretWhereItStandsAsAValue) {
  const struct {
    const char* secret;
    const char* text;
    const char* masked;
  } cases[] = {
      {"zep", "savepoint \"zep_work\" does not exist", "savepoint \"zep_work\" does not exist"},
      {"zep", "role \"zep\" does not exist; zep", "role \"********\" does not exist; ********"},
      {"zep", "PWD=zep;UID=zepp;x=azep", "PWD=********;UID=zepp;x=azep"},
      {"a", "a table a_b (a)", "******** table a_b (********)"},
      {"p@ss!", "x p@ss!y and qp@ss!", "x ********y and qp@ss!"},
      {"hunter2", "/tmp/hunter2-missing.sqlite", "/tmp/********-missing.sqlite"},
      {"é", "café é", "café ********"},
      {"abab", "ababab abab", "ababab ********"},
      {"", "nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    detail::MaskSecret(text, c.secret);
    EXPECT_EQ(text, c.masked) << c.secret;
  }
}

}  // namespace
}  // namespace ado
