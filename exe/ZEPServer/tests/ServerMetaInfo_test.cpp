// Tests of the meta information of a component instance: an instance on a
// SQLite database of its own, reached through the "OleDB" plug-in.
#include "ServerMetaInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CfgDatabase.h"
#include "MessageManager.h"
#include "ServerATL.h"
#include "ServerConfig.h"
#include "ServerMain.h"
#include "ServerTable.h"
#include "ZEPAdapter.h"
#include "ZEPOutStream.h"
#include "ZEPTestAdapter.h"
#include "ado/ado.h"
#include "comrt/bstr.h"

namespace {

using namespace ServerCfg;

// Fixture with a configuration database holding one component type, Shop, on the OleDB plug-in,
// and three instances. Instance 1, Main, lies on a SQLite file with tables, a view and keys.
// Instance 2, Gone, points to a file that is never created. Instance 3, Empty, lies on a database
// without tables. cfg is loaded from this database before each test.
class MetaInformation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every status text and ServerMessage lookup in these tests assumes the English catalogue.
    ASSERT_TRUE(MessageManager::Init("ENU"));
    const std::string instance = db.Dir().File("instance.sqlite");
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    // The mode=rwc parameter of the SQLite file URI creates instance.sqlite if it does not exist
    // yet.
    c->Open("Provider=SQLOLEDB;Server=file:" + instance + "?mode=rwc;Database=main");
    // Schema of instance 1. B and ORDERS have one-column unique keys, and a_low is lower case with
    // no key. LINES has a two-column key whose ORDERID refers to ORDERS, and V_ORDERS is a view
    // over ORDERS. The tests below rely on each of these shapes.
    for (const char* sql : {
             "CREATE TABLE B (ID INTEGER NOT NULL, NAME VARCHAR(20))",
             "CREATE UNIQUE INDEX PK_B ON B (ID)",
             "CREATE TABLE a_low (ID INTEGER NOT NULL)",
             "CREATE TABLE ORDERS (ID INTEGER NOT NULL, NAME VARCHAR(20))",
             "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ID)",
             "CREATE TABLE LINES (ORDERID INTEGER NOT NULL REFERENCES ORDERS (ID), LINE INTEGER NOT NULL, "
             "AMOUNT FLOAT)",
             "CREATE UNIQUE INDEX PK_LINES ON LINES (ORDERID, LINE)",
             "CREATE VIEW V_ORDERS AS SELECT ID, NAME FROM ORDERS",
         }) {
      c->Execute(sql);
    }
    c->Close();
    // Registers the component type, the three instances and their connect parameters. Each Server
    // value is a path in db's directory, so instance 2 names missing.sqlite, a file nothing
    // creates.
    db.Execute("INSERT INTO ZEP_CompType VALUES (1, 'Shop', 'OleDB');"
               "INSERT INTO ZEP_CompInstance VALUES (1, 1, 'Main', ''), (2, 1, 'Gone', ''), (3, 1, 'Empty', '');"
               "INSERT INTO ZEP_ConnectParam VALUES (1, 'Provider', 'SQLServer'), (1, 'Server', '" + instance +
               "'), (1, 'Database', 'main');"
               "INSERT INTO ZEP_ConnectParam VALUES (2, 'Provider', 'SQLServer'), (2, 'Server', '" +
               db.Dir().File("missing.sqlite") + "'), (2, 'Database', 'main');"
               "INSERT INTO ZEP_ConnectParam VALUES (3, 'Provider', 'SQLServer'), (3, 'Server', '" +
               db.Dir().File("empty.sqlite") + "'), (3, 'Database', 'main')");
    // Opening empty.sqlite with mode=rwc and closing it at once leaves a database without tables
    // for instance 3.
    ado::ConnectionPtr e;
    ado::CreateConnection(&e);
    e->Open("Provider=SQLOLEDB;Server=file:" + db.Dir().File("empty.sqlite") + "?mode=rwc;Database=main");
    e->Close();
    ResetTypes();
    ZEPConnection* connection = db.Open();
    ASSERT_NE(connection, nullptr) << ZEPAdapter::gGetError(true);
    cfg.SetSource(connection);
    // Load reads the rows inserted above; a failed load ends SetUp, and the test with it, and
    // shows the status.
    const ZEPStatus s = cfg.Load();
    ASSERT_TRUE(s.IsOk()) << s;
  }

  // db.Dir() is the directory in which SetUp builds the paths of all its SQLite files.
  cfgtest::CfgDatabase db{false};
  Cfg cfg;
};

// Class names of a meta information, in the order InternalGetMetaInfo put them, for whole-list
// comparisons.
std::vector<std::string> Names(const ZEPMetaInfo& prmInfo) {
  std::vector<std::string> names;
  for (const ZEPClassInfo& c : prmInfo.ClassesInfo) names.push_back(c.Name);
  return names;
}

// The five names come in byte order, so every upper-case name sorts before "a_low". That puts
// LINES at index 1 and V_ORDERS at index 3, the indexes the checks below use.
TEST_F(MetaInformation, ClassesInByteOrderWithAttributesForeignKeysAndAViewKept) {
  ZEPMetaInfo info;
  const ZEPStatus s = InternalGetMetaInfo(&cfg, 1, info);
  EXPECT_TRUE(s.IsOk()) << s;
  EXPECT_EQ(Names(info), (std::vector<std::string>{"B", "LINES", "ORDERS", "V_ORDERS", "a_low"}));
  EXPECT_TRUE(info.ServicesInfo.empty());
  ASSERT_EQ(info.ClassesInfo.size(), 5u);
  const ZEPClassInfo& view = info.ClassesInfo[3];
  EXPECT_EQ(view.Type, cView);
  EXPECT_TRUE(view.WriteKeysInfo.empty()) << "a class with no key has no write key";

  const ZEPClassInfo& lines = info.ClassesInfo[1];
  EXPECT_EQ(lines.Type, cMainClass);
  EXPECT_EQ(lines.Access, cAttrReadWrite);
  EXPECT_EQ(lines.Abstract, 0);
  ASSERT_EQ(lines.AttributesInfo.size(), 3u);
  EXPECT_EQ(lines.AttributesInfo[0].Name, "ORDERID");
  EXPECT_EQ(lines.AttributesInfo[0].Access, cAttrRead) << "a foreign attribute is not written";
  EXPECT_EQ(lines.AttributesInfo[1].Access, cAttrReadWrite);
  EXPECT_EQ(lines.AttributesInfo[2].Type, "Float(15)");
  ASSERT_EQ(lines.ForeignKeysInfo.size(), 1u);
  // The foreign key is named after its column with the prefix FK_: column ORDERID gives
  // FK_ORDERID, which points to ORDERS.
  EXPECT_EQ(lines.ForeignKeysInfo[0].Name, "FK_ORDERID");
  EXPECT_EQ(lines.ForeignKeysInfo[0].ForeignClass, "ORDERS");
}

// The write keys of LINES form a tree flattened into a list. Each row names its parent by
// position, and ORDERS's key is nested under LINES's key through FK_ORDERID. That is why the
// nested ID's name is the whole path PK_LINES.FK_ORDERID.PK_ORDERS.ID.
TEST_F(MetaInformation, WriteKeysOfATwoLevelKeyPointToTheirParents) {
  ZEPMetaInfo info;
  ASSERT_TRUE(InternalGetMetaInfo(&cfg, 1, info).IsOk());
  ASSERT_EQ(info.ClassesInfo.size(), 5u);
  // ParentIndex counts rows from 1, with 0 for a top-level group. LINE, row 6 counted from 0, has
  // parent 2: the second row, PK1 PK_LINES, whose name "PK_LINES" its own "PK_LINES.LINE" extends.
  // The nested ID has parent 5, which is the row PK1 PK_ORDERS.
  const struct {
    const char* title;
    const char* name;
    const char* type;
    int parent;
  } expected[] = {
      {"Keys", "", "", 0},
      {"PK1 PK_LINES", "PK_LINES", "", 1},
      {"FK_ORDERID (ORDERS)", "FK_ORDERID", "", 2},  // the key's foreign field: the referenced class
      {"Keys", "", "", 3},
      {"PK1 PK_ORDERS", "PK_ORDERS", "", 4},
      {"ID", "PK_LINES.FK_ORDERID.PK_ORDERS.ID", "Integer(10)", 5},
      {"LINE", "PK_LINES.LINE", "Integer(10)", 2},
      {"Foreign keys", "", "", 0},
      {"FK_ORDERID (ORDERS)", "FK_ORDERID", "", 8},
      {"Keys", "", "", 9},
      {"PK1 PK_ORDERS", "PK_ORDERS", "", 10},
      {"ID", "FK_ORDERID.PK_ORDERS.ID", "Integer(10)", 11},
      // the attribute group and all after it are cut
  };
  const std::vector<ZEPWriteKeyInfo>& keys = info.ClassesInfo[1].WriteKeysInfo;
  // The count is checked first, so the loop's indexes stay within expected.
  ASSERT_EQ(keys.size(), std::size(expected));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].Title, expected[i].title);
    EXPECT_EQ(keys[i].Name, expected[i].name);
    EXPECT_EQ(keys[i].Type, expected[i].type);
    EXPECT_EQ(keys[i].ParentIndex, expected[i].parent);
  }
  // B's three rows end with its key column, whose ParentIndex 2 points to the second row, the key
  // above it.
  const std::vector<ZEPWriteKeyInfo>& single = info.ClassesInfo[0].WriteKeysInfo;  // B
  ASSERT_EQ(single.size(), 3u);
  EXPECT_EQ(single[2].Name, "PK_B.ID");
  EXPECT_EQ(single[2].ParentIndex, 2);
}

// Only the filter of the class list: an adapter's internal classes.
class TypedClass : public zeptest::TestClass {
 public:
  // Each test class gets one Integer column, ID, on the world's connection; only the type passed
  // in differs.
  TypedClass(zeptest::World& prmWorld, const std::string& prmName, ZEP::ClassType prmType)
      : TestClass(*prmWorld.connection, prmName, {{"ID", ZEP::Integer}}, prmWorld.counters), type(prmType) {}
  // The class-list filter reads this value, so the type given to the constructor alone decides
  // whether the class is listed.
  ZEP::ClassType vGetType() const override { return type; }

 private:
  ZEP::ClassType type;
};

// Of the six classes, Hidden (InternalClass) and HiddenView (InternalView) are dropped, while the
// View A and the SubClass Sub stay. The rest come out in byte order, so "A", "B" and "Sub" come
// before lower-case "b", although "b" was made first.
TEST(MetaInformationClasses, InternalClassesAndViewsAreLeftOut) {
  zeptest::World w;
  mvvector<ZEPClass*> classes;
  const std::pair<const char*, ZEP::ClassType> made[] = {
      {"b", ZEP::MainClass}, {"Hidden", ZEP::InternalClass}, {"A", ZEP::View},
      {"Sub", ZEP::SubClass}, {"HiddenView", ZEP::InternalView}, {"B", ZEP::MainClass}};
  for (const auto& [name, type] : made) {
    // w.classes holds each new class, and classes receives the plain pointer taken from it.
    w.classes.emplace_back(new TypedClass(w, name, type));
    classes.push_back(w.classes.back().GetPtr());
  }
  std::vector<std::string> names;
  for (const ZEPClass* c : MetaInfoClassList(classes)) names.push_back(c->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "Sub", "b"}));
}

// "shop.MAIN" finds Shop's instance Main, so the type.instance lookup ignores case in both parts.
TEST_F(MetaInformation, ByNameInAnyCase) {
  ZEPMetaInfo info;
  EXPECT_TRUE(InternalGetMetaInfo(&cfg, "shop.MAIN", info).IsOk());
  EXPECT_EQ(info.ClassesInfo.size(), 5u);
}

// Goes through each failure path in turn with one reused info, so each step also shows that the
// lists are left empty afterwards.
TEST_F(MetaInformation, FailuresAndAnEmptyInstance) {
  ZEPMetaInfo info;
  // Two classes are put in beforehand to show the call empties ClassesInfo even when it fails.
  info.ClassesInfo.resize(2);
  ZEPStatus s = InternalGetMetaInfo(&cfg, 99, info);
  // An unknown id is an error but not a fatal one, unlike the missing configuration and the
  // unreachable database checked below.
  EXPECT_TRUE(s.IsError() && !s.IsFatal());
  EXPECT_EQ(s.GetVal(), ServerMsg::UnknownCompInst);
  EXPECT_TRUE(info.ClassesInfo.empty()) << "cleared first";

  s = InternalGetMetaInfo(&cfg, "Shop.Nobody", info);
  EXPECT_EQ(s.GetVal(), ServerMsg::UnknownCompInst);
  // The failed lookup must not create an entry under that name in cfg.
  EXPECT_EQ(cfg.GetCompInst("Shop.Nobody"), nullptr) << "the lookup adds no name";

  s = InternalGetMetaInfo(nullptr, 1, info);
  EXPECT_TRUE(s.IsFatal());
  EXPECT_EQ(s.GetVal(), ServerMsg::NoConfiguration);

  // Instance 2's Server names missing.sqlite, which is never created; the status is fatal, carries
  // the checked code, and info stays empty.
  s = InternalGetMetaInfo(&cfg, 2, info);  // its database does not exist
  EXPECT_TRUE(s.IsFatal());
  EXPECT_TRUE(s.Is(3018)) << s;
  EXPECT_TRUE(info.ClassesInfo.empty());

  // A database without tables gives success with both lists empty.
  s = InternalGetMetaInfo(&cfg, 3, info);  // a database without tables
  EXPECT_TRUE(s.IsOk()) << s;
  EXPECT_TRUE(info.ClassesInfo.empty());
  EXPECT_TRUE(info.ServicesInfo.empty());
  EXPECT_EQ(cfg.GetCompInst(1).GetConnectionP(), nullptr) << "disconnected after the request";
}

// Through the main object: the configuration loaded with the options of
// Init, refused during a run.
class MetaInformationMain : public MetaInformation {
 protected:
  // Runs the fixture's SetUp first, then passes the same database's path to Init as options, so
  // the main object loads its configuration from it.
  void SetUp() override {
    MetaInformation::SetUp();
    // A null load hook, so no hook set earlier acts on this Init.
    ZEPServerMain::SetLoadHookForTesting(nullptr);
    IZEPServerMain* itf = nullptr;
    // The singleton comes from its COM creation function; the interface pointer it returns is cast
    // to the implementing class to reach its methods.
    ASSERT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IZEPServerMain, reinterpret_cast<void**>(&itf)), S_OK);
    main = static_cast<ZEPServerMain*>(itf);
    const std::string options =
        "/NOCONSOLE /Provider:SQLServer /Server:" + db.Path() + " /Database:main /User:zep /Password:zep";
    ASSERT_EQ(main->Init(com::Bstr(options).GetBSTR()), S_OK);
  }
  // Releases main, clears any run hook a test set, and clears the thread's COM error info, so none
  // of it carries into the next test.
  void TearDown() override {
    if (main != nullptr) main->Release();
    ZEPServerMain::SetRunHookForTesting(nullptr);
    ZEPAdapter::gGetError(true);
    SetErrorInfo(0, nullptr);
  }

  // Description of the thread's current COM error object, or an empty string when there is none.
  // GetErrorInfo hands the object over and clears it, so it is released here, and a second call
  // finds nothing.
  std::string ErrorText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return std::string();
    com::Bstr text;
    info->GetDescription(text.GetAddress());
    info->Release();
    return text.str();
  }

  ZEPServerMain* main = nullptr;
};

// Both entry points return the same five classes. An unknown id gives E_FAIL with the
// UnknownCompInst text as the error description, and a null out pointer gives E_POINTER.
TEST_F(MetaInformationMain, ByIdAndByNameThroughTheMainObject) {
  ZEPMetaInfo info;
  ASSERT_EQ(main->GetMetaInformationByName(com::Bstr("SHOP.main").GetBSTR(), &info), S_OK) << ErrorText();
  EXPECT_EQ(Names(info), (std::vector<std::string>{"B", "LINES", "ORDERS", "V_ORDERS", "a_low"}));
  ZEPMetaInfo byId;
  ASSERT_EQ(main->GetMetaInformation(1, &byId), S_OK) << ErrorText();
  EXPECT_EQ(Names(byId), Names(info));
  EXPECT_EQ(main->GetMetaInformation(99, &byId), E_FAIL);
  EXPECT_NE(ErrorText().find(ServerMessage(ServerMsg::UnknownCompInst)), std::string::npos);
  EXPECT_EQ(main->GetMetaInformation(1, nullptr), E_POINTER);
  EXPECT_EQ(main->GetMetaInformationByName(nullptr, nullptr), E_POINTER);
}

// The run hook is called while Execute is in progress and calls back into the main object. Both
// requests must fail with the AlreadyRunning text, while Execute itself still returns S_OK.
TEST_F(MetaInformationMain, ARunInProgressRefusesTheRequest) {
  HRESULT byId = S_OK, byName = S_OK;
  std::string text;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain& prmMain, const std::string&) {
    ZEPMetaInfo info;
    byId = prmMain.GetMetaInformation(1, &info);
    // The text is read between the two calls, because reading consumes the thread's error object
    // and the second call may set another.
    text = ErrorText();
    byName = prmMain.GetMetaInformationByName(com::Bstr("Shop.Main").GetBSTR(), &info);
    return ZEPStatus();
  });
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:Any").GetBSTR()), S_OK) << ErrorText();
  EXPECT_EQ(byId, E_FAIL);
  EXPECT_EQ(byName, E_FAIL);
  EXPECT_NE(text.find(ServerMessage(ServerMsg::AlreadyRunning)), std::string::npos) << text;
}

// A connection the main process opens runs the connection script of its
// component type, as a slave's connections do.
TEST_F(MetaInformationMain, AConnectionOfTheMainProcessRunsItsConnectionScript) {
  // Stores a connection script for component type 1 that prints a line on the error stream when a
  // connection opens, and sets system parameter 1 to 2.
  db.Execute("INSERT INTO ZEP_Script VALUES (1, 0, 'Connection', 5, 1, 'Sub OnOpenConnection(cnc)' || char(10) ||"
             " '  Application.PrintError \"opened by the main process\"' || char(10) || 'End Sub' || char(10));"
             "INSERT INTO ZEP_ScriptCompType VALUES (1, 1, 'SHOP.SCRIPT_CONNECT');"
             "UPDATE ZEP_SysParam SET PARAMVALUE = '2' WHERE PARAMNUMBER = 1");
  // Collects everything written to ErrStream while it is attached; its destructor detaches it when
  // the test ends.
  class Capture : public ZEPOutStream::Handler {
   public:
    Capture() : ZEPOutStream::Handler(ErrStream, false) { AttachToStream(); }
    ~Capture() override { DetachFromStream(); }
    void OnOutput(const char* prmText) override { text += prmText; }
    std::string text;
  } err;
  ZEPMetaInfo info;
  ASSERT_EQ(main->GetMetaInformation(1, &info), S_OK) << ErrorText();
  // The flush pushes buffered output to the handler before its text is searched.
  ErrStream.flush();
  EXPECT_NE(err.text.find("opened by the main process"), std::string::npos) << err.text;
}

}  // namespace
