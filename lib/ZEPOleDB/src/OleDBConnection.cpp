// OleDBConnection, OleDBTransaction: connect, schema read and transactions.
#include "mvcore/MVDebug.h"
#include "OleDBConnection.h"

#include "OleDBMessages.h"
#include "OleDBSql.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPNoCase.h"
#include "ZEPTransaction.h"
#include "comrt/errorinfo.h"

namespace {
// The text of a property of the checked collection; "Undefined" when it has
// none of that name.
std::string Setting(const ZEPCollection<ZEPProperty>& prmGiven, const char* prmName) {
  const ZEPProperty* p = prmGiven.GetP(prmName);
  if (!p) return "Undefined";
  return p->Value().AsString(std::string(), 0);
}
// The password, or the empty text when it was not given.
std::string Password(const ZEPCollection<ZEPProperty>& prmGiven) {
  return prmGiven.GetP("Password") ? Setting(prmGiven, "Password") : std::string();
}
// The schema the statements name their tables in: the owner whose schema
// the Oracle dialect reads (the User), on a database that has schemas. A
// SQLite database has none: there the read ignores the owner, and so do the
// statements.
std::string StatementSchema(const ado::Connection& prmDb, const std::string& prmOwner) {
  if (prmOwner.empty() || OleDBIsSqlite(prmDb.DbmsName())) return std::string();
  return prmOwner;
}
}  // namespace

OleDBConnection::OleDBConnection(ZEPAdapter& prmParent, const std::string& prmName,
                                 const ZEPCollection<ZEPProperty>& prmConnParam)
    : ZEPConnection(prmParent, prmName, prmConnParam), session(std::make_shared<OleDBSession>()) {
  MV_TRACE_METHOD(OleDBConnection);
  // The given properties against a private copy of the template; the
  // provider decides which of DataSource, Server and Database are taken, so
  // the properties that decide (Dynamic ones: the provider) are checked
  // first, whatever their place in the given collection. The connect then
  // uses the checked copy, never the given values.
  ZEPCollection<ZEPProperty> copy(prmParent.vGetConnectProperties());
  ZEPStatus ret;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ZEPProperty& given : prmConnParam) {
      const ZEPProperty& templ = copy.Get(given.Name());
      const bool dynamic = templ.IsDynamic();
      if (dynamic != (pass == 0)) continue;
      if (!templ.IsWritable()) continue;
      if (!ret.IsError()) {
        ZEPStatus s = copy.Set(given.Name(), given.Value());
        if (!s.IsOk()) ret.Add(s);
      }
      if (!ret.IsError() && dynamic) {
        ZEPStatus s = prmParent.vEvalConnectProperties(copy);
        if (!s.IsOk()) ZEPAdapter::gAddError(s);
      }
    }
  }
  if (ret.IsError()) {
    ZEPAdapter::gAddError(ret);
    return;
  }

  try {
    const std::string providerText = Setting(copy, "Provider");
    session->provider = providerText;
    if (ZEPNoCase::IsEqual(providerText, "ORACLE")) {
      ConnectOracle(Setting(copy, "User"), Password(copy), Setting(copy, "DataSource"));
    } else if (ZEPNoCase::IsEqual(providerText, "SQLSERVER")) {
      ConnectSQLServer(Setting(copy, "User"), Password(copy), Setting(copy, "Server"), Setting(copy, "Database"));
    } else {
      throw ZEPErrorStr(__FILE__, __LINE__, "%s", OleDBMessages::Text(OleDBMsgProvider).c_str());
    }
    valid = true;
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(AnalyseError(e, session->connection ? session->connection->Errors() : nullptr));
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  if (!valid) session->connection.reset();
}

OleDBConnection::~OleDBConnection() {
  MV_TRACE_METHOD(OleDBConnection);
  if (session->connection) vClose();
}

void OleDBConnection::CreateSession(bool prmReplaceVersionError) {
  ado::ConnectionPtr c;
  const HRESULT hr = ado::CreateConnection(&c);
  if (FAILED(hr)) throw com::ComError(hr);
  session->connection = c;
  std::string version;
  if (prmReplaceVersionError) {
    try {
      version = c->Version();
    } catch (...) {
      throw ZEPErrorStr(__FILE__, __LINE__, "%s", OleDBMessages::Text(OleDBMsgVersion).c_str());
    }
  } else {
    version = c->Version();
  }
  if (version < "2.1") throw ZEPErrorStr(__FILE__, __LINE__, "%s", OleDBMessages::Text(OleDBMsgVersion).c_str());
}

void OleDBConnection::ConnectOracle(const std::string& prmUserName, const std::string& prmPassword,
                                    const std::string& prmDSN) {
  MV_TRACE_METHOD(OleDBConnection);
  connectString = OleDBOracleConnectString(prmDSN);
  CreateSession(true);
  session->connection->Open(connectString, prmUserName, prmPassword, ado::adOptionUnspecified);
  session->schema = StatementSchema(*session->connection, prmUserName);
  OleDBSchema::Read(*this, session, *this, OleDBOracle, prmUserName);
  provider = ORACLE;
}

void OleDBConnection::ConnectSQLServer(const std::string& prmUserName, const std::string& prmPassword,
                                       const std::string& prmServer, const std::string& prmDatabase) {
  MV_TRACE_METHOD(OleDBConnection);
  connectString = OleDBSqlServerConnectString(prmServer, prmDatabase);
  CreateSession(false);
  session->connection->Open(connectString, prmUserName, prmPassword, ado::adOptionUnspecified);
  OleDBSchema::Read(*this, session, *this, OleDBSqlServer, prmDatabase);
  provider = SQLSERVER;
}

ZEPStatus OleDBConnection::vClose() {
  MV_TRACE_METHOD(OleDBConnection);
  // The last reference closes the database; classes, iterators and objects
  // that outlive this see a closed session and fail with a status.
  session->connection.reset();
  return ZEPStatus();
}

ZEPConnection::Transaction* OleDBConnection::vNewTransaction(ZEPTransaction* prmTransP) {
  return new OleDBTransaction(*this, prmTransP);
}

void OleDBConnection::AddClass(OleDBClass* prmClass) { ZEPConnection::AddClass(*prmClass); }

OleDBClass* OleDBConnection::FindClass(const std::string& prmName) {
  return static_cast<OleDBClass*>(GetClassP(prmName, false));
}

OleDBTransaction::OleDBTransaction(OleDBConnection& prmConn, ZEPTransaction* prmTrans)
    : Transaction(prmTrans), connR(prmConn) {
  MV_TRACE_METHOD(OleDBTransaction);
  ado::Connection* db = connR.GetSession();
  if (!db) {
    ZEPAdapter::gAddError(OleDBClass::ClosedError());
    return;
  }
  try {
    // A transaction that only reads sees one committed state and takes no
    // write lock (the database layer's read transaction).
    if (prmTrans != nullptr && prmTrans->GetAccess() == ZEPTransaction::ReadOnly)
      db->BeginReadTrans();
    else
      db->BeginTrans();
    begun = true;
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(AnalyseError(e, db->Errors()));
  }
}

ZEPStatus OleDBTransaction::vCommit(ZEPObjectsStatus&) { return End(true); }

ZEPStatus OleDBTransaction::vRollback() { return End(false); }

bool OleDBTransaction::vIsLost() const {
  const ado::Connection* db = connR.GetSession();
  return db != nullptr && db->TransactionLost();
}

ZEPStatus OleDBTransaction::End(bool prmCommit) {
  MV_TRACE_METHOD(OleDBTransaction);
  // After the connection was closed there is no session to end anything on.
  ado::Connection* db = connR.GetSession();
  if (!db) return OleDBClass::ClosedError();
  if (!begun) return ZEPStatus();
  begun = false;
  try {
    if (prmCommit)
      db->CommitTrans();
    else
      db->RollbackTrans();
    return ZEPStatus();
  } catch (const com::ComError& e) {
    ZEPStatus failed = AnalyseError(e, db->Errors());
    AddConnectionLost(failed, db->Errors(), connR.GetName());
    // A database may keep the transaction open after a refused commit (a
    // deferred constraint, say): its work must not slip into the next
    // transaction and be committed there. Roll it back; when there is no
    // transaction left to roll back, that refusal says nothing new.
    if (prmCommit) {
      try {
        db->RollbackTrans();
      } catch (const com::ComError&) {
      }
    }
    return failed;
  }
}
