// OleDBConnection, OleDBTransaction: a connection of the OleDB adapter, and
// its transactions as BeginTrans (BeginReadTrans for one that only reads),
// CommitTrans and RollbackTrans.
//
// The constructor checks the given connect properties against the adapter's
// template, opens the database as Oracle ("Provider=MSDAORA; Data Source=..")
// or SQL Server ("Provider=SQLOLEDB;Server=..;Database=.."), refuses a
// database layer older than 2.1 and reads the schema once: the tables and
// views of the owner (the user on Oracle, the database on SQL Server) become
// its classes. On Oracle the owner is a schema, which need not be the
// login's (an ODBC connection string names its own login): every statement
// then names its table in that schema, so that it reaches the table that
// was read and no other of the same name. It never throws; a failure goes
// to the error slot and leaves the connection invalid, which the library
// then discards.
#ifndef ZEPOLEDB_OLEDBCONNECTION_H
#define ZEPOLEDB_OLEDBCONNECTION_H

#include <string>

#include "OleDBClass.h"
#include "OleDBSchema.h"
#include "ZEPConnection.h"

class OleDBAdapter;

class OleDBConnection : public ZEPConnection, private OleDBClassTable {
 public:
  enum SupportedProvider { ORACLE = 1, SQLSERVER = 2 };

  OleDBConnection(ZEPAdapter& prmParent, const std::string& prmName, const ZEPCollection<ZEPProperty>& prmConnParam);
  ~OleDBConnection() override;

  // The database connection; null when closed.
  ado::Connection* GetSession() const { return session->connection.get(); }
  const OleDBSessionPtr& GetSessionInfo() const { return session; }
  SupportedProvider GetProvider() const { return provider; }
  // The connection string the connect used (holds no password).
  const std::string& GetConnectString() const { return connectString; }

  void* vGetPhysicalConnection() const override { return session->connection.get(); }

 private:
  void ConnectOracle(const std::string& prmUserName, const std::string& prmPassword, const std::string& prmDSN);
  void ConnectSQLServer(const std::string& prmUserName, const std::string& prmPassword,
                        const std::string& prmServer, const std::string& prmDatabase);
  // Makes the database connection and checks the layer's version;
  // prmReplaceVersionError turns a failed read into 6001.
  void CreateSession(bool prmReplaceVersionError);

  // Releases the database connection; no Close is sent.
  ZEPStatus vClose() override;
  // Every class comes from the schema read: none on demand.
  ZEPClass* vNewClass(const std::string&) override { return nullptr; }
  Transaction* vNewTransaction(ZEPTransaction* prmTransP) override;
  bool vIsValid() const override { return valid; }

  void AddClass(OleDBClass* prmClass) override;
  OleDBClass* FindClass(const std::string& prmName) override;

  OleDBSessionPtr session;
  std::string connectString;
  bool valid = false;
  SupportedProvider provider = SQLSERVER;
};

class OleDBTransaction : public ZEPConnection::Transaction {
 public:
  // Sends BeginTrans, or BeginReadTrans for a transaction that only reads
  // (ZEPTransaction::ReadOnly); a failure goes to the error slot, and the transaction
  // that never began ends without a word (its commit or rollback sends
  // nothing: there is nothing to end, and the start has said why).
  OleDBTransaction(OleDBConnection& prmConn, ZEPTransaction* prmTrans);

  ZEPStatus vCommit(ZEPObjectsStatus& prmObjErr) override;
  ZEPStatus vRollback() override;
  // The database layer's word: the database rolled the transaction back.
  bool vIsLost() const override;

 private:
  ZEPStatus End(bool prmCommit);
  OleDBConnection& connR;
  bool begun = false;  // BeginTrans succeeded
};

#endif  // ZEPOLEDB_OLEDBCONNECTION_H
