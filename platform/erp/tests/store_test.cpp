// The stores of the simulated ERP: the tables "erpsim-admin init" makes
// from a bundle's stored classes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/store.h"

namespace {

namespace fs = std::filesystem;
using comrt_testing::RegistrySandbox;

// "name type, ..." of a table's columns.
std::string Columns(sqlite3* db, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &st, nullptr) != SQLITE_OK) return "?";
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!out.empty()) out += ", ";
    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const unsigned char* type = sqlite3_column_text(st, 2);
    if (type && *type) out += std::string(" ") + reinterpret_cast<const char*>(type);
  }
  sqlite3_finalize(st);
  return out;
}

int Admin(const std::string& arguments, const std::string& err) {
  const int status = std::system((std::string(ERPSIM_ADMIN) + " " + arguments + " >/dev/null 2>" + err).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ErpEngineStore, InitMakesTheTablesOfTheStoredClassesForEveryComponent) {
  RegistrySandbox sandbox;
  const fs::path bundle = sandbox.Path() / "Sales.vrx";
  fs::copy(SALES_BUNDLE, bundle, fs::copy_options::recursive);
  const std::string config = sandbox.Write("conf/erpsim.conf",
                                           "[cn=A]\ncompany=1\nstore=../stores/a.db\n"
                                           "[cn=B]\nstore=b.db\n"
                                           "[cn=C]\ncompany=3\n");
  ASSERT_EQ(Admin("init " + config + " " + bundle.string(), sandbox.File("err.txt")), 0);
  ASSERT_TRUE(fs::exists(sandbox.Path() / "conf" / "b.db"));
  // Running it again keeps what is there.
  ASSERT_EQ(Admin("init " + config + " " + bundle.string(), sandbox.File("err.txt")), 0);

  std::string error;
  std::unique_ptr<erpsim::Store> store = erpsim::Store::Open((sandbox.Path() / "stores" / "a.db").string(), false, &error);
  ASSERT_TRUE(store) << error;
  sqlite3* db = store->Db();
  EXPECT_EQ(Columns(db, "CUST"), "_oid INTEGER, _company INTEGER, CNUM INTEGER, CNAM TEXT, SINC TEXT, ACTV INTEGER");
  EXPECT_EQ(Columns(db, "ADDR"), "_oid INTEGER, _parent INTEGER, _field TEXT, _pos INTEGER, STRT TEXT, ZIPC TEXT, TOWN TEXT");
  EXPECT_EQ(Columns(db, "ORDH"), "_oid INTEGER, _company INTEGER, ONUM INTEGER, CNUM INTEGER, ODAT INTEGER, STAT INTEGER");
  EXPECT_EQ(Columns(db, "ORDL"), "_oid INTEGER, _parent INTEGER, _field TEXT, _pos INTEGER, LNUM INTEGER, INUM TEXT, QNTY INTEGER, PRIC REAL");
  EXPECT_EQ(Columns(db, "ITEM"), "_oid INTEGER, _company INTEGER, INUM TEXT, INAM TEXT, PRIC REAL");
  EXPECT_EQ(Columns(db, "ITMB"), "");  // answers of DLL methods are not stored

  // The show key is unique per company.
  ASSERT_TRUE(store->Exec("INSERT INTO CUST (_company, CNUM) VALUES (1, 7), (2, 7)", &error)) << error;
  EXPECT_FALSE(store->Exec("INSERT INTO CUST (_company, CNUM) VALUES (1, 7)", &error));
  EXPECT_NE(error.find("UNIQUE"), std::string::npos) << error;

  // A store that is not there is not made by opening it.
  EXPECT_FALSE(erpsim::Store::Open(sandbox.File("none.db"), false, &error));
  EXPECT_NE(error.find("none.db does not exist"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(sandbox.File("none.db")));
}

std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A bad name is refused naming the document and the line that define it,
// the class and the field, and no store is made.
TEST(ErpEngineStore, InitRefusesNamesThatAreNoPlainNamesNamingTheirDefinition) {
  struct Case {
    const char* what;
    const char* document;  // rcdata/<document>.xml
    const char* text;
    const char* message;   // after "<bundle>/rcdata/<document>.xml: line "
  };
  const Case cases[] = {
      {"a column",
       "100",
       "<D>\n"
       "  <ElementDef Id=\"T\" Type=\"T1\" Model=\"Elements\"><Group><Element>F</Element></Group></ElementDef>\n"
       "\n"
       "  <ElementDef Id=\"F\" Type=\"F; DROP TABLE x\"/>\n"
       "</D>\n",
       "4: class T, field F: column \"F; DROP TABLE x\" is not a plain name"},
      {"a related column",
       "101",
       "<D>\n"
       "  <ElementDef Id=\"T\" Type=\"T1\" Model=\"Elements\">\n"
       "    <Group><Element>F</Element></Group>\n"
       "  </ElementDef>\n"
       "  <ElementDef Id=\"F\" Type=\"F\"\n"
       "              RelatedColumn=\"C\\&quot;\"/>\n"
       "</D>\n",
       "5: class T, field F: column \"C\\\"\" is not a plain name"},
      {"a table",
       "CLASSES",
       "<D>\n"
       "  <ElementDef Id=\"F\" Type=\"F\"/>\n"
       "  <ElementDef Id=\"T\" Type=\"T-1\" Model=\"Elements\"><Group><Element>F</Element></Group></ElementDef>\n"
       "</D>\n",
       "3: class T: its native name \"T-1\" is not a plain name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistrySandbox sandbox;
    const fs::path bundle = sandbox.Path() / "Bad.vrx";
    const std::string document = sandbox.Write("Bad.vrx/rcdata/" + std::string(c.document) + ".xml", c.text);
    sandbox.Write("Bad.vrx/backend.xml", "<Backend><Store Class=\"T\"/></Backend>");
    const std::string config = sandbox.Write("erpsim.conf", "[cn=A]\nstore=a.db\n");
    EXPECT_EQ(Admin("init " + config + " " + bundle.string(), sandbox.File("err.txt")), 1);
    EXPECT_NE(ReadText(sandbox.File("err.txt")).find(document + ": line " + c.message), std::string::npos)
        << ReadText(sandbox.File("err.txt"));
    EXPECT_FALSE(fs::exists(sandbox.File("a.db")));
  }
}

TEST(ErpEngineStore, InitRefusesAStoredClassTheDefinitionsLack) {
  RegistrySandbox sandbox;
  const fs::path bundle = sandbox.Path() / "Bad.vrx";
  sandbox.Write("Bad.vrx/rcdata/100.xml", "<D><ElementDef Id=\"T\" Type=\"T1\" Model=\"Elements\"/></D>");
  sandbox.Write("Bad.vrx/backend.xml", "<Backend><Store Class=\"Nobody\"/></Backend>");
  const std::string config = sandbox.Write("erpsim.conf", "[cn=A]\nstore=a.db\n");
  EXPECT_EQ(Admin("init " + config + " " + bundle.string(), sandbox.File("err.txt")), 1);
  EXPECT_NE(ReadText(sandbox.File("err.txt")).find("\"Nobody\""), std::string::npos);
  EXPECT_FALSE(fs::exists(sandbox.File("a.db")));
}

}  // namespace
