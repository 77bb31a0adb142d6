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

// A message shows no password: the value of every password key of a
// connection string it quotes (in each quoting form), and the password
// where a quotation holds it alone, read "********". Every other character
// stays as written: a path or a name that holds the password's letters is
// the path or the name, however short the password.
TEST(AdoConnectionString, MasksThePasswordAndNothingElse) {
  const struct {
    const char* secret;
    const char* text;
    const char* masked;
  } cases[] = {
      // Paths and names keep their characters.
      {"zep", "Cannot open the SQLite database '/home/u/zep-demo/config.sqlite': database is locked",
       "Cannot open the SQLite database '/home/u/zep-demo/config.sqlite': database is locked"},
      {"hunter2", "/tmp/hunter2-missing.sqlite", "/tmp/hunter2-missing.sqlite"},
      {"zep", "C:\\zep\\config.sqlite; ~/zep; zep.n", "C:\\zep\\config.sqlite; ~/zep; zep.n"},
      {"zep", "savepoint \"zep_work\" does not exist", "savepoint \"zep_work\" does not exist"},
      {"zep", "no such column: zep", "no such column: zep"},
      {"a", "a table a_b (a)", "a table a_b (a)"},
      {"zep", "'zep-demo' and \"azep\"", "'zep-demo' and \"azep\""},
      // The value of a password key, whatever it is, in every quoting form.
      {"zep", "Provider=X;PWD=zep;UID=zepp", "Provider=X;PWD=********;UID=zepp"},
      {"zep", "User ID=u;Password=zep", "User ID=u;Password=********"},
      {"", "DSN=x;pwd=tiger;Pwd=b", "DSN=x;pwd=********;Pwd=********"},
      {"zep", "DSN=x; password = {ti;g}}er} ;UID=s", "DSN=x; password =********;UID=s"},
      {"zep", "Password=\"z;e\"\"p\";UID=u", "Password=********;UID=u"},
      {"zep", "Pwd='z;e''p';UID=u", "Pwd=********;UID=u"},
      {"zep", "no such table: Password=zep", "no such table: Password=********"},
      {"zep", "Can't open lib 'x;PWD=zep;UID=u' : file not found", "Can't open lib 'x;PWD=********;UID=u' : file not found"},
      {"zep", "PWD=zep\nthe next line", "PWD=********\nthe next line"},
      // A quotation never closed hides the rest of the text.
      {"zep", "DRIVER={x;UID=u;PASSWORD={se;cret", "DRIVER={x;UID=u;PASSWORD=********"},
      {"zep", "DSN=x;PWD=\"ab;c", "DSN=x;PWD=********"},
      // A key inside another word is no key.
      {"zep", "DSN=myPWD=x;/data/Password=y/f", "DSN=myPWD=x;/data/Password=y/f"},
      // The password alone in a quotation.
      {"zep", "role \"zep\" does not exist; zep", "role \"********\" does not exist; zep"},
      {"p@ss!", "login 'p@ss!' refused, {p@ss!} and `p@ss!`; qp@ss!", "login '********' refused, {********} and `********`; qp@ss!"},
      {"", "nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    detail::MaskSecret(text, c.secret);
    EXPECT_EQ(text, c.masked) << c.secret << " in " << c.text;
  }
}

}  // namespace
}  // namespace ado
