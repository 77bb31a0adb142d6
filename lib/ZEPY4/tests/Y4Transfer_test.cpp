// End-to-end: the library's data transfer between the simulated ERP's Sales
// sample and a SQLite database, both plug-ins loaded by name from a
// registry file of the test's own; the target is compared object by object
// with the source afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Y4ModelSupport.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPMatch.h"
#include "ZEPMessageNumbers.h"
#include "ZEPUserExit.h"

namespace {

// The customers' table of the database: the scalar fields of a customer.
const char* const kCustomers =
    "CREATE TABLE CUSTOMERS (CustNo INTEGER NOT NULL PRIMARY KEY, CustName NVARCHAR(30), Since DATETIME, "
    "Active INT)";
const char* const kOrders =
    "CREATE TABLE ORDERS (OrderNo INTEGER NOT NULL PRIMARY KEY, CustNo INT, OrderDate DATETIME, Status INT)";

void Execute(const std::string& prmPath, const std::vector<std::string>& prmStatements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(prmPath.c_str(), &db), SQLITE_OK);
  for (const std::string& sql : prmStatements) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

// Matches the attributes the target shares with the source by name, those
// of the target's key 0 through the key too, so that targets are found by
// key.
class SharedMatch : public ZEPMatchContainerUE {
 public:
  SharedMatch(const ZEPClass& prmSource, const ZEPClass& prmTarget) : source(prmSource), target(prmTarget) {
    ZEPMatchContainer::gInstance.UE().Advise(*this);
  }
  ~SharedMatch() override { ZEPMatchContainer::gInstance.UE().UnAdvise(*this); }
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    const ZEPKey& key = target.GetKey(0);
    for (ZEPAttribute* a : target.GetAttributes()) {
      if (source.GetAttributeOrder(a->GetName()) < 0) continue;
      if (a->GetType() == ZEP::Object || a->GetType() == ZEP::Vector) continue;
      Stt.Add(Builder.Match(a->GetName(), a->GetName(), ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
      if (key.GetAttributeP(a->GetName()))
        Stt.Add(Builder.Match(a->GetName(), key.GetName() + "." + a->GetName(), ZEPMatch::Matched, ZEPMatch::Both,
                              ZEPMatch::Sync));
    }
  }
  const ZEPClass& source;
  const ZEPClass& target;
};

// Every object of a class as "name=value|..." of the given attributes,
// by the first attribute.
std::map<long, std::string> Objects(ZEPClass& prmClass, const std::vector<std::string>& prmAttributes) {
  std::map<long, std::string> objects;
  ZEPIterator it = prmClass.GetIterator("", 0);
  EXPECT_TRUE(it.IsValid()) << ZEPAdapter::gGetError(false).GetMsg();
  for (ZEPStatus s = it.GetNext(); s.IsOk(); s = it.GetNext()) {
    std::string row;
    for (const std::string& name : prmAttributes) {
      const ZEPData value = it.GetData(name);
      row += name + "=" + (value.IsNull() ? std::string("<null>") : value.AsString()) + "|";
    }
    objects[it.GetData(prmAttributes.front()).AsInteger()] = row;
  }
  return objects;
}

class Y4Transfer : public y4test::SalesInstallation {
 protected:
  void SetUp() override {
    SalesInstallation::SetUp();
    // The database's dates are read as local time, the connector's as UTC.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_TRUE(ZEPAdapter::gRegister("Y4", ZEPY4_PLUGIN));
    ASSERT_TRUE(ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN));
    database_ = sandbox_.File("sales.sqlite");
    Execute(database_, {kCustomers, kOrders});
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override {
    ZEPAdapter::gCloseAll("");
    ZEPAdapter::gGetError(true);
    ::unsetenv("TZ");
    ::tzset();
    SalesInstallation::TearDown();
  }
  ZEPClass* Erp(const char* prmClass) {
    ZEPConnection* c = ZEPAdapter::gOpen("Y4", "erp", "/Host:cn=ERP100,ou=bus");
    EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    return c ? c->GetClassP(prmClass, false) : nullptr;
  }
  ZEPClass* Database(const char* prmTable) {
    const std::string text = "/Provider:SQLServer /Database:main /Server:\"" + database_ + "\"";
    ZEPConnection* c = ZEPAdapter::gOpen("OleDB", "db", text.c_str());
    EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    return c ? c->GetClassP(prmTable, true) : nullptr;
  }
  // One run from source to target; the outcome of every object by the
  // source's first attribute.
  ZEPStatus Run(ZEPClass& prmSource, ZEPClass& prmTarget, const std::string& prmKey,
                std::map<long, ZEPStatus>* prmOutcomes = nullptr) {
    {
      SharedMatch exit(prmSource, prmTarget);
      EXPECT_NE(ZEPMatchContainer::gMatchClass(prmSource, prmTarget, false), nullptr) << ZEPAdapter::gGetError(true);
    }
    ZEPAlgorithm algo(7, 5);
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    const ZEPStatus run = algo.DataTransfer(prmSource, prmTarget);
    if (prmOutcomes)
      for (const auto& e : algo.GetObjectsStatus().Get())
        (*prmOutcomes)[e.second.Source.GetData(prmKey).AsInteger(-1)] = e.second.Status;
    return run;
  }

  std::string database_;
};

const std::vector<std::string> kCustomerFields = {"CustNo", "CustName", "Since", "Active"};

TEST_F(Y4Transfer, CustomersIntoATableAndBack) {
  ZEPClass* customers = Erp("sales.Customer");
  ZEPClass* table = Database("CUSTOMERS");
  ASSERT_TRUE(customers && table);

  // Into the empty table: an insert run, then an update run after changes.
  ZEPStatus run = Run(*customers, *table, "CustNo");
  EXPECT_FALSE(run.IsError()) << run;
  std::map<long, std::string> erp = Objects(*customers, kCustomerFields);
  ASSERT_EQ(erp.size(), 50u);
  EXPECT_EQ(Objects(*table, kCustomerFields), erp);
  Execute(store_, {"UPDATE CUST SET CNAM = 'Renamed', ACTV = 7 WHERE CNUM = 4"});
  run = Run(*customers, *table, "CustNo");
  EXPECT_FALSE(run.IsError()) << run;
  erp = Objects(*customers, kCustomerFields);
  EXPECT_EQ(Objects(*table, kCustomerFields), erp);
  EXPECT_NE(erp[4].find("CustName=Renamed|"), std::string::npos) << erp[4];

  // And back: texts with quotes and letters beyond ASCII, dates before
  // 1970 and after 2038 (the sample's customers keep their dates as text),
  // Nulls. Customer 2 exists in the ERP (an update), the others are new
  // (inserts).
  Execute(database_, {"DELETE FROM CUSTOMERS",
                      "INSERT INTO CUSTOMERS VALUES (2, 'O''Neil \"Jr\" – Zürich', '1955-07-01 00:00:00', 1)",
                      "INSERT INTO CUSTOMERS VALUES (101, 'Ærøskøbing ''Øst''', '1969-12-31 00:00:00', 0)",
                      "INSERT INTO CUSTOMERS VALUES (102, NULL, NULL, NULL)",
                      "INSERT INTO CUSTOMERS VALUES (103, 'late', '2040-01-01 00:00:00', 1)",
                      "INSERT INTO CUSTOMERS VALUES (104, 'a, b', '2001-02-03 00:00:00', 1)"});
  std::map<long, ZEPStatus> outcomes;
  run = Run(*table, *customers, "CustNo", &outcomes);
  EXPECT_FALSE(run.IsError()) << run;
  ASSERT_EQ(outcomes.size(), 5u) << run;
  const std::map<long, std::string> back = Objects(*table, kCustomerFields);
  erp = Objects(*customers, kCustomerFields);
  EXPECT_EQ(erp.size(), 54u);
  for (long n : {2L, 101L, 103L, 104L}) EXPECT_EQ(erp[n], back.at(n)) << n << ": " << outcomes[n];
  // A Null text reaches the ERP as the empty text, a Null date as no date.
  EXPECT_EQ(erp[102].rfind("CustNo=102|CustName=|Since=<null>|", 0), 0u) << erp[102] << outcomes[102];
}

// Orders keep their dates as the connector's dates (seconds since 1970 in
// 32 bits): one beyond its last date is refused for its order alone, and
// the others are written. A Null number goes to the connector as -1.
TEST_F(Y4Transfer, OrdersFromATableWithADateBeyondTheConnectorsLast) {
  ZEPClass* orders = Erp("sales.Order");
  ZEPClass* table = Database("ORDERS");
  ASSERT_TRUE(orders && table);
  Execute(database_, {"INSERT INTO ORDERS VALUES (1001, 9, '1999-03-04 10:00:00', 3)",
                      "INSERT INTO ORDERS VALUES (2001, 1, '2024-02-29 12:30:00', NULL)",
                      "INSERT INTO ORDERS VALUES (2002, 2, '2040-01-01 00:00:00', 1)",
                      "INSERT INTO ORDERS VALUES (2003, 3, NULL, 2)"});
  std::map<long, ZEPStatus> outcomes;
  Run(*table, *orders, "OrderNo", &outcomes);
  ASSERT_EQ(outcomes.size(), 4u);
  for (long n : {1001L, 2001L, 2003L}) EXPECT_FALSE(outcomes[n].IsError()) << n << ": " << outcomes[n];
  EXPECT_TRUE(outcomes[2002].IsError()) << outcomes[2002];
  const std::vector<std::string> fields = {"OrderNo", "CustNo", "OrderDate", "Status"};
  const std::map<long, std::string> back = Objects(*table, fields);
  std::map<long, std::string> erp = Objects(*orders, fields);
  EXPECT_EQ(erp.size(), 42u);
  EXPECT_EQ(erp.count(2002), 0u);
  EXPECT_EQ(erp[1001], back.at(1001));
  EXPECT_EQ(erp[2001], "OrderNo=2001|CustNo=1|OrderDate=2024/02/29 12:30:00|Status=-1|");
  EXPECT_EQ(erp[2003].rfind("OrderNo=2003|CustNo=3|", 0), 0u) << erp[2003];
}

// Lookups: by key none or one through the show operation; by a condition
// that two customers meet, the first and a warning.
TEST_F(Y4Transfer, LookupsFindNoneOneOrTwo) {
  ZEPClass* customers = Erp("sales.Customer");
  ASSERT_TRUE(customers);
  EXPECT_FALSE(customers->GetObject(0, ZEPData(777L, ZEP::Integer), ZEP::SearchExternal).IsValid());
  EXPECT_TRUE(customers->GetObject(0, ZEPData(7L, ZEP::Integer), ZEP::SearchExternal).IsValid());
  ZEPAdapter::gGetError(true);
  const ZEPObject first = customers->GetObject("fromCustNo=8, toCustNo=9", ZEP::SearchExternal);
  EXPECT_TRUE(first.IsValid());
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(ZEPMsg::SeveralObjects));
}

TEST_F(Y4Transfer, OrdersIntoATable) {
  ZEPClass* orders = Erp("sales.Order");
  ZEPClass* table = Database("ORDERS");
  ASSERT_TRUE(orders && table);
  const ZEPStatus run = Run(*orders, *table, "OrderNo");
  EXPECT_FALSE(run.IsError()) << run;
  const std::vector<std::string> fields = {"OrderNo", "CustNo", "OrderDate", "Status"};
  const std::map<long, std::string> erp = Objects(*orders, fields);
  EXPECT_EQ(erp.size(), 40u);
  EXPECT_EQ(Objects(*table, fields), erp);
}

}  // namespace
