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
#include "ZEPVector.h"

namespace {

// The customers' table of the database: the scalar fields of a customer.
const char* const kCustomers =
    "CREATE TABLE CUSTOMERS (CustNo INTEGER NOT NULL PRIMARY KEY, CustName NVARCHAR(30), Since DATETIME, "
    "Active INT)";
const char* const kOrders =
    "CREATE TABLE ORDERS (OrderNo INTEGER NOT NULL PRIMARY KEY, CustNo INT, OrderDate DATETIME, Status INT)";
// A customer with its address in columns of its own.
const char* const kAddressed =
    "CREATE TABLE ADDRESSED (CustNo INTEGER NOT NULL PRIMARY KEY, CustName NVARCHAR(30), Street NVARCHAR(40), "
    "ZipCode NVARCHAR(10), Town NVARCHAR(30))";
// The lines of the orders, one row each.
const char* const kLines =
    "CREATE TABLE LINES (OrderNo INT NOT NULL, LineNo INT NOT NULL, ItemNo NVARCHAR(10), Qty INT, Price FLOAT, "
    "PRIMARY KEY (OrderNo, LineNo))";

using y4test::Execute;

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

// What a user exit does for the objects inside a business object, which
// the match pairs only with objects: after the shared fields are copied,
// the customer's address goes into the columns Street, ZipCode and Town and
// back (a new address object when the customer has none).
class AddressColumns : public ZEPMatchUE {
 public:
  AddressColumns(const ZEPMatch& prmMatch, ZEPClass& prmAddressClass) : match(prmMatch), addresses(prmAddressClass) {
    match.UE().Advise(*this);
  }
  ~AddressColumns() override { match.UE().UnAdvise(*this); }
  void OnAfterCopyFrom(ZEPStatus& Stt, const ZEPMatch&, const ZEPObject& Source, ZEPObject& Target) override {
    static const char* const kFields[] = {"Street", "ZipCode", "Town"};
    if (Source.GetClassP()->GetAttributeOrder("Address") >= 0) {
      const ZEPData address = Source.GetData("Address");
      for (const char* f : kFields)
        Stt.Add(Target.SetData(f, address.GetType() == ZEP::Object ? address.AsObject().GetData(f) : ZEPData(0L, ZEP::Null)));
      return;
    }
    const ZEPData held = Target.GetData("Address");
    ZEPObject address = held.GetType() == ZEP::Object ? held.AsObject() : addresses.NewObject();
    for (const char* f : kFields) Stt.Add(address.SetData(f, Source.GetData(f)));
    if (held.GetType() != ZEP::Object) Stt.Add(Target.SetData("Address", ZEPData(&address)));
  }
  const ZEPMatch& match;
  ZEPClass& addresses;
};

// The same for the lines of an order and the rows of the table LINES: each
// line becomes the row of its order and number, and back the rows of the
// order replace its lines.
class LineRows : public ZEPMatchUE {
 public:
  LineRows(const ZEPMatch& prmMatch, ZEPClass& prmRows, ZEPClass& prmLineClass)
      : match(prmMatch), rows(prmRows), lines(prmLineClass) {
    match.UE().Advise(*this);
  }
  ~LineRows() override { match.UE().UnAdvise(*this); }
  void OnAfterCopyFrom(ZEPStatus& Stt, const ZEPMatch&, const ZEPObject& Source, ZEPObject& Target) override {
    static const char* const kFields[] = {"LineNo", "ItemNo", "Qty", "Price"};
    if (Source.GetClassP()->GetAttributeOrder("Lines") >= 0) {
      const ZEPData held = Source.GetData("Lines");
      if (held.GetType() != ZEP::Vector) return;
      for (const ZEPObject& line : held.AsVector()) {
        mvvector<ZEPData> key;
        key.push_back(Source.GetData("OrderNo"));
        key.push_back(line.GetData("LineNo"));
        ZEPObject row = rows.GetObject(0, key, ZEP::SearchBoth);
        if (!row.IsValid()) row = rows.NewObject();
        Stt.Add(row.SetData("OrderNo", key[0]));
        for (const char* f : kFields) Stt.Add(row.SetData(f, line.GetData(f)));
        Stt.Add(row.Save());
      }
      return;
    }
    while (Target.GetCount("Lines") > 0) Stt.Add(Target.DelVectorData("Lines", 0));
    ZEPIterator it = rows.GetIterator("OrderNo = " + Source.GetData("OrderNo").AsString(), "LineNo", 0);
    for (ZEPStatus s = it.GetNext(); s.IsOk(); s = it.GetNext()) {
      ZEPObject line = lines.NewObject();
      for (const char* f : kFields) Stt.Add(line.SetData(f, it.GetData(f)));
      Stt.Add(Target.AddVectorData("Lines", line));
    }
  }
  const ZEPMatch& match;
  ZEPClass& rows;
  ZEPClass& lines;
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
    Execute(database_, {kCustomers, kOrders, kAddressed, kLines});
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
  // The match of the shared attributes, built on first use.
  const ZEPMatch* Match(ZEPClass& prmSource, ZEPClass& prmTarget) {
    SharedMatch exit(prmSource, prmTarget);
    const ZEPMatch* match = ZEPMatchContainer::gMatchClass(prmSource, prmTarget, false);
    EXPECT_NE(match, nullptr) << ZEPAdapter::gGetError(true);
    return match;
  }
  // One run from source to target; the outcome of every object by the
  // source's first attribute.
  ZEPStatus Run(ZEPClass& prmSource, ZEPClass& prmTarget, const std::string& prmKey,
                std::map<long, ZEPStatus>* prmOutcomes = nullptr, unsigned prmWriteBatch = 5) {
    EXPECT_NE(Match(prmSource, prmTarget), nullptr);
    ZEPAlgorithm algo(7, prmWriteBatch);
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

// Orders keep their dates as the connector's dates, seconds since 1970 in
// 64 bits: one after 2038 arrives whole, one without a date as no date. A
// Null number is no number of the ERP: its order fails, naming the field,
// and nothing of it is written; the others are.
TEST_F(Y4Transfer, OrdersFromATableKeepTheirDatesWhateverTheirYear) {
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
  for (long n : {1001L, 2002L, 2003L}) EXPECT_FALSE(outcomes[n].IsError()) << n << ": " << outcomes[n];
  EXPECT_TRUE(outcomes[2001].IsError()) << outcomes[2001];
  EXPECT_NE(std::string(outcomes[2001].GetMsg()).find("\"Status\""), std::string::npos) << outcomes[2001];
  const std::vector<std::string> fields = {"OrderNo", "CustNo", "OrderDate", "Status"};
  const std::map<long, std::string> back = Objects(*table, fields);
  std::map<long, std::string> erp = Objects(*orders, fields);
  EXPECT_EQ(erp.size(), 42u);
  EXPECT_EQ(erp.count(2001), 0u);
  for (long n : {1001L, 2002L, 2003L}) EXPECT_EQ(erp[n], back.at(n)) << n;
  EXPECT_EQ(erp[2002], "OrderNo=2002|CustNo=2|OrderDate=2040/01/01 00:00:00|Status=1|");
  EXPECT_EQ(erp[2003], "OrderNo=2003|CustNo=3|OrderDate=<null>|Status=2|");
}

// A date of the ERP at the instant 1970-01-01 00:00:00 UTC is the "no date"
// value: the object that holds it arrives with no date there, and its
// outcome warns of it (6009), as a database's does; the other objects
// arrive without a word.
TEST_F(Y4Transfer, TheNoDateInstantFromTheErpWarnsItsObject) {
  Execute(store_, {"UPDATE CUST SET SINC = '1970-01-01' WHERE CNUM = 3", "UPDATE ORDH SET ODAT = 0 WHERE ONUM = 1004"});
  const struct {
    const char* source;
    const char* target;
    const char* key;
    long warned;
    const char* attribute;
  } cases[] = {
      {"sales.Customer", "CUSTOMERS", "CustNo", 3, "\"Since\""},
      {"sales.Order", "ORDERS", "OrderNo", 1004, "\"OrderDate\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ZEPClass* source = Erp(c.source);
    ZEPClass* target = Database(c.target);
    ASSERT_TRUE(source && target);
    std::map<long, ZEPStatus> outcomes;
    const ZEPStatus run = Run(*source, *target, c.key, &outcomes);
    EXPECT_FALSE(run.IsError()) << run;
    ASSERT_FALSE(outcomes.empty());
    for (const auto& [key, outcome] : outcomes) {
      if (key != c.warned) {
        EXPECT_TRUE(outcome.IsOk()) << key << ": " << outcome;
        continue;
      }
      EXPECT_EQ(outcome.GetSeverity(), ZEP::Warning) << outcome;
      EXPECT_TRUE(outcome.Is(6009)) << outcome;
      EXPECT_NE(std::string(outcome.GetMsg()).find(c.attribute), std::string::npos) << outcome.GetMsg();
    }
  }
  EXPECT_EQ(Objects(*Database("CUSTOMERS"), kCustomerFields)[3], "CustNo=3|CustName=Customer 3|Since=<null>|Active=1|");
}

// A synchronize that fails writes nothing of its batch, and nothing of it
// is written later with the next batch: the batch's objects are reported
// not saved, every other object is saved.
TEST_F(Y4Transfer, AFailedCommitLosesExactlyItsBatch) {
  ZEPClass* customers = Erp("sales.Customer");
  ZEPClass* table = Database("CUSTOMERS");
  ASSERT_TRUE(customers && table);
  std::vector<std::string> rows;
  for (int n = 101; n <= 152; ++n)
    rows.push_back("INSERT INTO CUSTOMERS VALUES (" + std::to_string(n) + ", 'New', '2001-02-03 00:00:00', 1)");
  Execute(database_, rows);
  ASSERT_EQ(y4test::Admin("fault " + store_ + " synchronize \"\" 0x80004005 x 1"), 0);
  std::map<long, ZEPStatus> outcomes;
  const ZEPStatus run = Run(*table, *customers, "CustNo", &outcomes, 10);
  EXPECT_TRUE(run.IsError()) << run;
  ASSERT_EQ(outcomes.size(), 52u) << run;
  const std::map<long, std::string> erp = Objects(*customers, kCustomerFields);
  for (long n = 101; n <= 152; ++n) {
    const bool failedBatch = n <= 110;
    EXPECT_EQ(outcomes[n].IsError(), failedBatch) << n << ": " << outcomes[n];
    EXPECT_EQ(erp.count(n), failedBatch ? 0u : 1u) << n;
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM CUST"), 50 + 42);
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


// Customers with their addresses into a table whose columns hold the
// address, and back: an address changed in the table reaches the ERP's
// address object, and a new customer arrives with a new address.
TEST_F(Y4Transfer, CustomersWithAddressesIntoATableAndBack) {
  ZEPClass* customers = Erp("sales.Customer");
  ZEPClass* addresses = customers ? customers->GetConnection().GetClassP("sales.Address", false) : nullptr;
  ZEPClass* table = Database("ADDRESSED");
  ASSERT_TRUE(customers && addresses && table);
  const std::vector<std::string> fields = {"CustNo", "CustName", "Street", "ZipCode", "Town"};
  {
    AddressColumns exit(*Match(*customers, *table), *addresses);
    const ZEPStatus run = Run(*customers, *table, "CustNo");
    EXPECT_FALSE(run.IsError()) << run;
  }
  std::map<long, std::string> rows = Objects(*table, fields);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[7], "CustNo=7|CustName=Customer 7|Street=Street 7|ZipCode=10007|Town=Town 2|");
  EXPECT_EQ(rows[50], "CustNo=50|CustName=Customer 50|Street=Street 50|ZipCode=10050|Town=Town 0|");

  Execute(database_, {"UPDATE ADDRESSED SET Street = 'Quai d''Orsay 1', Town = 'Zürich' WHERE CustNo = 7",
                      "INSERT INTO ADDRESSED VALUES (101, 'New', 'Ring 5', '8001', 'Bern')"});
  {
    AddressColumns exit(*Match(*table, *customers), *addresses);
    std::map<long, ZEPStatus> outcomes;
    const ZEPStatus run = Run(*table, *customers, "CustNo", &outcomes);
    EXPECT_FALSE(run.IsError()) << run;
    EXPECT_FALSE(outcomes[101].IsError()) << outcomes[101];
  }
  // The ERP as read afresh: every customer's address as the table has it.
  std::map<long, std::string> erp;
  ZEPIterator it = customers->GetIterator("", 0);
  for (ZEPStatus s = it.GetNext(); s.IsOk(); s = it.GetNext()) {
    const ZEPData address = it.GetData("Address");
    std::string row = "CustNo=" + it.GetData("CustNo").AsString() + "|CustName=" + it.GetData("CustName").AsString() + "|";
    for (const char* f : {"Street", "ZipCode", "Town"})
      row += std::string(f) + "=" + (address.GetType() == ZEP::Object ? address.AsObject().GetData(f).AsString() : "<none>") + "|";
    erp[it.GetData("CustNo").AsInteger()] = row;
  }
  EXPECT_EQ(erp, Objects(*table, fields));
  EXPECT_EQ(erp[101], "CustNo=101|CustName=New|Street=Ring 5|ZipCode=8001|Town=Bern|");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM ADDR"), 51);
}

// Orders with their lines: the lines into rows of a table of their own, and
// from rows back into the lines of the orders, an order's rows replacing
// its lines. Dates before 1970 go both ways.
TEST_F(Y4Transfer, OrdersWithLinesIntoTablesAndBack) {
  ZEPClass* orders = Erp("sales.Order");
  ZEPClass* lines = orders ? orders->GetConnection().GetClassP("sales.Lines", false) : nullptr;
  ZEPClass* table = Database("ORDERS");
  ZEPClass* rows = table ? table->GetConnection().GetClassP("LINES", true) : nullptr;
  ASSERT_TRUE(orders && lines && table && rows);
  const std::vector<std::string> fields = {"OrderNo", "CustNo", "OrderDate", "Status"};
  const std::vector<std::string> lineFields = {"OrderNo", "LineNo", "ItemNo", "Qty", "Price"};
  Execute(store_, {"UPDATE ORDH SET ODAT = -457747200 WHERE ONUM = 1003"});  // 1955-07-01
  {
    LineRows exit(*Match(*orders, *table), *rows, *lines);
    std::map<long, ZEPStatus> outcomes;
    const ZEPStatus run = Run(*orders, *table, "OrderNo", &outcomes);
    EXPECT_FALSE(run.IsError()) << run;
    for (const auto& o : outcomes) EXPECT_FALSE(o.second.IsError()) << o.first << ": " << o.second;
  }
  EXPECT_EQ(Objects(*table, fields), Objects(*orders, fields));
  EXPECT_EQ(Objects(*table, fields)[1003], "OrderNo=1003|CustNo=3|OrderDate=1955/07/01 00:00:00|Status=3|");
  std::vector<std::string> lineRows;
  ZEPIterator it = rows->GetIterator("", "OrderNo, LineNo", 0);
  for (ZEPStatus s = it.GetNext(); s.IsOk(); s = it.GetNext()) {
    std::string row;
    for (const std::string& f : lineFields) row += it.GetData(f).AsString() + "|";
    lineRows.push_back(row);
  }
  ASSERT_EQ(lineRows.size(), 80u);
  EXPECT_EQ(lineRows[0], "1001|1|I-0002|1|9.500000|");
  EXPECT_EQ(lineRows[1], "1001|2|I-0003|2|10.500000|");

  // Back: order 1001 gets a third line and loses its first; a new order of
  // 1960 with one line.
  Execute(database_, {"DELETE FROM LINES WHERE OrderNo = 1001 AND LineNo = 1",
                      "INSERT INTO LINES VALUES (1001, 3, 'I-0009', 4, 1.25)",
                      "INSERT INTO ORDERS VALUES (3001, 5, '1960-01-02 03:04:05', 1)",
                      "INSERT INTO LINES VALUES (3001, 1, 'I-0001', 7, 2.5)",
                      "DELETE FROM ORDERS WHERE OrderNo NOT IN (1001, 3001)"});
  {
    LineRows exit(*Match(*table, *orders), *rows, *lines);
    std::map<long, ZEPStatus> outcomes;
    const ZEPStatus run = Run(*table, *orders, "OrderNo", &outcomes);
    EXPECT_FALSE(run.IsError()) << run;
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& o : outcomes) EXPECT_FALSE(o.second.IsError()) << o.first << ": " << o.second;
  }
  const std::map<long, std::string> erp = Objects(*orders, fields);
  EXPECT_EQ(erp.at(3001), "OrderNo=3001|CustNo=5|OrderDate=1960/01/02 03:04:05|Status=1|");
  auto linesOf = [&](long prmOrder) {
    std::vector<std::string> texts;
    const ZEPObject order = orders->GetObject(0, ZEPData(prmOrder, ZEP::Integer), ZEP::SearchExternal);
    EXPECT_TRUE(order.IsValid()) << prmOrder;
    if (!order.IsValid()) return texts;
    const ZEPData held = order.GetData("Lines");
    if (held.GetType() != ZEP::Vector) return texts;
    for (const ZEPObject& line : held.AsVector()) {
      std::string row;
      for (const char* f : {"LineNo", "ItemNo", "Qty", "Price"}) row += line.GetData(f).AsString() + "|";
      texts.push_back(row);
    }
    return texts;
  };
  EXPECT_EQ(linesOf(1001), (std::vector<std::string>{"2|I-0003|2|10.500000|", "3|I-0009|4|1.250000|"}));
  EXPECT_EQ(linesOf(3001), (std::vector<std::string>{"1|I-0001|7|2.500000|"}));
  EXPECT_EQ(linesOf(1002).size(), 2u);  // not in the table: left as it was
}

}  // namespace
