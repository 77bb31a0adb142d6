// Tests of the script tree: line ends, names, the export of a configuration
// built in memory, and the import and deletion on a configuration database
// reached through the "OleDB" plug-in, with ids from a reserving double.
#include "ServerScripts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "CfgDatabase.h"
#include "MessageManager.h"
#include "QueryRows.h"
#include "ServerConfig.h"
#include "ServerTable.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPOutStream.h"
#include "ado/ado.h"
#include "ado/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace ServerCfg;

std::string ReadFile(const fs::path& prmPath) {
  std::ifstream in(prmPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& prmPath, const std::string& prmText) {
  fs::create_directories(prmPath.parent_path());
  std::ofstream out(prmPath, std::ios::binary);
  out << prmText;
}

// Every path below prmRoot, relative to it, with "/" after a directory.
std::set<std::string> Tree(const fs::path& prmRoot) {
  std::set<std::string> result;
  for (const auto& entry : fs::recursive_directory_iterator(prmRoot)) {
    result.insert(fs::relative(entry.path(), prmRoot).string() + (entry.is_directory() ? "/" : ""));
  }
  return result;
}

// Sets the verbose level for one test.
class VerboseLevel {
 public:
  explicit VerboseLevel(ZEPVerboseMode prmLevel) : saved(ZEPCurrentVerboseMode) { ZEPCurrentVerboseMode = prmLevel; }
  ~VerboseLevel() { ZEPCurrentVerboseMode = saved; }

 private:
  ZEPVerboseMode saved;
};

TEST(ScriptFilesLineEnds, EveryLoneLineFeedBecomesCarriageReturnLineFeed) {
  const struct {
    const char* text;
    const char* stored;
  } cases[] = {
      {"", ""},
      {"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},      // LF, CR LF, LF: all three end in CR LF
      {"\n\n", "\r\n\r\n"},
      {"a\rb", "a\rb"},                        // a lone CR stays
      {"a\r\r\nb", "a\r\r\r\nb"},              // CR copies the next CR unexamined; the LF then gets its own CR
      {"a\r", "a\r"},                          // a CR at the end ends the text
      {"a\r\n\n", "a\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cfg::ConvertLFtoCRLF(c.text), c.stored) << testing::PrintToString(std::string(c.text));
  }
}

TEST(ScriptFilesNames, ANameThatCouldLeaveTheTreeIsNoTreeName) {
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "/abs", std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeTreeName(bad)) << testing::PrintToString(bad);
  }
  for (const std::string good : {"Orders", "Orders__Post", "...", ".hidden", "a b", "Order-Invoice :Erp-Sql"}) {
    EXPECT_TRUE(IsSafeTreeName(good)) << good;
  }
  EXPECT_EQ(ServiceToFileName("Orders::Post"), "Orders__Post");
  EXPECT_EQ(ServiceFromFileName("Orders__Post"), "Orders::Post");
  EXPECT_TRUE(IsScriptFile(os_path("dir/UPPER.VBS")));
  EXPECT_FALSE(IsScriptFile(os_path("dir/notes.txt")));
  EXPECT_FALSE(IsScriptFile(os_path("dir/vbs")));
}

// Each name has a place of its own and reads back as it was; a name
// without the characters that need escaping keeps the form it always had.
TEST(ScriptFilesNames, TreeNamesAreOneToOneAndReadBack) {
  const struct {
    const char* service;
    const char* file;
  } services[] = {
      {"Orders::Post", "Orders__Post"}, {"Order_Post", "Order_Post"}, {"a_b_c", "a_b_c"}, {"_", "_"},
      {"A__B", "A%5F%5FB"},            {"A::_B", "A__%5FB"},         {"A_::B", "A%5F__B"}, {"::::", "____"},
      {"50%", "50%25"},                {"%5F", "%255F"},
  };
  std::set<std::string> files;
  for (const auto& c : services) {
    EXPECT_EQ(ServiceToFileName(c.service), c.file) << c.service;
    EXPECT_EQ(ServiceFromFileName(c.file), c.service) << c.file;
    files.insert(c.file);
  }
  EXPECT_EQ(files.size(), std::size(services));
  EXPECT_EQ(ServiceFromFileName("50%off"), "50%off") << "a \"%\" that begins no escape stands for itself";

  const struct {
    const char* name;
    const char* type;     // as a component type's directory
    const char* mapping;  // as one side of a mapping path
  } names[] = {
      {"Erp", "Erp", "Erp"},           {"My-Type", "My-Type", "My%2DType"}, {"Global", "%47lobal", "Global"},
      {"Specific", "%53pecific", "Specific"}, {"Mapping", "%4Dapping", "Mapping"}, {"global", "global", "global"},
      {"%47lobal", "%2547lobal", "%2547lobal"}, {"a-b", "a-b", "a%2Db"},
  };
  for (const auto& c : names) {
    EXPECT_EQ(TypeDirName(c.name), c.type) << c.name;
    EXPECT_EQ(MappingPartName(c.name), c.mapping) << c.name;
  }
}

class ScriptFilesExport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MessageManager::Init("ENU")); }

  cfgtest::TempDir dir;
  fs::path base = fs::path(dir.File("tree")) / "scripts";  // its parent is made too
};

TEST_F(ScriptFilesExport, WritesTheTreeTheImportReads) {
  cfgtest::CfgBuilder b;
  b.Script(1, "Helpers", SCRIPT_GLOBAL, "Sub H()\r\nEnd Sub\r\n");
  b.Script(2, "Nightly", SCRIPT_SCRIPT, "");
  auto& erp = b.Type(1, "Erp");
  b.Type(2, "Sql");
  b.Type(3, "Idle");
  auto& connect = b.Script(3, "Connection", SCRIPT_CONNECT, "connect");
  auto& post = b.Script(4, "Orders::Post", SCRIPT_SERVICE, "post");
  auto& customer = b.Script(5, "CUSTOMER", SCRIPT_CLASS, "customer");
  auto& mapping = b.Script(6, "Order-Invoice :Erp-Sql", SCRIPT_MAPPING, "map");
  erp.AddConnectionScript(connect);
  erp.AddServiceScript("Orders::Post", post);
  erp.AddClassScript("CUSTOMER", customer);
  auto& types = b.TypeCpl(1, erp, b.cfg().GetCompType(2));
  b.ClassCouple(1, types, "Order", "Invoice", true, &mapping);
  b.ClassCouple(2, types, "Item", "Line");  // no script: no file

  ZEPStatus s = b.cfg().ExportScripts(base.string());
  EXPECT_TRUE(s.IsOk()) << s;
  const std::set<std::string> expected = {
      "Global/", "Global/Helpers.vbs", "Specific/", "Specific/Nightly.vbs",
      "Erp/", "Erp/Connection.vbs", "Erp/Classes/", "Erp/Classes/CUSTOMER.vbs",
      "Erp/Services/", "Erp/Services/Orders__Post.vbs",
      "Sql/", "Sql/Classes/", "Sql/Services/", "Idle/", "Idle/Classes/", "Idle/Services/",
      "Mapping/", "Mapping/Erp-Sql/", "Mapping/Erp-Sql/Order-Invoice.vbs"};
  EXPECT_EQ(Tree(base), expected);
  EXPECT_EQ(ReadFile(base / "Global/Helpers.vbs"), "Sub H()\r\nEnd Sub\r\n");
  EXPECT_EQ(ReadFile(base / "Specific/Nightly.vbs"), "");
  EXPECT_EQ(ReadFile(base / "Mapping/Erp-Sql/Order-Invoice.vbs"), "map");

  // Again, twice: each file's previous text is its backup, one generation.
  customer.SetCode("second");
  EXPECT_TRUE(b.cfg().ExportScripts(base.string()).IsOk());
  customer.SetCode("third");
  EXPECT_TRUE(b.cfg().ExportScripts(base.string()).IsOk());
  EXPECT_EQ(ReadFile(base / "Erp/Classes/CUSTOMER.vbs"), "third");
  EXPECT_EQ(ReadFile(base / "Erp/Classes/CUSTOMER.bak"), "second");
  EXPECT_EQ(ReadFile(base / "Specific/Nightly.bak"), "");
  EXPECT_EQ(Tree(base).size(), expected.size() + 6) << "one backup of each of the six files";

  // No couple with a script: no mapping directory.
  cfgtest::CfgBuilder bare;
  bare.Type(1, "Erp");
  const fs::path other = fs::path(dir.File("other"));
  EXPECT_TRUE(bare.cfg().ExportScripts(other.string()).IsOk());
  EXPECT_EQ(Tree(other), (std::set<std::string>{"Global/", "Specific/", "Erp/", "Erp/Classes/", "Erp/Services/"}));
}

TEST_F(ScriptFilesExport, AFileThatCannotBeWrittenIsReportedAndTheRestIsWritten) {
  cfgtest::CfgBuilder b;
  b.Script(1, "A", SCRIPT_GLOBAL, "a");
  b.Script(2, "B", SCRIPT_GLOBAL, "b");
  // A backup that cannot be removed (a directory with something in it).
  WriteFile(base / "Global" / "A.vbs", "old");
  WriteFile(base / "Global" / "A.bak" / "in-the-way", "");
  const ZEPStatus s = b.cfg().ExportScripts(base.string());
  EXPECT_TRUE(s.IsError());
  EXPECT_TRUE(s.Is(ServerMsg::SaveScriptFailed)) << s;
  EXPECT_EQ(ReadFile(base / "Global/A.vbs"), "old") << "left as it was";
  EXPECT_EQ(ReadFile(base / "Global/B.vbs"), "b");

  // A directory of the tree that cannot be made ends the export.
  const fs::path other = fs::path(dir.File("other"));
  WriteFile(other / "Specific", "a file in the way");
  const ZEPStatus t = b.cfg().ExportScripts(other.string());
  EXPECT_TRUE(t.Is(ServerMsg::MakeDirectoryFailed)) << t;
}

TEST_F(ScriptFilesExport, ANameThatCouldLeaveTheTreeIsRefusedAndNothingIsWrittenOutside) {
  cfgtest::CfgBuilder b;
  b.Script(1, "../../escaped", SCRIPT_GLOBAL, "x");          // script name
  auto& evil = b.Type(1, "..");                               // type name
  auto& erp = b.Type(2, "Erp");
  auto& service = b.Script(2, "../../Orders::Post", SCRIPT_SERVICE, "x");
  erp.AddServiceScript("../../Orders::Post", service);        // service name
  auto& cls = b.Script(3, "a/b", SCRIPT_CLASS, "x");
  erp.AddClassScript("../b", cls);                            // class name
  auto& mapping = b.Script(4, "m", SCRIPT_MAPPING, "x");
  b.ClassCouple(1, b.TypeCpl(1, erp, erp), "../../Order", "Invoice", true, &mapping);  // class name of a couple
  (void)evil;
  b.Script(5, "Fine", SCRIPT_GLOBAL, "fine");

  const ZEPStatus s = b.cfg().ExportScripts(base.string());
  EXPECT_TRUE(s.IsError());
  EXPECT_EQ(s.GetNbStatus(), 5u) << s;
  for (unsigned i = 0; i < s.GetNbStatus(); ++i) EXPECT_EQ(s.Get(static_cast<int>(i)).GetVal(), ServerMsg::UnsafeTreeName);
  EXPECT_EQ(Tree(dir.File("")), (std::set<std::string>{"tree/", "tree/scripts/", "tree/scripts/Global/",
                                                        "tree/scripts/Global/Fine.vbs", "tree/scripts/Specific/",
                                                        "tree/scripts/Erp/", "tree/scripts/Erp/Classes/",
                                                        "tree/scripts/Erp/Services/"}));
}

// Two scripts that would take one place of the tree: the first is written,
// the second is refused with a message. Couples whose names join alike,
// and a type named like a directory of the tree, keep places of their own.
TEST_F(ScriptFilesExport, EveryScriptHasAPlaceOfItsOwnAndAClashIsRefused) {
  cfgtest::CfgBuilder b;
  b.Script(1, "Same", SCRIPT_GLOBAL, "first");
  b.Script(2, "Same", SCRIPT_GLOBAL, "second");
  b.Script(3, "Util", SCRIPT_GLOBAL, "upper");
  b.Script(4, "util", SCRIPT_GLOBAL, "lower");
  auto& erp = b.Type(1, "Erp");
  b.Type(2, "Erp");
  auto& global = b.Type(3, "Global");
  auto& connect = b.Script(5, "Connection", SCRIPT_CONNECT, "connect");
  global.AddConnectionScript(connect);
  auto& one = b.Script(6, "one", SCRIPT_MAPPING, "a-b to c");
  auto& two = b.Script(7, "two", SCRIPT_MAPPING, "a to b-c");
  auto& types = b.TypeCpl(1, erp, erp);
  b.ClassCouple(1, types, "a-b", "c", true, &one);
  b.ClassCouple(2, types, "a", "b-c", true, &two);

  const ZEPStatus s = b.cfg().ExportScripts(base.string());
  EXPECT_TRUE(s.IsError());
  ASSERT_EQ(s.GetNbStatus(), 2u) << s;
  for (unsigned i = 0; i < s.GetNbStatus(); ++i) EXPECT_EQ(s.Get(static_cast<int>(i)).GetVal(), ServerMsg::TreePlaceTaken);
  std::ostringstream text;
  text << s;
  EXPECT_NE(text.str().find("the component type \"Erp\""), std::string::npos) << text.str();
  EXPECT_EQ(ReadFile(base / "Global/Same.vbs"), "first");
  EXPECT_EQ(ReadFile(base / "Global/Util.vbs"), "upper");
  EXPECT_EQ(ReadFile(base / "Global/util.vbs"), "lower");
  EXPECT_EQ(ReadFile(base / "%47lobal/Connection.vbs"), "connect");
  EXPECT_FALSE(fs::exists(base / "Global/Connection.vbs"));
  EXPECT_EQ(ReadFile(base / "Mapping/Erp-Erp/a%2Db-c.vbs"), "a-b to c");
  EXPECT_EQ(ReadFile(base / "Mapping/Erp-Erp/a-b%2Dc.vbs"), "a to b-c");
}

// ---------------------------------------------------------------------------
// Import and deletion on a configuration database.

// Hands out ids after a previous value of 40 and counts its calls.
struct ReserveDouble {
  int calls = 0;
  long asked = 0;
  long previous = 40;
  IdReserver Get() {
    return [this](ZEPConnection* prmConnection, const std::string& prmKey, long prmCount, long& prmPrevious) {
      EXPECT_NE(prmConnection, nullptr);
      EXPECT_EQ(prmKey, "ZEP_SCRIPT");
      ++calls;
      asked += prmCount;
      prmPrevious = previous;
      previous += prmCount;
      return ZEPStatus();
    };
  }
};

class ScriptFilesImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MessageManager::Init("ENU"));
    ResetTypes();
    // The demo: types DemoShop (1) and DemoArchive (2), the class couple
    // ITEMS --> ITEMS (1); a second couple without script, sales.Customer
    // --> CUSTOMERS (2) of the types DemoErp (3) and DemoSales (4).
    connection = db.Open();
    ASSERT_NE(connection, nullptr) << ZEPAdapter::gGetError(true);
  }

  // A configuration freshly loaded from the database.
  std::unique_ptr<Cfg> Load() {
    auto cfg = std::make_unique<Cfg>();
    cfg->SetSource(connection);
    const ZEPStatus s = cfg->Load();
    EXPECT_TRUE(s.IsOk()) << s;
    return cfg;
  }

  ado::ConnectionPtr Direct() {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + db.Path() + ";Database=main");
    return c;
  }

  long Count(const std::string& prmSql) {
    ado::RecordsetPtr r = Direct()->Execute(prmSql);
    const com::Variant v = r->Fields()->Item(0L)->Value();
    return v.vt == VT_I8 ? static_cast<long>(v.llVal) : static_cast<long>(v.lVal);
  }

  // The tree of the demo: one file in each place, plus files that are no
  // scripts of the configuration.
  void WriteTree() {
    WriteFile(base / "Global/Helpers.vbs", "' g1\ng2 = 2\n");
    WriteFile(base / "Specific/UPPER.VBS", "' upper");
    WriteFile(base / "Specific/nightly.vbs", "' n\r\n");
    WriteFile(base / "Specific/notes.txt", "not a script");
    WriteFile(base / "DemoShop/Connection.vbs", "' connect");
    WriteFile(base / "DemoShop/Services/Orders__Post.vbs", "' post");
    WriteFile(base / "DemoShop/Classes/customer.vbs", "' customer");
    WriteFile(base / "Mapping/DemoShop-DemoArchive/ITEMS-ITEMS.vbs", "' map\n");
    WriteFile(base / "Stray/odd.vbs", "taken by nobody");
  }

  // Exports the database's scripts, writes into each script file of the
  // tree a text that names its place (Placed), and imports the tree again
  // with FORCE; prmAnew deletes every script in between, so that the import
  // makes them from their files alone. The configuration loaded afterwards.
  std::unique_ptr<Cfg> RoundTrip(bool prmAnew) {
    const ZEPStatus exported = Load()->ExportScripts(base.string());
    EXPECT_TRUE(exported.IsOk()) << exported;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      if (entry.is_regular_file() && entry.path().extension() == ".vbs") {
        WriteFile(entry.path(), "' " + fs::relative(entry.path(), base).generic_string() + "\n");
      }
    }
    if (prmAnew) {
      EXPECT_TRUE(Load()->DeleteScripts().IsOk());
    }
    const ZEPStatus imported = Load()->ImportScripts(base.string(), true, false, ids.Get());
    EXPECT_TRUE(imported.IsOk()) << imported;
    return Load();
  }
  static std::string Placed(const std::string& prmPlace) { return "' " + prmPlace + "\r\n"; }

  static std::string Text(const ZEPStatus& prmStatus) {
    std::ostringstream text;
    text << prmStatus;
    return text.str();
  }

  cfgtest::CfgDatabase db{true};
  ZEPConnection* connection = nullptr;
  fs::path base = fs::path(db.Dir().File("scripts"));
  ReserveDouble ids;
};

// Class couples a-b -> c and a -> b-c: each mapping script comes back from
// a file of its own.
TEST_F(ScriptFilesImport, CouplesWhoseNamesJoinAlikeKeepTheirOwnScripts) {
  db.Execute("INSERT INTO ZEP_Script VALUES (201, 0, 'one', 3, 1, ''), (202, 0, 'two', 3, 1, '');"
             "INSERT INTO ZEP_ClassCouple VALUES (11, 1, 201, 'a-b', 'c', 1, 10, 10, '', '', 0, 0),"
             " (12, 1, 202, 'a', 'b-c', 1, 10, 10, '', '', 0, 0)");
  const std::unique_ptr<Cfg> cfg = RoundTrip(false);
  EXPECT_EQ(cfg->GetGlobalScript(201).GetCode(), Placed("Mapping/DemoShop-DemoArchive/a%2Db-c.vbs"));
  EXPECT_EQ(cfg->GetGlobalScript(202).GetCode(), Placed("Mapping/DemoShop-DemoArchive/a-b%2Dc.vbs"));
}

// Global scripts Util and util: each file goes back into its own script.
TEST_F(ScriptFilesImport, ScriptsWhoseNamesDifferInCaseStaySeparate) {
  db.Execute("INSERT INTO ZEP_Script VALUES (211, 0, 'Util', 4, 1, ''), (212, 0, 'util', 4, 1, '')");
  const std::unique_ptr<Cfg> cfg = RoundTrip(false);
  EXPECT_EQ(cfg->GetGlobalScript(211).GetCode(), Placed("Global/Util.vbs"));
  EXPECT_EQ(cfg->GetGlobalScript(212).GetCode(), Placed("Global/util.vbs"));
}

// A service named A__B is made again under that name, not as A::B.
TEST_F(ScriptFilesImport, AServiceNamedWithUnderscoresComesBackAsItWas) {
  db.Execute("INSERT INTO ZEP_Script VALUES (221, 0, 'A__B', 2, 1, ''), (222, 0, 'A::B', 2, 1, '');"
             "INSERT INTO ZEP_ScriptCompType VALUES (1, 221, 'A__B'), (1, 222, 'A::B')");
  const std::unique_ptr<Cfg> cfg = RoundTrip(true);
  const CompType& shop = cfg->GetCompType(1);
  std::vector<std::string> names;
  for (const auto& entry : shop.GetServiceScriptList()) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"A::B", "A__B"}));
  ASSERT_NE(shop.GetServiceScriptP("A__B"), nullptr);
  EXPECT_EQ(shop.GetServiceScriptP("A__B")->GetCode(), Placed("DemoShop/Services/A%5F%5FB.vbs"));
  EXPECT_EQ(shop.GetServiceScriptP("A::B")->GetCode(), Placed("DemoShop/Services/A__B.vbs"));
}

// The connection script of a component type named Global is its own, and
// makes no global script.
TEST_F(ScriptFilesImport, ATypeNamedGlobalMakesNoGlobalScript) {
  db.Execute("INSERT INTO ZEP_CompType VALUES (9, 'Global', 'OleDB');"
             "INSERT INTO ZEP_Script VALUES (231, 0, 'Connection', 5, 1, '');"
             "INSERT INTO ZEP_ScriptCompType VALUES (9, 231, 'GLOBAL.SCRIPT_CONNECT')");
  const std::unique_ptr<Cfg> cfg = RoundTrip(true);
  for (const auto& entry : cfg->GetGlobalScriptMapK()) {
    EXPECT_NE(entry.second->GetType(), SCRIPT_GLOBAL) << entry.second->GetName();
  }
  const GlobalScript* connect = cfg->GetCompType(9).GetConnectionScriptP();
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->GetCode(), Placed("%47lobal/Connection.vbs"));
}

// What the import does not read: a file in a folder that is misplaced or
// renamed (Class for Classes, a misspelt Specific) belongs to no script's
// place and is skipped without a word below verbose level 2, where each is
// named (5155); a script whose file was removed from the tree stays in the
// database as it was. Nothing is made for either.
TEST_F(ScriptFilesImport, MisplacedFilesAreToldAtVerboseTwoOnlyAndRemovedFilesLeaveTheirScripts) {
  db.Execute("INSERT INTO ZEP_Script VALUES (241, 0, 'Kept', 0, 1, ''' kept')");
  WriteFile(base / "DemoShop/Class/customer.vbs", "' customer");
  WriteFile(base / "Specfic/Nightly.vbs", "' nightly");
  const struct {
    ZEPVerboseMode level;
    unsigned told;
  } levels[] = {{ZEPLightVerbose, 0}, {ZEPFullVerbose, 2}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.level);
    VerboseLevel verbose(l.level);
    const ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
    EXPECT_FALSE(s.IsError()) << s;
    ASSERT_EQ(s.GetNbStatus(), l.told) << s;
    for (unsigned i = 0; i < l.told; ++i) EXPECT_EQ(s.Get(static_cast<int>(i)).GetVal(), ServerMsg::ScriptFileNotTaken);
    const std::unique_ptr<Cfg> cfg = Load();
    ASSERT_EQ(cfg->GetGlobalScriptMapK().size(), 1u);
    EXPECT_EQ(cfg->GetGlobalScript(241).GetCode(), "' kept");
  }
  EXPECT_EQ(ids.calls, 0);
}

// A class script imported from customer.vbs is linked to its class as
// CUSTOMER, and comes back from the export as customer.vbs, the name it was
// imported under, case included, in place of the file it came from (kept
// as customer.bak): no second file for it stands beside the user's. The
// user's edit of that file is what the next import takes.
TEST_F(ScriptFilesImport, AClassScriptComesBackUnderTheNameItWasImportedAs) {
  const fs::path classes = base / "DemoShop/Classes";
  WriteFile(classes / "customer.vbs", "' first\n");
  ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
  ASSERT_TRUE(s.IsOk()) << s;
  s = Load()->ExportScripts(base.string());
  ASSERT_TRUE(s.IsOk()) << s;
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(classes)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"customer.bak", "customer.vbs"}));
  WriteFile(classes / "customer.vbs", "' edited\n");
  s = Load()->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_TRUE(s.IsOk()) << s;
  const std::unique_ptr<Cfg> cfg = Load();
  const GlobalScript* script = cfg->GetCompType(1).GetClassScriptP("customer");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->GetName(), "customer");
  EXPECT_EQ(script->GetCode(), "' edited\r\n");
}

// Two files that name one script: the first is imported, the second is
// refused with a message that names both.
TEST_F(ScriptFilesImport, TwoFilesForOneScriptAreRefused) {
  db.Execute("INSERT INTO ZEP_Script VALUES (211, 0, 'Util', 4, 1, '')");
  WriteFile(base / "Global/Util.vbs", "' exact");
  WriteFile(base / "Global/UTIL.vbs", "' other");
  WriteFile(base / "DemoShop/Classes/Cust.vbs", "' one");
  WriteFile(base / "DemoShop/Classes/CUST.vbs", "' two");
  const ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  ASSERT_EQ(s.GetNbStatus(), 2u) << s;
  EXPECT_EQ(s.Get(0).GetVal(), ServerMsg::ScriptTakenTwice);
  EXPECT_NE(Text(s).find((base / "Global/Util.vbs").string()), std::string::npos) << s;
  const std::unique_ptr<Cfg> cfg = Load();
  EXPECT_EQ(cfg->GetGlobalScript(211).GetCode(), "' exact");
  EXPECT_EQ(cfg->GetGlobalScriptMapK().size(), 2u) << "Util and one class script";
  EXPECT_EQ(cfg->GetCompType(1).GetClassScriptList().size(), 1u);
}

// A mapping file written before names were escaped is read where it
// belongs to one class couple only, and refused where it could be two.
TEST_F(ScriptFilesImport, AMappingFileOfAnOlderTreeIsReadWhereUnambiguous) {
  db.Execute("INSERT INTO ZEP_ClassCouple VALUES (11, 1, NULL, 'x-y', 'z', 1, 10, 10, '', '', 0, 0),"
             " (12, 1, NULL, 'a-b', 'c', 1, 10, 10, '', '', 0, 0), (13, 1, NULL, 'a', 'b-c', 1, 10, 10, '', '', 0, 0)");
  WriteFile(base / "Mapping/DemoShop-DemoArchive/x-y-z.vbs", "' old place");
  WriteFile(base / "Mapping/DemoShop-DemoArchive/a-b-c.vbs", "' which one?");
  const ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_TRUE(s.Is(ServerMsg::AmbiguousScriptFile)) << s;
  EXPECT_EQ(ids.asked, 1);
  const std::unique_ptr<Cfg> cfg = Load();
  ASSERT_NE(cfg->GetClassCpl(11).GetScript(), nullptr);
  EXPECT_EQ(cfg->GetClassCpl(11).GetScript()->GetCode(), "' old place");
  EXPECT_EQ(cfg->GetClassCpl(12).GetScript(), nullptr);
  EXPECT_EQ(cfg->GetClassCpl(13).GetScript(), nullptr);
}

// A couple without a file of its own takes no other couple's file: the
// old, unescaped place of a%2Db -> c is the place of a-b -> c now.
TEST_F(ScriptFilesImport, ACoupleWithoutAFileOfItsOwnTakesNoOtherCouplesFile) {
  db.Execute("INSERT INTO ZEP_Script VALUES (201, 0, 'one', 3, 1, ''' one');"
             "INSERT INTO ZEP_ClassCouple VALUES (11, 1, 201, 'a-b', 'c', 1, 10, 10, '', '', 0, 0),"
             " (12, 1, NULL, 'a%2Db', 'c', 1, 10, 10, '', '', 0, 0)");
  const ZEPStatus exported = Load()->ExportScripts(base.string());
  EXPECT_TRUE(exported.IsOk()) << exported;
  WriteFile(base / "Mapping/DemoShop-DemoArchive/a%2Db-c.vbs", "' edited\n");
  for (const bool anew : {false, true}) {
    SCOPED_TRACE(anew ? "into an empty database" : "over the scripts");
    if (anew) {
      EXPECT_TRUE(Load()->DeleteScripts().IsOk());
    }
    const ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
    EXPECT_TRUE(s.IsOk()) << s;
    const std::unique_ptr<Cfg> cfg = Load();
    ASSERT_NE(cfg->GetClassCpl(11).GetScript(), nullptr);
    EXPECT_EQ(cfg->GetClassCpl(11).GetScript()->GetCode(), "' edited\r\n");
    EXPECT_EQ(cfg->GetClassCpl(12).GetScript(), nullptr);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script"), 1);
  }
}

// Two component types of one name share a directory of the tree: the export
// writes the first's, and the import reads it for neither, over their
// scripts or into an empty database.
TEST_F(ScriptFilesImport, TwoComponentTypesOfOneNameAreRefusedAndNothingIsWrittenForEither) {
  db.Execute("INSERT INTO ZEP_CompType VALUES (9, 'Erp', 'OleDB'), (10, 'Erp', 'OleDB');"
             "INSERT INTO ZEP_Script VALUES (251, 0, 'Connection', 5, 1, ''' connect 9'),"
             " (252, 0, 'Connection', 5, 1, ''' connect 10'), (253, 0, 'Cust', 1, 1, ''' cust 9'),"
             " (254, 0, 'Cust', 1, 1, ''' cust 10'), (255, 0, 'Post', 2, 1, ''' post 10');"
             "INSERT INTO ZEP_ScriptCompType VALUES (9, 251, 'ERP.SCRIPT_CONNECT'), (10, 252, 'ERP.SCRIPT_CONNECT'),"
             " (9, 253, 'CUST'), (10, 254, 'CUST'), (10, 255, 'Post')");
  const ZEPStatus exported = Load()->ExportScripts(base.string());
  EXPECT_TRUE(exported.Is(ServerMsg::TreePlaceTaken)) << exported;
  for (const char* file : {"Erp/Connection.vbs", "Erp/Classes/CUST.vbs", "Erp/Services/Post.vbs"}) {
    WriteFile(base / file, "' edited\n");
  }
  const auto texts = [&] {
    return servertest::QueryRows(db.Path(), "SELECT SCRIPTID, TEXT FROM ZEP_Script ORDER BY SCRIPTID");
  };
  const std::vector<std::string> before = texts();

  ZEPStatus s = Load()->ImportScripts(base.string(), true, false, ids.Get());
  EXPECT_TRUE(s.Is(ServerMsg::TreeDirShared)) << s;
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_NE(Text(s).find((base / "Erp").string()), std::string::npos) << s;
  EXPECT_EQ(texts(), before);

  EXPECT_TRUE(Load()->DeleteScripts().IsOk());
  s = Load()->ImportScripts(base.string(), true, false, ids.Get());
  EXPECT_TRUE(s.Is(ServerMsg::TreeDirShared)) << s;
  EXPECT_EQ(ids.asked, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script"), 0);
}

// Clashing names of every kind, the cases above and a random set from a
// fixed seed, exported and imported back, over the scripts and into an
// empty database: every text goes back to its own script. Only scripts
// whose owners share a place exactly (two types of one name, two couples of
// the same types and classes) stay as the database has them.
TEST_F(ScriptFilesImport, ClashingNamesRoundTripWithEveryTextAtItsOwnScript) {
  struct Type {
    int id;
    std::string name;
  };
  struct Couple {
    int id;
    int from, to;  // types
    std::string source, target;
    bool script;
  };
  std::vector<Type> types = {{101, "Erp"}, {102, "Erp"}, {103, "Global"}, {104, "%47lobal"}, {105, "Mapping"},
                             {106, "%4Dapping"}, {107, "a-b"}, {108, "a%2Db"}, {109, "My-Type"}};
  std::vector<Couple> couples = {{101, 1, 2, "a-b", "c", true},  {102, 1, 2, "a%2Db", "c", false},
                                 {103, 1, 2, "a", "b-c", true},  {104, 107, 2, "x", "y", true},
                                 {105, 108, 2, "x", "y", true},  {106, 101, 2, "x", "y", true},
                                 {107, 102, 2, "x", "y", true},  {108, 109, 107, "p", "q", true},
                                 {109, 1, 2, "A-b", "c", true}};
  std::vector<std::string> services = {"A__B", "A::B", "A_::B", "50%", "%5F", "::", "_", "a_b", "x"};
  // The random set: names of the characters that need escaping mixed with
  // plain ones. std::mt19937's sequence is fixed by the standard.
  std::mt19937 random(20260615u);
  const std::string alphabet = "aA-%_:2D5Fg";
  const auto name = [&] {
    std::string text;
    const std::size_t length = 1 + random() % 5;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int i = 0; i < 30; ++i) types.push_back({120 + i, name()});
  for (int i = 0; i < 40; ++i) {
    const int from = types[random() % types.size()].id;
    const int to = types[random() % types.size()].id;
    const std::string source = name();
    const std::string target = name();
    couples.push_back({120 + i, from, to, source, target, random() % 4 != 0});
  }
  while (services.size() < types.size()) services.push_back(name());

  // Every script's text names its id; a script's identity is its owner and
  // link: "type <id> <script type> <link name>" or "couple <id>".
  std::string sql;
  std::map<int, std::string> identity;  // script id -> identity
  std::set<std::string> sharedPlace;    // identities of scripts whose owners share a place exactly
  int next = 1000;
  const auto text = [](int prmId) { return "''' script " + std::to_string(prmId) + "' || char(13) || char(10)"; };
  const auto quoted = [](const std::string& prmText) { return "'" + prmText + "'"; };
  std::map<std::string, int> typeNames;
  for (const Type& t : types) ++typeNames[t.name];
  for (std::size_t i = 0; i < types.size(); ++i) {
    const Type& t = types[i];
    sql += "INSERT INTO ZEP_CompType VALUES (" + std::to_string(t.id) + ", " + quoted(t.name) + ", 'OleDB');";
    std::string upper = t.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
      SCRIPTTYPE type;
      std::string name, link;
    } scripts[] = {{SCRIPT_CONNECT, "Connection", upper + ".SCRIPT_CONNECT"},
                   {SCRIPT_CLASS, "Cls" + t.name, "CLS" + upper},
                   {SCRIPT_SERVICE, services[i], services[i]}};
    for (const auto& script : scripts) {
      const int id = next++;
      sql += "INSERT INTO ZEP_Script VALUES (" + std::to_string(id) + ", 0, " + quoted(script.name) + ", " +
             std::to_string(script.type) + ", 1, " + text(id) + ");";
      sql += "INSERT INTO ZEP_ScriptCompType VALUES (" + std::to_string(t.id) + ", " + std::to_string(id) + ", " +
             quoted(script.link) + ");";
      identity[id] = "type " + std::to_string(t.id) + " " + std::to_string(script.type) + " " + script.link;
      if (typeNames[t.name] > 1) sharedPlace.insert(identity[id]);
    }
  }
  const auto typeName = [&](int prmId) {
    if (prmId == 1) return std::string("DemoShop");
    if (prmId == 2) return std::string("DemoArchive");
    for (const Type& t : types)
      if (t.id == prmId) return t.name;
    return std::string("?");
  };
  std::map<std::string, int> places;
  const auto place = [&](const Couple& c) {
    return typeName(c.from) + "\n" + typeName(c.to) + "\n" + c.source + "\n" + c.target;
  };
  for (const Couple& c : couples) ++places[place(c)];
  for (const Couple& c : couples) {
    sql += "INSERT INTO ZEP_CompTypeCouple VALUES (" + std::to_string(c.id) + ", " + std::to_string(c.from) + ", " +
           std::to_string(c.to) + ");";
    std::string scriptId = "NULL";
    if (c.script) {
      const int id = next++;
      scriptId = std::to_string(id);
      sql += "INSERT INTO ZEP_Script VALUES (" + scriptId + ", 0, 'm" + scriptId + "', 3, 1, " + text(id) + ");";
      identity[id] = "couple " + std::to_string(c.id);
      if (places[place(c)] > 1) sharedPlace.insert(identity[id]);
    }
    sql += "INSERT INTO ZEP_ClassCouple VALUES (" + std::to_string(c.id) + ", " + std::to_string(c.id) + ", " +
           scriptId + ", " + quoted(c.source) + ", " + quoted(c.target) + ", 1, 10, 10, '', '', 0, 0);";
  }
  db.Execute(sql);
  ASSERT_EQ(Load()->GetGlobalScriptMapK().size(), identity.size());

  // Each script's identity and text, as the database holds them now.
  const auto scripts = [&] {
    std::map<std::string, std::string> result;
    for (const std::string& row : servertest::QueryRows(
             db.Path(), "SELECT 'type ' || l.COMPTYPEID || ' ' || s.SCRIPTTYPE || ' ' || l.NAME, s.TEXT "
                        "FROM ZEP_ScriptCompType l JOIN ZEP_Script s ON s.SCRIPTID = l.SCRIPTID "
                        "UNION ALL SELECT 'couple ' || c.CLASSCOUPLEID, s.TEXT "
                        "FROM ZEP_ClassCouple c JOIN ZEP_Script s ON s.SCRIPTID = c.SCRIPTID")) {
      const std::size_t bar = row.find('|');
      EXPECT_TRUE(result.emplace(row.substr(0, bar), row.substr(bar + 1)).second) << "two scripts at " << row;
    }
    return result;
  };

  (void)Load()->ExportScripts(base.string());  // refuses the places taken twice
  // What the export wrote, by script id.
  std::set<int> exported;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (!entry.is_regular_file()) continue;
    const std::string content = ReadFile(entry.path());
    ASSERT_EQ(content.rfind("' script ", 0), 0u) << entry.path();
    EXPECT_TRUE(exported.insert(std::stoi(content.substr(9))).second) << entry.path();
  }
  for (const bool anew : {false, true}) {
    SCOPED_TRACE(anew ? "into an empty database" : "over the scripts");
    if (anew) {
      EXPECT_TRUE(Load()->DeleteScripts().IsOk());
    } else {
      db.Execute("UPDATE ZEP_Script SET TEXT = 'stale'");
    }
    const ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
    EXPECT_FALSE(s.IsError()) << s;
    const std::map<std::string, std::string> now = scripts();
    for (const auto& [id, who] : identity) {
      SCOPED_TRACE(who);
      const auto found = now.find(who);
      if (sharedPlace.count(who) != 0 || exported.count(id) == 0) {
        // Left as the database has it, or not made anew.
        if (anew) {
          EXPECT_EQ(found, now.end());
        } else {
          ASSERT_NE(found, now.end());
          EXPECT_EQ(found->second, "stale");
        }
      } else {
        ASSERT_NE(found, now.end());
        EXPECT_EQ(found->second, "' script " + std::to_string(id) + "\r\n");
      }
    }
    for (const auto& entry : now) {
      EXPECT_TRUE(std::any_of(identity.begin(), identity.end(),
                              [&](const auto& prmKnown) { return prmKnown.second == entry.first; }))
          << "a script made where there was none: " << entry.first;
    }
  }
  EXPECT_GT(exported.size(), identity.size() / 2) << "the random set is mostly free of exact clashes";
}

// A FIFO, a link to a device and a link out of the tree are refused (and
// nothing is read from them); a link to a directory is not followed; a
// link inside the tree is read.
TEST_F(ScriptFilesImport, OnlyRegularFilesInsideTheTreeAreRead) {
  VerboseLevel verbose(ZEPFullVerbose);
  WriteFile(base / "Global/Sound.vbs", "' sound");
  WriteFile(base / "Outside/secret.txt", "' secret");
  const fs::path outside = fs::path(db.Dir().File("secret.vbs"));
  WriteFile(outside, "' secret");
  fs::create_directories(base / "Specific");
  fs::create_directories(base / "DemoShop");
  ASSERT_EQ(::mkfifo((base / "Global/Fifo.vbs").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((base / "DemoShop/Connection.vbs").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", base / "Specific/Zero.vbs");
  fs::create_symlink(outside, base / "Specific/Outside.vbs");
  fs::create_symlink("../Global/Sound.vbs", base / "Specific/Inside.vbs");
  fs::create_directory_symlink("/", base / "Root");
  const ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  const std::string text = Text(s);
  for (const char* refused : {"Global/Fifo.vbs", "DemoShop/Connection.vbs", "Specific/Zero.vbs", "Specific/Outside.vbs"}) {
    EXPECT_NE(text.find((base / refused).string() + " is not imported"), std::string::npos) << refused << ": " << text;
  }
  std::set<std::string> made;
  const std::unique_ptr<Cfg> cfg = Load();
  for (const auto& entry : cfg->GetGlobalScriptMapK()) made.insert(entry.second->GetName() + "=" + entry.second->GetCode());
  EXPECT_EQ(made, (std::set<std::string>{"Sound=' sound", "Inside=' sound"})) << text;
}

// A script that does not compile, or whose user exit takes the wrong number
// of arguments, is not stored: the database keeps its version, and the
// import names the file and what the check found. The sound file is stored.
TEST_F(ScriptFilesImport, AScriptThatFailsTheCheckKeepsTheDatabaseVersion) {
  db.Execute("INSERT INTO ZEP_Script VALUES (241, 0, 'Kept', 0, 1, ''' kept'), (242, 0, 'Arity', 0, 1, ''' arity')");
  WriteFile(base / "Specific/Kept.vbs", "' line 1\nIf\n");
  WriteFile(base / "Specific/Arity.vbs", "Function RunScript(a, b, c, d)\nEnd Function\n");
  WriteFile(base / "Global/Broken.vbs", "Sub\n");
  WriteFile(base / "Global/Fresh.vbs", "Sub Fresh()\nEnd Sub\n");
  const ZEPStatus s = Load()->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_EQ(s.GetSeverity(), ZEP::Warning);
  ASSERT_EQ(s.GetNbStatus(), 3u) << s;
  const std::string text = Text(s);
  for (unsigned i = 0; i < s.GetNbStatus(); ++i) EXPECT_EQ(s.Get(static_cast<int>(i)).GetVal(), ServerMsg::ScriptCheckFailed);
  for (const char* file : {"Specific/Kept.vbs", "Specific/Arity.vbs", "Global/Broken.vbs"}) {
    EXPECT_NE(text.find((base / file).string()), std::string::npos) << file << ": " << text;
  }
  EXPECT_NE(text.find("RunScript is declared with 4 parameters"), std::string::npos) << text;
  EXPECT_NE(text.find("Line:2"), std::string::npos) << "the line of the If: " << text;
  EXPECT_EQ(text.find("transfer is aborted"), std::string::npos) << text;
  const std::unique_ptr<Cfg> cfg = Load();
  EXPECT_EQ(cfg->GetGlobalScript(241).GetCode(), "' kept");
  EXPECT_EQ(cfg->GetGlobalScript(242).GetCode(), "' arity");
  std::set<std::string> names;
  for (const auto& entry : cfg->GetGlobalScriptMapK()) names.insert(entry.second->GetName());
  EXPECT_EQ(names, (std::set<std::string>{"Kept", "Arity", "Fresh"}));
}

// A file with a NUL byte is no script text: a UTF-16 file without its
// byte-order mark (a NUL in every other byte), a file of NULs, a stray NUL
// in a text. Each is refused as a script that fails the check, naming the
// file and the NUL's offset, even forced; the database keeps its version
// of the whole script, not a text cut at the NUL.
TEST_F(ScriptFilesImport, AFileWithANulByteIsRefusedAndKeepsTheDatabaseVersion) {
  const std::string script = "Function OnBeforeCopy(src, tgt, isNew)\n  OnBeforeCopy = 0\nEnd Function\n";
  std::string utf16;
  for (const char c : script) utf16 += std::string{c, '\0'};
  // In the order the import takes them: by name.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t offset;
  } files[] = {
      {"Nuls", std::string(64, '\0'), 0},
      {"Stray", "' before\n" + std::string(1, '\0') + "' after\n", 9},
      {"Utf16", utf16, 1},
  };
  db.Execute("INSERT INTO ZEP_Script VALUES (241, 0, 'Nuls', 0, 1, ''' kept'), (242, 0, 'Stray', 0, 1, ''' kept'), "
             "(243, 0, 'Utf16', 0, 1, ''' kept')");
  for (const auto& file : files) WriteFile(base / "Specific" / (std::string(file.name) + ".vbs"), file.bytes);
  const ZEPStatus s = Load()->ImportScripts(base.string(), true, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_EQ(s.GetNbStatus(), std::size(files)) << s;
  const std::unique_ptr<Cfg> cfg = Load();
  for (unsigned i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].name);
    const std::string path = (base / "Specific" / (std::string(files[i].name) + ".vbs")).string();
    const std::string text = i < s.GetNbStatus() ? Text(s.Get(static_cast<int>(i))) : std::string();
    EXPECT_TRUE(i < s.GetNbStatus() && s.Get(static_cast<int>(i)).GetVal() == ServerMsg::ScriptCheckFailed) << s;
    EXPECT_NE(text.find(path + " does not pass the script check"), std::string::npos) << text;
    EXPECT_NE(text.find("NUL byte at offset " + std::to_string(files[i].offset)), std::string::npos) << text;
    EXPECT_EQ(cfg->GetGlobalScript(static_cast<int>(241 + i)).GetCode(), "' kept");
  }
}

// A file that is not UTF-8 (saved in Latin-1, say) is refused even forced,
// naming the file, the offset of the first byte that begins no character
// and that byte; a file with a byte-order mark is refused for the mark,
// named with the encoding it marks (UTF-8, UTF-16 or UTF-32, either byte
// order), before it is compiled. Each keeps the database's version. A UTF-8
// file with an accented letter is stored as it is.
TEST_F(ScriptFilesImport, AFileThatIsNotUtf8IsRefusedAndKeepsTheDatabaseVersion) {
  // "x = 1\n" in units of prmWidth bytes, after prmMark.
  const auto encoded = [](const std::string& prmMark, std::size_t prmWidth, bool prmBigEndian) {
    std::string bytes = prmMark;
    for (const char c : std::string("x = 1\n")) {
      std::string unit(prmWidth, '\0');
      unit[prmBigEndian ? prmWidth - 1 : 0] = c;
      bytes += unit;
    }
    return bytes;
  };
  const struct {
    int id;
    const char* place;  // below the base directory
    std::string bytes;
    const char* refusal;  // empty: the file is stored
  } files[] = {
      {240, "Mapping/DemoShop-DemoArchive/ITEMS-ITEMS.vbs", "Const Name = \"Caf\xE9\"\n",
       "a byte that is not UTF-8 at offset 17 (0xE9)"},
      {241, "Specific/Stray.vbs", "' price \xFF list\nx = 1\n", "a byte that is not UTF-8 at offset 8 (0xFF)"},
      {242, "Specific/Truncated.vbs", "x = 1\n' euro \xE2\x82", "a byte that is not UTF-8 at offset 13 (0xE2)"},
      {243, "Specific/Marked.vbs", "\xEF\xBB\xBFx = 1\n", "a UTF-8 byte-order mark"},
      {244, "Specific/Accent.vbs", "Const Name = \"Caf\xC3\xA9\"\n", ""},
      {245, "Specific/Utf16le.vbs", encoded("\xFF\xFE", 2, false), "a UTF-16 LE byte-order mark (FF FE)"},
      {246, "Specific/Utf16be.vbs", encoded("\xFE\xFF", 2, true), "a UTF-16 BE byte-order mark (FE FF)"},
      {247, "Specific/Utf32le.vbs", encoded(std::string("\xFF\xFE\0\0", 4), 4, false),
       "a UTF-32 LE byte-order mark (FF FE 00 00)"},
      {248, "Specific/Utf32be.vbs", encoded(std::string("\0\0\xFE\xFF", 4), 4, true),
       "a UTF-32 BE byte-order mark (00 00 FE FF)"},
  };
  db.Execute("INSERT INTO ZEP_Script VALUES (240, 0, 'ITEMS-ITEMS :DemoShop-DemoArchive', 3, 1, ''' kept'), "
             "(241, 0, 'Stray', 0, 1, ''' kept'), (242, 0, 'Truncated', 0, 1, ''' kept'), "
             "(243, 0, 'Marked', 0, 1, ''' kept'), (244, 0, 'Accent', 0, 1, ''' kept'), "
             "(245, 0, 'Utf16le', 0, 1, ''' kept'), (246, 0, 'Utf16be', 0, 1, ''' kept'), "
             "(247, 0, 'Utf32le', 0, 1, ''' kept'), (248, 0, 'Utf32be', 0, 1, ''' kept');"
             "UPDATE ZEP_ClassCouple SET SCRIPTID = 240 WHERE CLASSCOUPLEID = 1");
  for (const auto& file : files) WriteFile(base / file.place, file.bytes);
  const ZEPStatus s = Load()->ImportScripts(base.string(), true, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  const std::unique_ptr<Cfg> cfg = Load();
  unsigned refused = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.place);
    const std::string path = (base / file.place).string();
    const std::string code = cfg->GetGlobalScript(file.id).GetCode();
    if (*file.refusal == '\0') {
      EXPECT_EQ(code, Cfg::ConvertLFtoCRLF(file.bytes));
      EXPECT_EQ(Text(s).find(path), std::string::npos) << s;
      continue;
    }
    ++refused;
    EXPECT_EQ(code, "' kept");
    // The statuses that name this file: one, Warning 5260.
    std::string text;
    for (unsigned i = 0; i < s.GetNbStatus(); ++i) {
      const std::string one = Text(s.Get(static_cast<int>(i)));
      if (one.find(path + " ") == std::string::npos) continue;
      EXPECT_EQ(s.Get(static_cast<int>(i)).GetVal(), ServerMsg::ScriptCheckFailed) << one;
      text += one;
    }
    EXPECT_NE(text.find(path + " does not pass the script check"), std::string::npos) << s;
    EXPECT_NE(text.find(file.refusal), std::string::npos) << text;
    EXPECT_EQ(text.find("Invalid character"), std::string::npos) << "refused before it is compiled: " << text;
    EXPECT_EQ(text.find("NUL byte"), std::string::npos) << "the mark is named, not a byte after it: " << text;
  }
  EXPECT_EQ(s.GetNbStatus(), refused) << s;
}

// An empty file (a save cut short, a file truncated by mistake) is refused
// even forced, naming the file: the stored script, and the exits it holds,
// stay. A script meant to do nothing holds a comment, and is stored. The
// empty file of a script stored empty (as the export writes it) loses
// nothing and is taken.
TEST_F(ScriptFilesImport, AnEmptyFileIsRefusedAndKeepsTheDatabaseVersion) {
  db.Execute("INSERT INTO ZEP_Script VALUES (240, 0, 'ITEMS-ITEMS :DemoShop-DemoArchive', 3, 1, "
             "'Function OnBeforeCopy(src, tgt, isNew)' || char(13) || char(10) || 'End Function'), "
             "(241, 0, 'Quiet', 0, 1, ''' old'), (242, 0, 'Blank', 0, 1, '');"
             "UPDATE ZEP_ClassCouple SET SCRIPTID = 240 WHERE CLASSCOUPLEID = 1");
  const fs::path empty = base / "Mapping/DemoShop-DemoArchive/ITEMS-ITEMS.vbs";
  WriteFile(empty, "");
  WriteFile(base / "Specific/Quiet.vbs", "' nothing to do\n");
  WriteFile(base / "Specific/Blank.vbs", "");
  const ZEPStatus s = Load()->ImportScripts(base.string(), true, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  ASSERT_EQ(s.GetNbStatus(), 1u) << s;
  EXPECT_EQ(s.Get(0).GetVal(), ServerMsg::ScriptCheckFailed) << s;
  EXPECT_NE(Text(s).find(empty.string() + " does not pass the script check and is not imported; the configuration "
                                          "database keeps its version: the file is empty"),
            std::string::npos)
      << s;
  const std::unique_ptr<Cfg> cfg = Load();
  EXPECT_EQ(cfg->GetGlobalScript(240).GetCode(), "Function OnBeforeCopy(src, tgt, isNew)\r\nEnd Function");
  EXPECT_EQ(cfg->GetGlobalScript(241).GetCode(), "' nothing to do\r\n");
  EXPECT_EQ(cfg->GetGlobalScript(242).GetCode(), "");
}

// A script that does not compile is named as a run names it: by the module
// it runs in and by its file, in each place of the tree.
TEST_F(ScriptFilesImport, AScriptThatDoesNotCompileIsNamedByItsModuleAndFile) {
  const struct {
    const char* place;  // below the base directory
    const char* module;
  } files[] = {
      {"Global/Helpers.vbs", "Global"},
      {"Specific/Nightly.vbs", "ZEPInternalSpecificNightly"},
      {"DemoShop/Connection.vbs", "DemoShop.Connection"},
      {"DemoShop/Services/Orders__Post.vbs", "DemoShop.Orders::Post"},
      {"DemoShop/Classes/customer.vbs", "DemoShop.customer"},
      {"Mapping/DemoShop-DemoArchive/ITEMS-ITEMS.vbs", "DemoShop.ITEMS-DemoArchive.ITEMS"},
  };
  for (const auto& file : files) WriteFile(base / file.place, "' line 1\nIf\n");
  const ZEPStatus s = Load()->ImportScripts(base.string(), true, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  ASSERT_EQ(s.GetNbStatus(), std::size(files)) << s;
  for (const auto& file : files) {
    SCOPED_TRACE(file.place);
    const std::string path = (base / file.place).string();
    std::string text;
    for (unsigned i = 0; i < s.GetNbStatus(); ++i) {
      const std::string one = Text(s.Get(static_cast<int>(i)));
      if (one.find(path + " does not pass the script check") != std::string::npos) text += one;
    }
    EXPECT_NE(text.find(" module " + std::string(file.module) + "; from file " + path + "; "), std::string::npos)
        << text;
    EXPECT_NE(text.find("Line:2"), std::string::npos) << text;
  }
  EXPECT_EQ(Load()->GetGlobalScriptMapK().size(), 0u) << "a script that does not compile was stored";
}

TEST_F(ScriptFilesImport, EachPlaceOfTheTreeMakesItsScriptAndLink) {
  WriteTree();
  VerboseLevel verbose(ZEPFullVerbose);
  std::unique_ptr<Cfg> cfg = Load();
  const ZEPStatus s = cfg->ImportScripts(base.string(), false, false, ids.Get());
  // The stray file is reported at verbose level 2 only, as a warning.
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_TRUE(s.Is(ServerMsg::ScriptFileNotTaken)) << s;
  EXPECT_EQ(ids.calls, 1);
  EXPECT_EQ(ids.asked, 7);

  // The model holds the new scripts at once; a fresh load finds them linked.
  EXPECT_EQ(cfg->GetGlobalScript(47).GetName(), "ITEMS-ITEMS :DemoShop-DemoArchive");
  cfg = Load();
  const struct {
    int id;
    const char* name;
    SCRIPTTYPE type;
    const char* text;
  } expected[] = {
      {41, "Helpers", SCRIPT_GLOBAL, "' g1\r\ng2 = 2\r\n"},
      {42, "UPPER", SCRIPT_SCRIPT, "' upper"},
      {43, "nightly", SCRIPT_SCRIPT, "' n\r\n"},
      {44, "Connection", SCRIPT_CONNECT, "' connect"},
      {45, "Orders::Post", SCRIPT_SERVICE, "' post"},
      {46, "customer", SCRIPT_CLASS, "' customer"},
      {47, "ITEMS-ITEMS :DemoShop-DemoArchive", SCRIPT_MAPPING, "' map\r\n"},
  };
  ASSERT_EQ(cfg->GetGlobalScriptMapK().size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const GlobalScript& script = cfg->GetGlobalScript(e.id);
    EXPECT_EQ(script.GetName(), e.name);
    EXPECT_EQ(script.GetType(), e.type);
    EXPECT_EQ(script.GetCode(), e.text);
    EXPECT_TRUE(script.ExternalyDefined());
  }
  const CompType& shop = cfg->GetCompType(1);
  ASSERT_NE(shop.GetConnectionScriptP(), nullptr);
  EXPECT_EQ(shop.GetConnectionScriptP()->GetId(), 44);
  ASSERT_EQ(shop.GetServiceScriptList().size(), 1u);
  EXPECT_EQ(shop.GetServiceScriptList().begin()->first, "Orders::Post");
  ASSERT_EQ(shop.GetClassScriptList().size(), 1u);
  EXPECT_EQ(shop.GetClassScriptList().begin()->first, "CUSTOMER");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_ScriptCompType WHERE NAME = 'DEMOSHOP.SCRIPT_CONNECT' AND SCRIPTID = 44"),
            1);
  ASSERT_NE(cfg->GetClassCpl(1).GetScript(), nullptr);
  EXPECT_EQ(cfg->GetClassCpl(1).GetScript()->GetId(), 47);
  EXPECT_EQ(cfg->GetClassCpl(2).GetScript(), nullptr);

  // The same tree again: every file finds its script; no id is reserved.
  WriteFile(base / "DemoShop/Classes/customer.vbs", "' customer 2\n");
  const ZEPStatus again = cfg->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_FALSE(again.IsError()) << again;
  EXPECT_EQ(ids.calls, 1);
  cfg = Load();
  EXPECT_EQ(cfg->GetGlobalScriptMapK().size(), std::size(expected));
  EXPECT_EQ(cfg->GetGlobalScript(46).GetCode(), "' customer 2\r\n");
}

TEST_F(ScriptFilesImport, ScriptsEditedInTheDatabaseAreLeftUnlessForced) {
  WriteTree();
  std::unique_ptr<Cfg> cfg = Load();
  ZEPStatus s = cfg->ImportScripts(base.string(), false, true, ids.Get());  // DATABASEEDIT
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script WHERE TEXTREADONLY <> 0"), 0);

  WriteFile(base / "Global/Helpers.vbs", "' changed");
  cfg = Load();
  s = cfg->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_TRUE(s.Is(ServerMsg::ScriptEditedInDb)) << s;
  EXPECT_EQ(ids.calls, 1);
  EXPECT_EQ(Load()->GetGlobalScript(41).GetCode(), "' g1\r\ng2 = 2\r\n") << "left as it was";

  cfg = Load();
  s = cfg->ImportScripts(base.string(), true, false, ids.Get());  // FORCE
  EXPECT_TRUE(s.IsOk()) << s;
  EXPECT_EQ(Load()->GetGlobalScript(41).GetCode(), "' changed");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script WHERE TEXTREADONLY = 0"), 0);
}

TEST_F(ScriptFilesImport, AFileWhoseRowsFailIsRolledBackAndTheOthersAreImported) {
  WriteTree();
  Direct()->Execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON ZEP_ScriptCompType WHEN NEW.NAME = 'CUSTOMER' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  std::unique_ptr<Cfg> cfg = Load();
  const ZEPStatus s = cfg->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_TRUE(s.IsError()) << s;
  cfg = Load();
  EXPECT_EQ(cfg->GetGlobalScriptMapK().size(), 6u);
  GlobalScriptSP none;
  EXPECT_FALSE(cfg->FindGlobalScript(46, none)) << "its script row went with its link";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script WHERE NAME = 'customer'"), 0);
}

TEST_F(ScriptFilesImport, WithoutBaseOrIdsNothingIsWritten) {
  std::unique_ptr<Cfg> cfg = Load();
  ZEPStatus s = cfg->ImportScripts((base / "missing").string(), false, false, ids.Get());
  EXPECT_TRUE(s.IsFatal());
  EXPECT_EQ(s.GetVal(), -1);
  EXPECT_NE(std::string(s.GetMsg()).find("missing"), std::string::npos) << s;

  // Ids that cannot be reserved: the new files are left, the rest goes on.
  WriteTree();
  const IdReserver failing = [](ZEPConnection*, const std::string&, long, long&) {
    return ZEPErrorStr(__FILE__, __LINE__, "no ids today");
  };
  s = cfg->ImportScripts(base.string(), false, false, failing);
  EXPECT_TRUE(s.Is(ServerMsg::NoScriptIds)) << s;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script"), 0);
}

TEST_F(ScriptFilesImport, ANameThatCouldLeaveTheTreeIsRefusedAndNothingIsReadOutside) {
  db.Execute(
      "INSERT INTO ZEP_CompType VALUES (9, '..', 'OleDB');"
      "INSERT INTO ZEP_CompTypeCouple VALUES (9, 1, 1);"
      "INSERT INTO ZEP_ClassCouple VALUES (9, 9, NULL, '../../x', 'y', 1, 10, 10, '', '', 0, 0)");
  // Files where those names would lead: beside the tree, not in it.
  fs::create_directories(base);
  WriteFile(base / ".." / "Connection.vbs", "outside");
  WriteFile(base / ".." / "Services" / "S.vbs", "outside");
  WriteFile(base / "Mapping/DemoShop-DemoShop/../../x-y.vbs", "outside");
  std::unique_ptr<Cfg> cfg = Load();
  const ZEPStatus s = cfg->ImportScripts(base.string(), false, false, ids.Get());
  EXPECT_TRUE(s.Is(ServerMsg::UnsafeTreeName)) << s;
  EXPECT_EQ(ids.calls, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script"), 0);
}

TEST_F(ScriptFilesImport, DeleteLeavesNoScriptRowsAndEveryScriptIdNull) {
  WriteTree();
  std::unique_ptr<Cfg> cfg = Load();
  ASSERT_FALSE(cfg->ImportScripts(base.string(), false, false, ids.Get()).IsError());
  db.Execute("UPDATE ZEP_ClassCouple SET SCRIPTID = 46 WHERE CLASSCOUPLEID = 2");
  ASSERT_EQ(Count("SELECT COUNT(*) FROM ZEP_ClassCouple WHERE SCRIPTID IS NOT NULL"), 2);

  const ZEPStatus s = Load()->DeleteScripts();
  EXPECT_TRUE(s.IsOk()) << s;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_ScriptCompType"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_ClassCouple WHERE SCRIPTID IS NOT NULL"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_ClassCouple"), 2);
  EXPECT_TRUE(fs::exists(base / "Global/Helpers.vbs")) << "no file is deleted";
}

TEST_F(ScriptFilesImport, ARowThatCannotBeDeletedIsReportedAndTheOthersGo) {
  WriteTree();
  std::unique_ptr<Cfg> cfg = Load();
  ASSERT_FALSE(cfg->ImportScripts(base.string(), false, false, ids.Get()).IsError());
  Direct()->Execute(
      "CREATE TRIGGER keep BEFORE DELETE ON ZEP_Script WHEN OLD.SCRIPTID = 42 "
      "BEGIN SELECT RAISE(ABORT, 'kept by the test'); END");
  const ZEPStatus s = Load()->DeleteScripts();
  EXPECT_TRUE(s.IsError()) << s;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_Script"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZEP_ScriptCompType"), 0);
}

TEST_F(ScriptFilesImport, AFailedRowDeleteAndAFailedCommitBothShow) {
  WriteTree();
  std::unique_ptr<Cfg> cfg = Load();
  ASSERT_FALSE(cfg->ImportScripts(base.string(), false, false, ids.Get()).IsError());
  // The database drops the transaction at the first script row's delete:
  // that delete fails, and so does the commit.
  bool failed = false;
  ado::testing::SetStatementHook([&](const std::string& prmSql) {
    if (failed || prmSql.rfind("delete [ZEP_Script] ", 0) != 0) {
      return std::string();
    }
    failed = true;
    return std::string("40001");
  });
  const ZEPStatus s = Load()->DeleteScripts();
  ado::testing::SetStatementHook(nullptr);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(s.IsError()) << s;
  std::ostringstream text;
  text << s;
  EXPECT_NE(text.str().find("delete [ZEP_Script] where [SCRIPTID] = 41"), std::string::npos) << s;
  EXPECT_NE(text.str().find("nothing of it was committed"), std::string::npos) << s;
}

}  // namespace
