// Tests of the schema read: tables and views become classes, columns
// attributes, unique indexes keys and foreign keys foreign keys.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "OleDBMessages.h"
#include "OleDBTestDb.h"
#include "ZEPAdapter.h"

namespace {

using oledbtest::Backend;

const std::vector<std::string> kFixture = {
    "CREATE TABLE CUSTOMER (CUST_ID INTEGER PRIMARY KEY, NAME NVARCHAR(40) NOT NULL, CODE VARCHAR(8) NOT NULL, "
    "REGION CHAR(2) NOT NULL, BALANCE DECIMAL(10,2), LIMITS DECIMAL(10,0), BORN DATETIME, ACTIVE BOOLEAN, "
    "BIG BIGINT, NOTE TEXT, TAG GUID, UNIQUE (REGION, CODE))",
    "CREATE INDEX IX_CUSTOMER_NAME ON CUSTOMER(NAME)",
    "CREATE TABLE ORDERS (ORDER_NO INT NOT NULL, LINE INT NOT NULL, CUST_ID INT REFERENCES CUSTOMER(CUST_ID), "
    "REGION CHAR(2), CODE VARCHAR(8), NAME NVARCHAR(40), PRIMARY KEY (ORDER_NO, LINE), "
    "FOREIGN KEY (REGION, CODE) REFERENCES CUSTOMER(REGION, CODE), FOREIGN KEY (NAME) REFERENCES CUSTOMER(NAME))",
    "CREATE TABLE SEQ (ID INTEGER PRIMARY KEY AUTOINCREMENT, V INT)",
    "CREATE VIEW V_CUSTOMER AS SELECT CUST_ID, NAME FROM CUSTOMER",
};

class OleDBSchemaTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!oledbtest::BackendAvailable(GetParam())) GTEST_SKIP() << "SQLite ODBC driver not installed";
    path = dir.File("fixture.sqlite");
    oledbtest::MakeDatabase(path, kFixture);
    conn = std::make_unique<oledbtest::ConnectionHolder>(*adapter, "SQLServer", oledbtest::Target(GetParam(), path));
  }
  void TearDown() override {
    conn.reset();
    ZEPAdapter::gGetError(true);
  }

  oledbtest::TempDir dir;
  std::string path;
  MVSmartPtr<oledbtest::TestAdapter> adapter{new oledbtest::TestAdapter};
  std::unique_ptr<oledbtest::ConnectionHolder> conn;
};

TEST_P(OleDBSchemaTest, TablesAndViewsBecomeClassesSystemTablesDoNot) {
  std::vector<std::string> names;
  for (auto& [name, cls] : (*conn)->classes) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"CUSTOMER", "ORDERS", "SEQ", "V_CUSTOMER"}));
  EXPECT_EQ((*conn)->Class("CUSTOMER").vGetType(), ZEP::MainClass);
  EXPECT_EQ((*conn)->Class("v_customer").vGetType(), ZEP::View);
  for (auto& [name, cls] : (*conn)->classes) EXPECT_TRUE(cls->IsValid()) << name;
}

TEST_P(OleDBSchemaTest, ColumnsBecomeAttributesWithTypesLengthsAndScales) {
  OleDBClass& c = (*conn)->Class("CUSTOMER");
  const struct {
    const char* name;
    ZEP::DataType type;
    unsigned short length;
    unsigned short scale;
  } expected[] = {{"CUST_ID", ZEP::Integer, 10, 0}, {"NAME", ZEP::String, 40, 0},  {"CODE", ZEP::String, 8, 0},
                  {"REGION", ZEP::String, 2, 0},    {"BALANCE", ZEP::Float, 10, 2}, {"LIMITS", ZEP::Integer, 10, 0},
                  {"BORN", ZEP::DateTime, 0, 0},    {"ACTIVE", ZEP::Boolean, 0, 0}, {"BIG", ZEP::Integer, 19, 0},
                  {"NOTE", ZEP::String, 65535, 0},  {"TAG", ZEP::Other, 0, 0}};
  ASSERT_EQ(c.GetNbAttribute(), std::size(expected));
  for (unsigned i = 0; i < c.GetNbAttribute(); ++i) {
    const ZEPAttribute& a = c.GetAttribute(i);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(a.GetName(), expected[i].name);
    EXPECT_EQ(a.GetType(), expected[i].type);
    EXPECT_EQ(a.GetLength(), expected[i].length);
    EXPECT_EQ(a.GetScale(), expected[i].scale);
  }
  EXPECT_FALSE(static_cast<const OleDBAttribute&>(c.GetAttribute("NAME")).IsNullable());
  EXPECT_TRUE(static_cast<const OleDBAttribute&>(c.GetAttribute("NOTE")).IsNullable());
}

// A column of a type that no attribute type carries (a GUID, which only
// PostgreSQL's uuid carries, as its text) stays an attribute that reads as
// null, and reading the class names it: one Warning naming the table, the
// column and its type, where coupling it would only say that the types of
// the two attributes do not agree.
TEST_P(OleDBSchemaTest, AColumnOfATypeNotCarriedIsNamedWhenTheClassIsRead) {
  OleDBMessages::Open("ENU");
  ZEPAdapter::gGetError(true);
  oledbtest::ConnectionHolder again(*adapter, "SQLServer", oledbtest::Target(GetParam(), path));
  const ZEPStatus opened = ZEPAdapter::gGetError(true);
  std::ostringstream text;
  text << opened;
  EXPECT_TRUE(opened.Is(6013)) << text.str();
  EXPECT_FALSE(opened.IsError()) << text.str();
  EXPECT_NE(text.str().find("Column CUSTOMER.TAG (type DBTYPE_GUID) is not carried"), std::string::npos)
      << text.str();
  // The only one: every other column is carried.
  EXPECT_EQ(text.str().find("not carried"), text.str().rfind("not carried")) << text.str();
  EXPECT_EQ(again->Class("CUSTOMER").GetAttribute("TAG").GetType(), ZEP::Other);
  OleDBMessages::Close();
}

TEST_P(OleDBSchemaTest, UniqueIndexesBecomeKeysInRowsetOrder) {
  OleDBClass& c = (*conn)->Class("CUSTOMER");
  ASSERT_EQ(c.GetNbKey(), 2u);  // the non-unique IX_CUSTOMER_NAME adds nothing
  EXPECT_EQ(c.GetKey(0).GetNbAttribute(), 1u);
  EXPECT_EQ(c.GetKey(0).GetAttribute(0u).GetName(), "CUST_ID");
  ASSERT_EQ(c.GetKey(1).GetNbAttribute(), 2u);
  EXPECT_EQ(c.GetKey(1).GetAttribute(0u).GetName(), "REGION");
  EXPECT_EQ(c.GetKey(1).GetAttribute(1u).GetName(), "CODE");

  OleDBClass& o = (*conn)->Class("ORDERS");
  ASSERT_EQ(o.GetNbKey(), 1u);
  ASSERT_EQ(o.GetKey(0).GetNbAttribute(), 2u);
  EXPECT_EQ(o.GetKey(0).GetAttribute(0u).GetName(), "ORDER_NO");
  EXPECT_EQ(o.GetKey(0).GetAttribute(1u).GetName(), "LINE");
}

TEST_P(OleDBSchemaTest, ForeignKeysFindTheirReferencedKey) {
  OleDBClass& o = (*conn)->Class("ORDERS");
  // CUST_ID (one column: named after its attribute, which the class turns
  // into FK_CUST_ID) and REGION_CODE (no name from the database: the
  // attribute names joined). The one onto NAME, no key of CUSTOMER, is
  // dropped.
  ASSERT_EQ(o.GetNbForeignKey(), 2u);
  const ZEPForeignKey* byId = o.GetForeignKeyP("FK_CUST_ID");
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(byId->GetForeignClass().GetName(), "CUSTOMER");
  EXPECT_EQ(byId->GetForeignIndex(), 0u);
  const ZEPForeignKey* byCode = o.GetForeignKeyP("REGION_CODE");
  ASSERT_NE(byCode, nullptr);
  EXPECT_EQ(byCode->GetForeignIndex(), 1u);
  ASSERT_EQ(byCode->GetNbAttribute(), 2u);
  EXPECT_EQ(byCode->GetAttribute(0u).GetName(), "REGION");
  EXPECT_EQ(byCode->GetAttribute(1u).GetName(), "CODE");
  EXPECT_TRUE(o.GetAttribute("CUST_ID").IsForeign());
  EXPECT_FALSE(o.GetAttribute("NAME").IsForeign());
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& prmInfo) { return prmInfo.param.name; }
INSTANTIATE_TEST_SUITE_P(Backends, OleDBSchemaTest, ::testing::ValuesIn(oledbtest::kBackends), BackendName);

}  // namespace
