// Tests of the SQL rewrites that let the two server dialects run on SQLite.
#include "SqlRewrite.h"

#include <gtest/gtest.h>

#include "Backend.h"

namespace ado::detail {
namespace {

struct RewriteCase {
  const char* in;
  const char* out;
};

TEST(AdoSqlRewrite, RewritesOnlyOutsideQuotesAndComments) {
  const RewriteCase cases[] = {
      {"delete T where a = 1", "delete FROM T where a = 1"},
      {"DELETE T", "DELETE FROM T"},
      {"delete from T where a = 1", "delete from T where a = 1"},
      {"-- note\n delete \"T\" where a = 1", "-- note\n delete FROM \"T\" where a = 1"},
      {"select 'delete T' from x", "select 'delete T' from x"},
      {"insert into t values (to_date('2024/01/05 13:04:05','YYYY/MM/DD HH24:MI:SS'))",
       "insert into t values ('2024-01-05 13:04:05')"},
      {"select TO_DATE( '2024-01-05' , 'yyyy-mm-dd hh24:mi:ss' )", "select '2024-01-05 00:00:00'"},
      {"select to_date('','YYYY/MM/DD HH24:MI:SS')", "select NULL"},
      {"update t set d = CONVERT(datetime, '2024-01-05 13:04:05', 120) where k = 'O''Hara'",
       "update t set d = '2024-01-05 13:04:05' where k = 'O''Hara'"},
      {"select convert ( DATETIME , '2024/02/29 00:00:00' , 120 )", "select '2024-02-29 00:00:00'"},
      {"select CONVERT(datetime, '', 120)", "select '1900-01-01 00:00:00'"},
      {"select 'CONVERT(datetime, ''x'', 120)' from t", "select 'CONVERT(datetime, ''x'', 120)' from t"},
      {"/* to_date('x','YYYY/MM/DD HH24:MI:SS') */ select 1", "/* to_date('x','YYYY/MM/DD HH24:MI:SS') */ select 1"},
      // Other styles and formats are not the adapter's and are left to the database.
      {"select CONVERT(varchar, d, 120) from t", "select CONVERT(varchar, d, 120) from t"},
      {"select to_date(d, 'DD.MM.YYYY') from t", "select to_date(d, 'DD.MM.YYYY') from t"},
      {"select 1;", "select 1;"},
      {"create trigger tr after insert on t begin update u set n = case when n > 0 then n end; delete u; end;",
       "create trigger tr after insert on t begin update u set n = case when n > 0 then n end; delete u; end;"},
      {"select ';' ; ; -- done", "select ';' ; ; -- done"},
      // SQL Server's "]]" inside a bracketed name: the double-quoted form SQLite reads.
      {"select [a]]b], [x\"y], [c d] from [my]]t]", "select \"a]b\", \"x\"\"y\", [c d] from \"my]t\""},
      {"update [T] set [a]]\"] = 1", "update [T] set \"a]\"\"\" = 1"},
  };
  for (const RewriteCase& c : cases) EXPECT_EQ(RewriteForSqlite(c.in), c.out) << c.in;
}

TEST(AdoSqlRewrite, RefusesASecondStatementAndBadDateLiterals) {
  struct Refused {
    const char* in;
    std::int32_t number;
    const char* sqlState;
  };
  const Refused cases[] = {
      {"select 1; select 2", kHrErrorsInCommand, "42000"},
      {"delete T; drop table U", kHrErrorsInCommand, "42000"},
      {"create trigger tr after insert on t begin select 1; end; drop table t", kHrErrorsInCommand, "42000"},
      {"select to_date('2024/13/01 00:00:00','YYYY/MM/DD HH24:MI:SS')", static_cast<std::int32_t>(0x80040E07u), "22007"},
      {"select CONVERT(datetime, '2023-02-29 00:00:00', 120)", static_cast<std::int32_t>(0x80040E07u), "22007"},
      {"select CONVERT(datetime, '2023-01-01 24:00:00', 120)", static_cast<std::int32_t>(0x80040E07u), "22007"},
      {"select CONVERT(datetime, 'yesterday', 120)", static_cast<std::int32_t>(0x80040E07u), "22007"},
  };
  for (const Refused& c : cases) {
    try {
      RewriteForSqlite(c.in);
      ADD_FAILURE() << "accepted: " << c.in;
    } catch (const BackendError& e) {
      ASSERT_EQ(e.Diagnostics().size(), 1u);
      EXPECT_EQ(e.Diagnostics()[0].number, c.number) << c.in;
      EXPECT_EQ(e.Diagnostics()[0].sqlState, c.sqlState) << c.in;
    }
  }
}

TEST(AdoSqlRewrite, TokenizerCoversTheTextAndKeepsQuotedTextWhole) {
  const std::string sql = "select \"a;b\", [c d], 'it''s' -- x;\n/* y; */ from t where n > 1.5e-3";
  const auto tokens = Tokenize(sql);
  std::size_t at = 0;
  for (const Token& t : tokens) {
    EXPECT_EQ(t.begin, at);
    at = t.end;
  }
  EXPECT_EQ(at, sql.size());
  EXPECT_EQ(RewriteForSqlite(sql), sql);
  EXPECT_EQ(UnquoteString("'it''s'"), "it's");
  EXPECT_EQ(QuoteString("it's"), "'it''s'");
}

}  // namespace
}  // namespace ado::detail
