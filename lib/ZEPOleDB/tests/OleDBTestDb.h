// OleDBTestDb: SQLite databases in a temporary folder, reached directly or
// through the SQLite ODBC driver or through the plug-in, and a minimal
// connection that holds the classes of a schema read, for the tests of the
// plug-in's units.
//
// Header only: include it from the test file.
#ifndef ZEPOLEDB_TESTS_OLEDBTESTDB_H
#define ZEPOLEDB_TESTS_OLEDBTESTDB_H

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MVSmartPtr.h"
#include "OleDBClass.h"
#include "OleDBSchema.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPConnection.h"
#include "ZEPNoCase.h"
#include "ado/ado.h"
#include "ado/odbc_testing.h"
#include "comrt/variant.h"
#include "registry/RegistryKey.h"
#include "testsupport/TempDir.h"

namespace oledbtest {

using TempDir = testsupport::TempDir;

// Makes a SQLite file from statements.
inline void MakeDatabase(const std::string& prmPath, const std::vector<std::string>& prmStatements) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=file:" + prmPath + "?mode=rwc;Database=main");
  for (const std::string& s : prmStatements) c->Execute(s);
}

// Every row a query of a SQLite file gives, its values as text joined by
// '|' (NULL as "null").
inline std::vector<std::string> Query(const std::string& prmPath, const std::string& prmSql) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=file:" + prmPath + "?mode=rw;Database=main");
  std::vector<std::string> rows;
  for (ado::RecordsetPtr rs = c->Execute(prmSql); !rs->EndOfFile(); rs->MoveNext()) {
    std::string row;
    for (long i = 0; i < rs->Fields()->Count(); ++i) {
      const com::Variant v = rs->Fields()->Item(i)->Value();
      row += (i == 0 ? "" : "|") + (v.IsNull() ? std::string("null") : v.As(VT_BSTR).ToString());
    }
    rows.push_back(row);
  }
  return rows;
}

// The table prmClass of a SQLite file as a class of the plug-in "OleDB"
// (which the test has registered), on a new connection named prmName; null
// when it cannot be opened (the test fails then, with the reason).
inline ZEPClass* OpenSqliteClass(const std::string& prmName, const std::string& prmPath,
                                 const std::string& prmClass) {
  // The path in quotes: it may hold blanks.
  const std::string text = "/Provider:SQLServer /Database:main /Server:\"" + prmPath + "\"";
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", prmName, text.c_str());
  EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  return c ? c->GetClassP(prmClass, false) : nullptr;
}

// What a transfer did by its outcomes: "inserted|updated|deleted|failed"
// (an object that failed counts as failed only), and the statuses of the
// objects that failed.
struct Done {
  std::string counts;
  std::vector<std::string> failures;
};
inline Done DoneBy(const ZEPAlgorithm& prmAlgo) {
  int inserted = 0, updated = 0, deleted = 0, failed = 0;
  Done done;
  for (const auto& e : prmAlgo.GetObjectsStatus().Get()) {
    const ZEPObjectsStatus::ObjectStatus& o = e.second;
    if (o.Status.IsError()) {
      ++failed;
      std::ostringstream text;
      text << o.Status;
      done.failures.push_back(text.str());
    } else {
      inserted += o.Action == ZEP::Insert;
      updated += o.Action == ZEP::Update;
      deleted += o.Action == ZEP::Delete;
    }
  }
  done.counts = std::to_string(inserted) + "|" + std::to_string(updated) + "|" + std::to_string(deleted) + "|" +
                std::to_string(failed);
  return done;
}
inline void PrintTo(const Done& prmDone, std::ostream* prmOut) {
  *prmOut << prmDone.counts << " " << ::testing::PrintToString(prmDone.failures);
}

// The end of a test that registered the plug-in in a registry file of its own: every
// connection it left open is closed, the adapters' last error dropped, and the registry and
// the time zone are the process's own again.
inline void ReleaseAdapters() {
  ZEPAdapter::gCloseAll("");
  ZEPAdapter::gGetError(true);
  registry::SetFileOverride("");
  unsetenv("TZ");
  tzset();
}

// How a test reaches its SQLite file.
struct Backend {
  const char* name;
  bool odbc;
};
inline void PrintTo(const Backend& prmBackend, std::ostream* prmOut) { *prmOut << prmBackend.name; }
inline const Backend kBackends[] = {{"SQLite", false}, {"ODBC", true}};

// The target text for a file: its path, or the ODBC connection string.
inline std::string Target(const Backend& prmBackend, const std::string& prmPath) {
  return prmBackend.odbc ? "odbc:" + ado::testing::OdbcConnectionString(prmPath) : prmPath;
}

inline bool BackendAvailable(const Backend& prmBackend) {
  return !prmBackend.odbc || !ado::testing::OdbcEnvironment::Get().driver().empty();
}

// A value list from plain values: Values(7, "seven").
inline void AppendValues(mvvector<ZEPData>&) {}
template <class T, class... R>
void AppendValues(mvvector<ZEPData>& prmRow, const T& prmFirst, const R&... prmRest) {
  prmRow.push_back(ZEPData(prmFirst));
  AppendValues(prmRow, prmRest...);
}
template <class... T>
mvvector<ZEPData> Values(const T&... prmValues) {
  mvvector<ZEPData> row;
  AppendValues(row, prmValues...);
  return row;
}

class TestAdapter : public ZEPAdapter {
 public:
  TestAdapter() : ZEPAdapter("OleDBTest") {}
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override { return true; }
};

// A connection that opens the database as the given provider and reads its
// schema into a class table of its own.
class TestConnection : public ZEPConnection, public OleDBClassTable {
 public:
  TestConnection(ZEPAdapter& prmAdapter, const std::string& prmProvider, const std::string& prmTarget)
      : ZEPConnection(prmAdapter, "OleDBTestConnection"), session(std::make_shared<OleDBSession>()) {
    session->provider = prmProvider;
    ado::CreateConnection(&session->connection);
    const OleDBProviderKind kind = OleDBProviderFromText(prmProvider);
    session->connection->Open(kind == OleDBOracle ? OleDBOracleConnectString(prmTarget)
                                                  : OleDBSqlServerConnectString(prmTarget, "main"));
    OleDBSchema::Read(*this, session, *this, kind == OleDBNoProvider ? OleDBSqlServer : kind, "main");
  }
  // The classes count the connection: dropping them breaks the cycle.
  void DropClasses() { classes.clear(); }
  void AddClass(OleDBClass* prmClass) override { classes[prmClass->GetName()] = prmClass; }
  OleDBClass* FindClass(const std::string& prmName) override {
    auto it = classes.find(prmName);
    return it == classes.end() ? nullptr : it->second.GetPtr();
  }
  OleDBClass& Class(const std::string& prmName) {
    OleDBClass* c = FindClass(prmName);
    if (!c) throw std::runtime_error("no class " + prmName);
    return *c;
  }

  OleDBSessionPtr session;
  std::map<std::string, MVSmartPtr<OleDBClass>, ZEPNoCase> classes;
};

// A connection made on the heap and counted, as connections are; the
// classes are dropped first when it goes.
class ConnectionHolder {
 public:
  ConnectionHolder(ZEPAdapter& prmAdapter, const std::string& prmProvider, const std::string& prmTarget)
      : conn(new TestConnection(prmAdapter, prmProvider, prmTarget)) {}
  ~ConnectionHolder() { conn->DropClasses(); }
  TestConnection* operator->() const { return conn.GetPtr(); }
  TestConnection& operator*() const { return *conn; }

 private:
  MVSmartPtr<TestConnection> conn;
};

}  // namespace oledbtest

#endif  // ZEPOLEDB_TESTS_OLEDBTESTDB_H
