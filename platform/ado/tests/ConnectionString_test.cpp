// Tests of the split of ADO connection strings into backend and database.
#include "ConnectionString.h"

#include <gtest/gtest.h>

#include <functional>

#include "ado/constants.h"
#include "comrt/errorinfo.h"

namespace ado {
namespace {

com::ComError Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const com::ComError& e) {
    return e;
  }
  ADD_FAILURE() << "no com::ComError";
  return com::ComError(S_OK, "", "");
}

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

}  // namespace
}  // namespace ado
