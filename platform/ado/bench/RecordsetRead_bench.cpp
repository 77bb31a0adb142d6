// Reading 1M rows through a Recordset, next to a plain sqlite3_step loop over the same query,
// and the same rows through the ODBC backend with the SQLite ODBC driver.
//
// Run: adodb_bench [--rows=N] (1000000 by default) plus the usual Google Benchmark flags.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ado/ado.h"
#include "ado/odbc_testing.h"

namespace {

long gRows = 1000000;
std::string gPath;
const char* kQuery = "select id, name, amount from t order by id";

// Makes the database once: gRows rows of an integer, a short text and a real.
void MakeDatabase() {
  std::string dir = (std::filesystem::temp_directory_path() / "adodb-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  gPath = dir + "/bench.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open_v2(gPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  const std::string sql =
      "create table t (id INTEGER PRIMARY KEY, name NVARCHAR(40), amount REAL);"
      "insert into t with recursive s(x) as (select 1 union all select x + 1 from s where x < " +
      std::to_string(gRows) + ") select x, 'customer number ' || x, x * 0.25 from s;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
}

void PlainStep(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(gPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  long rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
      const unsigned char* text = sqlite3_column_text(st, 1);
      benchmark::DoNotOptimize(std::string_view(reinterpret_cast<const char*>(text),
                                                static_cast<std::size_t>(sqlite3_column_bytes(st, 1))));
      benchmark::DoNotOptimize(sqlite3_column_double(st, 2));
      ++rows;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// Reads every field of every row as a VARIANT, as the adapter's row iterator does; the
// second argument 1 goes through ODBC.
void ThroughRecordset(benchmark::State& state) {
  ado::ConnectionPtr conn;
  ado::CreateConnection(&conn);
  if (state.range(1)) {
    const std::string driver = ado::testing::FindSqliteOdbcDriver();
    if (driver.empty()) {
      state.SkipWithError("the SQLite ODBC driver is not installed");
      return;
    }
    conn->Open("Provider=MSDAORA; Data Source=odbc:DRIVER=" + driver + ";DATABASE=" + gPath);
  } else {
    conn->Open("Provider=MSDAORA; Data Source=" + gPath);
  }
  long rows = 0;
  for (auto _ : state) {
    ado::RecordsetPtr rs = conn->Execute(kQuery);
    rs->SetCacheSize(static_cast<long>(state.range(0)));
    ado::FieldsPtr fields = rs->Fields();
    ado::FieldPtr f[3] = {fields->Item(0L), fields->Item(1L), fields->Item(2L)};
    for (; !rs->EndOfFile(); rs->MoveNext()) {
      for (const ado::FieldPtr& field : f) {
        com::Variant v = field->Value();
        benchmark::DoNotOptimize(v.llVal);
      }
      ++rows;
    }
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(PlainStep)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ThroughRecordset)
    ->ArgsProduct({{1, 100, 1000}, {0, 1}})
    ->ArgNames({"cache", "odbc"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rows=", 7) == 0) gRows = std::atol(argv[i] + 7);
  MakeDatabase();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(std::filesystem::path(gPath).parent_path());
  return 0;
}
