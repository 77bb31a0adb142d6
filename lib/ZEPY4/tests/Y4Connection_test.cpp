// Connections: where the VRX libraries are found, which are loaded, the
// company number, commits over every manager and the services.
#include "Y4Connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Y4Adapter.h"
#include "Y4ModelSupport.h"
#include "Y4Platform.h"
#include "ZEPAdapter.h"
#include "ZEPObjectsStatus.h"

namespace {

using y4test::ModelAdapter;

// Tests connections in two ways. The Installation class is a fake Y4Platform that answers
// environment variables, one registry value, file existence, directory listings and text files
// from its maps. It records and refuses every library the connection asks to load, so those
// connections never become valid and all their statuses end up in the adapter's error slot. Open
// installs the fake, clears the slot with ZEPAdapter::gGetError(true), builds a connection and
// reads back its directory, slot members and validity. It closes the connection before restoring
// the previous platform. Members flattens a composite status into its members. The
// Y4ConnectionEngine tests instead run against y4test::SalesInstallation's real engine and store,
// and inject faults through y4test::Admin.
std::vector<ZEPStatus> Members(const ZEPStatus& prmStatus) {
  std::vector<ZEPStatus> members;
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) members.push_back(prmStatus.Get(static_cast<int>(i)));
  return members;
}

// An installation described by the test: variables, one registry value,
// the paths that exist, the entries of directories, and the libraries the
// connection asks for (their definitions are refused).
class Installation : public Y4Platform {
 public:
  // An unset name returns false, so the connection treats the variable as absent.
  bool GetEnvironment(const std::string& prmName, std::string& prmValue) const override {
    auto it = environment.find(prmName);
    if (it == environment.end()) return false;
    prmValue = it->second;
    return true;
  }
  bool ReadRegistryString(registry::Root, const std::string& prmPath, const std::string& prmName,
                          std::string& prmValue) const override {
    // Only the unnamed value of the VRX Pack key is served. An empty registry field means no
    // value.
    if (prmPath != "Software\\Zolta\\Enterprise VRX Pack" || !prmName.empty() || registry.empty()) return false;
    prmValue = registry;
    return true;
  }
  bool FindFile(const std::string& prmPath) const override { return existing.count(prmPath) > 0; }
  bool ListDirectory(const std::string& prmPath, std::vector<std::string>& prmNames, int& prmError) const override {
    auto it = directories.find(prmPath);
    if (it == directories.end()) {
      prmError = ENOENT;
      return false;
    }
    prmNames = it->second;
    return true;
  }
  // A fixed module path makes the last fallback directory its folder plus "/vrx", which gives
  // "/opt/zep/bin/vrx".
  std::string ModulePath() const override { return "/opt/zep/bin/libZEPY4-2.0-mt.so"; }
  bool ReadTextFile(const std::string& prmPath, std::string& prmText, std::string& prmError) const override {
    auto it = files.find(prmPath);
    if (it == files.end()) {
      prmError = "no such file";
      return false;
    }
    prmText = it->second;
    return true;
  }
  // Every library the connection asks for is recorded in asked and refused. This is why the
  // connection stays invalid in every case that uses this class.
  bool ReadDefinitions(const std::string& prmLibrary, std::vector<std::string>&, std::string& prmError) const override {
    asked.push_back(prmLibrary);
    prmError = "not a library";
    return false;
  }

  std::map<std::string, std::string> environment;
  std::string registry;
  std::set<std::string> existing;
  std::map<std::string, std::vector<std::string>> directories;
  std::map<std::string, std::string> files;
  // This field is mutable because ReadDefinitions is a const override.
  mutable std::vector<std::string> asked;
};

// Makes a connection on the installation; answers its directory and what
// the slot holds.
struct Opened {
  std::string directory;
  std::vector<ZEPStatus> slot;
  bool valid;
};
// The order matters here. The fake must be installed before the connection is built, because the
// search runs in the constructor. The slot must be read before Close, so that statuses from
// closing do not mix in. The previous platform must be restored so that later tests see the real
// one.
Opened Open(const Installation& prmInstallation) {
  const Y4Platform* before = Y4Platform::Set(&prmInstallation);
  ZEPAdapter::gGetError(true);
  MVSmartPtr<ModelAdapter> adapter(new ModelAdapter());
  MVSmartPtr<Y4Connection> connection(new Y4Connection(*adapter, "c", ZEPCollection<ZEPProperty>()));
  Opened opened{connection->GetDirectory(), Members(ZEPAdapter::gGetError(true)), connection->IsValid()};
  connection->Close();
  Y4Platform::Set(before);
  return opened;
}

// The search order is ZEPVRXS, then the registry, then the plug-in folder. If "/reg/Enterprise VRX
// Pack" exists, only its "com" subfolder counts. In the fourth case "/reg/com" exists but is
// skipped, with a warning, because the pack folder has no com. Without the pack folder, "/reg/com"
// is used directly.
TEST(Y4Connection, TheVrxDirectoryIsSearchedInOrder) {
  const struct {
    const char* name;
    std::string variable;  // "" unset
    std::string registry;
    std::set<std::string> existing;
    std::string directory;
    std::vector<std::string> warnings;  // texts, then the Fatal 3009
    const char* searched;               // the Description of "No VRX directory found."
  } cases[] = {
      {"a valid ZEPVRXS wins", "/env", "/reg", {"/env", "/reg/com", "/opt/zep/bin/vrx"}, "/env", {}, nullptr},
      {"an invalid ZEPVRXS, then the registry's pack folder", "/nowhere", "/reg",
       {"/reg/Enterprise VRX Pack", "/reg/Enterprise VRX Pack/com"}, "/reg/Enterprise VRX Pack/com",
       {"Invalid value for the ZEPVRXS environment variable."}, nullptr},
      {"the registry without the pack folder", "", "/reg", {"/reg/com"}, "/reg/com", {}, nullptr},
      {"a pack folder without com, then the plug-in's folder", "", "/reg",
       {"/reg/Enterprise VRX Pack", "/reg/com", "/opt/zep/bin/vrx"}, "/opt/zep/bin/vrx",
       {"Invalid value in the registry for the Enterprise VRX Pack."}, nullptr},
      {"nothing", "", "", {}, "", {"No VRX directory found."},
       "the environment variable ZEPVRXS is not set, the registry names no Enterprise VRX Pack and the plug-in's "
       "folder has no \"/opt/zep/bin/vrx\""},
      {"nothing where each place points", "/nowhere", "/reg", {}, "",
       {"Invalid value for the ZEPVRXS environment variable.",
        "Invalid value in the registry for the Enterprise VRX Pack.", "No VRX directory found."},
       "the environment variable ZEPVRXS names \"/nowhere\", which does not exist, the registry's Enterprise VRX "
       "Pack \"/reg/com\" does not exist and the plug-in's folder has no \"/opt/zep/bin/vrx\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    if (!c.variable.empty()) installation.environment["ZEPVRXS"] = c.variable;
    installation.registry = c.registry;
    installation.existing = c.existing;
    // The chosen directory gets an empty listing, so every case ends with the Fatal 3009 "No VRXs
    // were found". When nothing was found, the listing is registered under "".
    installation.directories[c.directory] = {};
    const Opened opened = Open(installation);
    EXPECT_EQ(opened.directory, c.directory);
    EXPECT_FALSE(opened.valid);
    // The slot holds one member per expected warning, plus the final 3009.
    ASSERT_EQ(opened.slot.size(), c.warnings.size() + 1);
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_EQ(opened.slot[i].GetMsg(), c.warnings[i]);
      // When no directory is found, the last warning is itself Fatal and carries a Description of
      // each place searched and a Hint instead of a Path.
      const bool none = c.directory.empty() && i + 1 == c.warnings.size();
      EXPECT_EQ(opened.slot[i].GetSeverity(), none ? ZEP::Fatal : ZEP::Warning);
      if (!none) {
        EXPECT_FALSE(opened.slot[i].GetContext("Path").AsString().empty());
      } else {
        EXPECT_EQ(opened.slot[i].GetContext("Description").AsString(), c.searched);
        EXPECT_EQ(opened.slot[i].GetContext("Hint").AsString(), "Did you install the Enterprise VRX Pack?");
      }
    }
    const ZEPStatus& last = opened.slot.back();
    EXPECT_EQ(last.GetVal(), 3009);
    EXPECT_EQ(last.GetSeverity(), ZEP::Fatal);
    EXPECT_EQ(std::string(last.GetMsg()), "No VRXs were found in directory \"" + c.directory + "\".");
  }
}

// Without vrx.lst, every entry ending in .vrx in any case is loaded, sorted by byte value so
// "A.VRX" comes before "a.vrx". With a list, its lines are loaded in order, trimmed, with '#'
// lines and blank lines skipped. In the third case "../x.vrx" and "a/b.vrx" are each refused with
// the list's own path, "gone.vrx" is refused with its path, and only a.vrx is asked for.
TEST(Y4Connection, TheListFileChoosesTheLibraries) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
    const char* list;  // null: no vrx.lst
    std::vector<std::string> asked;
    std::vector<std::string> refused;  // the Path of each refusal
  } cases[] = {
      {"every bundle, in byte order, any case of the extension",
       {"b.vrx", "a.vrx", "notes.txt", "A.VRX", "x.dll"}, nullptr, {"/v/A.VRX", "/v/a.vrx", "/v/b.vrx"}, {}},
      {"the list's order, comments and blank lines skipped",
       {"a.vrx", "b.vrx", "c.vrx", "vrx.lst"}, "# first b\nb.vrx\n\n  a.vrx  \n", {"/v/b.vrx", "/v/a.vrx"}, {}},
      {"a missing entry and entries that leave the directory",
       {"a.vrx", "vrx.lst"}, "../x.vrx\na/b.vrx\ngone.vrx\na.vrx\n", {"/v/a.vrx"},
       {"/v/vrx.lst", "/v/vrx.lst", "/v/gone.vrx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    installation.environment["ZEPVRXS"] = "/v";
    installation.existing = {"/v"};
    for (const std::string& e : c.entries) installation.existing.insert("/v/" + e);
    installation.directories["/v"] = c.entries;
    if (c.list) installation.files["/v/vrx.lst"] = c.list;
    const Opened opened = Open(installation);
    EXPECT_EQ(installation.asked, c.asked);
    std::vector<std::string> refused;
    // Error 3009 statuses whose message mentions definitions come from the refused loads and are
    // left out. What remains are the refusals of list entries.
    for (const ZEPStatus& s : opened.slot)
      if (s.GetVal() == 3009 && s.GetSeverity() == ZEP::Error &&
          std::string(s.GetMsg()).find("definitions") == std::string::npos)
        refused.push_back(s.GetContext("Path").AsString());
    EXPECT_EQ(refused, c.refused);
  }
}

// This is an empty subclass, so these tests get their own fixture name while sharing
// SalesInstallation's setup.
class Y4ConnectionEngine : public y4test::SalesInstallation {};

// Against the real engine the connection opens valid. It reads company 100 from the bus component
// and has a default timeout of -1. It lists exactly one service.
TEST_F(Y4ConnectionEngine, OpensWithTheLibrariesAndTheCompany) {
  Y4Connection& connection = *Open();
  EXPECT_TRUE(connection.IsValid()) << ZEPAdapter::gGetError(true);
  EXPECT_EQ(connection.GetCompanyNumber().AsInteger(), 100);
  EXPECT_EQ(connection.GetTimeout(), -1);
  ASSERT_NE(connection.GetManager("sales"), nullptr);
  EXPECT_NE(connection.GetClassP("sales.Customer", false), nullptr);
  EXPECT_EQ(connection.GetClassP("Nothing", true), nullptr);
  mvvector<std::string> services;
  EXPECT_TRUE(connection.vListService(services).IsOk());
  EXPECT_EQ(std::vector<std::string>(services.begin(), services.end()), std::vector<std::string>{"Sales::RecalcOrder"});
  connection.Close();
}

// Service names are "Manager::Operation", matched without regard to case. An empty or unknown
// manager, an empty operation, or an operation that is not a service all answer 3033. async starts
// as true, so its expected false shows that the call wrote it.
TEST_F(Y4ConnectionEngine, ServicesAreNamedManagerAndOperation) {
  Y4Connection& connection = *Open();
  const struct {
    const char* name;
    bool found;
  } cases[] = {{"Sales::RecalcOrder", true}, {"sales::recalcorder", true}, {"x", false}, {"::RecalcOrder", false},
               {"Bad::RecalcOrder", false}, {"Sales::CustomerList", false}, {"Sales::", false}, {"", false}};
  for (const auto& c : cases) {
    // async starts true so that the later check that it is false proves the call set it.
    bool async = true;
    ZEPCollection<ZEPParameter> parameters;
    const ZEPStatus status = connection.vGetServiceInfo(c.name, async, parameters);
    EXPECT_EQ(connection.GetService(c.name) != nullptr, c.found) << c.name;
    if (c.found) {
      EXPECT_TRUE(status.IsOk()) << c.name;
      EXPECT_FALSE(async);
      EXPECT_EQ(parameters.size(), 3u);
    } else {
      EXPECT_EQ(status.GetVal(), 3033) << c.name;
    }
  }
  connection.Close();
}

// For a component that is down and for an unknown host alike, the slot holds exactly one 3034 with
// the host and a hint.
TEST_F(Y4ConnectionEngine, AnUnreachableBusComponentOpensNothing) {
  for (const char* host : {"cn=DOWN,ou=bus", "cn=NOWHERE,ou=bus"}) {
    SCOPED_TRACE(host);
    ZEPAdapter::gGetError(true);
    Y4Connection& connection = *Open(host);
    EXPECT_FALSE(connection.IsValid());
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    ASSERT_EQ(slot.GetNbStatus(), 1u) << slot;
    EXPECT_EQ(slot.GetVal(), 3034);
    EXPECT_EQ(slot.GetContext("Host").AsString(), host);
    EXPECT_FALSE(slot.GetContext("Hint").AsString().empty());
    connection.Close();
  }
}

// The adapter's open of a connection whose libraries loaded (its classes
// registered) but whose bus component cannot be reached, at each call of
// the directory service that can fail: no connection, the component's own
// reason in the slot, and the classes and the connection gone with nothing
// freed twice.
TEST_F(Y4ConnectionEngine, AnOpenThatFailsAfterTheClassesLoadedAnswersNullWithTheReason) {
  {
    // This adds a running component with no company number. The block closes the stream so the
    // text is flushed before any open reads the file.
    std::ofstream config(sandbox_.File("erpsim.conf"), std::ios::app);
    config << "[cn=NOCOMP,ou=bus]\nrunning=yes\nstore=nocomp.db\n";
  }
  // The configuration path is kept so it can be set again after the case that unsets the variable.
  const std::string config = std::getenv(erpsim::kConfigEnvironmentVariable);
  MVSmartPtr<Y4Adapter> adapter(new Y4Adapter());
  ASSERT_TRUE(ZEPAdapter::gGetError(true).IsOk());
  const struct {
    const char* name;
    const char* host;
    bool configured;     // ERPSIM_CONFIG set
    const char* reason;  // in the Description
  } cases[] = {
      {"no configuration for the directory", "cn=ERP100,ou=bus", false, "ERPSIM_CONFIG"},
      {"an unknown host", "cn=NOWHERE,ou=bus", true, "Could not find the object with identifier \"cn=NOWHERE,ou=bus\""},
      {"a component that is down", "cn=DOWN,ou=bus", true, "Unable to establish a connection with receiver"},
      {"a component without a company", "cn=NOCOMP,ou=bus", true, "\"companynumber\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.configured) {
      ::setenv(erpsim::kConfigEnvironmentVariable, config.c_str(), 1);
    } else {
      ::unsetenv(erpsim::kConfigEnvironmentVariable);
    }
    // The connection properties are given in their "/Host:" text form.
    const std::string text = std::string("/Host:") + c.host;
    EXPECT_EQ(adapter->Open("erp", text.c_str()), nullptr);
    const std::vector<ZEPStatus> slot = Members(ZEPAdapter::gGetError(true));
    ASSERT_EQ(slot.size(), 1u);
    EXPECT_EQ(slot[0].GetVal(), 3034);
    EXPECT_EQ(slot[0].GetContext("Host").AsString(), c.host);
    EXPECT_NE(slot[0].GetContext("Description").AsString().find(c.reason), std::string::npos)
        << slot[0].GetContext("Description").AsString();
    // A failed open must leave no connection registered under the name.
    EXPECT_EQ(adapter->GetConnectionP("erp"), nullptr);
  }
  ::setenv(erpsim::kConfigEnvironmentVariable, config.c_str(), 1);
  // The adapter still opens a connection to a component that answers.
  ZEPConnection* open = adapter->Open("erp", "/Host:cn=ERP100,ou=bus");
  ASSERT_NE(open, nullptr) << ZEPAdapter::gGetError(true);
  EXPECT_NE(open->GetClassP("sales.Customer", false), nullptr);
  EXPECT_TRUE(open->Close().IsOk());
}

// A second library whose manager has the same name (another package, so
// that its classes have names of their own): both load and both commit.
TEST_F(Y4ConnectionEngine, TwoManagersOfOneNameBothCommit) {
  // The copy is named so that it sorts before the original bundle and is found first.
  const std::string second = directory_ + "/SALES.vrx";
  std::filesystem::copy(bundle_, second, std::filesystem::copy_options::recursive);
  const std::string definitions = second + "/rcdata/SALES.xml";
  std::string text;
  {
    std::ifstream in(definitions);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Each search restarts from the beginning; this ends because the replacement never contains the
  // searched text.
  for (std::size_t at; (at = text.find("com.zolta.vrx.sales\"")) != std::string::npos;)
    text.replace(at, std::strlen("com.zolta.vrx.sales\""), "com.zolta.vrx.other\"");
  // A temporary stream truncates the file, writes the edited definitions, and closes at the end of
  // the statement.
  std::ofstream(definitions, std::ios::trunc) << text;
  // Both admin steps must exit with 0 before the connection can load the copy.
  ASSERT_EQ(y4test::Admin("typelib " + second), 0);
  ASSERT_EQ(y4test::Admin("register " + second + " " + ENGINE_MODULE), 0);

  Y4Connection& connection = *Open();
  ASSERT_TRUE(connection.IsValid());
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  // The duplicate name gives exactly one warning. Path is the library found first and LaterPath
  // the other, and lookup by name answers the library in LaterPath.
  ASSERT_EQ(slot.GetNbStatus(), 1u) << slot;
  EXPECT_EQ(slot.GetSeverity(), ZEP::Warning);
  EXPECT_EQ(slot.GetContext("Path").AsString(), second);  // "SALES.vrx" sorts first
  EXPECT_EQ(slot.GetContext("LaterPath").AsString(), bundle_);
  EXPECT_EQ(connection.GetManager("Sales")->GetDllName(), bundle_);

  // A saved change through each library's classes, one commit.
  int n = 20;
  // Customers 20 and 21 of company 100 are read through the show operation. Both are wrapped as
  // stored objects, since false is passed where a fresh object gets true, then changed and saved.
  for (const char* name : {"sales.Customer", "other.Customer"}) {
    auto& cls = static_cast<Y4Class&>(*connection.GetClassP(name, false));
    Y4Operation& show = *cls.GetShowOperation();
    ZEPObject customer = cls.NewObject(
        show.Call({ZEPData(100L, ZEP::Integer), ZEPData(static_cast<long>(n), ZEP::Integer)}).Get(), false);
    ASSERT_TRUE(customer.SetData("CustName", ZEPData(std::string("Changed ") + name)).IsOk());
    ASSERT_TRUE(customer.Save().IsOk());
    ++n;
  }
  ZEPObjectsStatus outcomes;
  EXPECT_TRUE(connection.Commit(outcomes).IsOk());
  // Two changed rows show that one Commit reached both managers.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM CUST WHERE CNAM LIKE 'Changed %'"), 2);
  connection.Close();
}

// A transaction whose commit fails leaves the store as it was; its rollback
// releases the changes.
TEST_F(Y4ConnectionEngine, AFailedCommitKeepsTheStoreAndRollsBack) {
  Y4Connection& connection = *Open();
  ASSERT_TRUE(connection.IsValid());
  auto& customers = static_cast<Y4Class&>(*connection.GetClassP("sales.Customer", false));
  ASSERT_TRUE(connection.StartTransaction().IsOk());
  ZEPObject changed = customers.NewObject(
      customers.GetShowOperation()->Call({ZEPData(100L, ZEP::Integer), ZEPData(4L, ZEP::Integer)}).Get(), false);
  ASSERT_TRUE(changed.SetData("CustName", ZEPData("Batch")).IsOk());
  com::Ptr<IDispatch> fresh;
  ASSERT_EQ(fresh.CreateInstance("Sales.Customer"), S_OK);
  ZEPObject added = customers.NewObject(fresh.Get(), true);
  added.SetData("CustNo", ZEPData(900L, ZEP::Integer));
  ASSERT_TRUE(added.Save().IsOk());
  // The next "synchronize" of the store fails once with E_FAIL and "disk full".
  ASSERT_EQ(y4test::Admin("fault " + store_ + " synchronize \"\" 0x80004005 \"disk full\" 1"), 0);
  ZEPObjectsStatus outcomes;
  const ZEPStatus status = connection.CommitTransaction(outcomes);
  // The commit reports 3040, and neither the changed name nor the added customer 900 reaches the
  // table.
  EXPECT_EQ(status.GetVal(), 3040) << status;
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM CUST WHERE CNAM = 'Batch' OR CNUM = 900"), 0);
  // Whether a failed commit leaves its transaction current is not decided here; each rollback path
  // must succeed.
  if (connection.CurrentTransactionP()) {
    EXPECT_TRUE(connection.RollbackTransaction().IsOk());
  } else {
    EXPECT_TRUE(connection.Rollback().IsOk());
  }
  EXPECT_EQ(Calls("releaseAll").size(), 2u);  // the failed commit's, then the rollback's
  // After the release, the object reads the stored name again instead of "Batch".
  EXPECT_EQ(changed.GetData("CustName").AsString(), "Customer 4");  // released back to the stored value
  connection.Close();
}

// The connector's "close" fails as the connection closes: the close says so.
TEST_F(Y4ConnectionEngine, AFailedCloseIsTheStatusOfTheClose) {
  Y4Connection& connection = *Open();
  ASSERT_TRUE(connection.IsValid());
  auto& customers = static_cast<Y4Class&>(*connection.GetClassP("sales.Customer", false));
  // This call makes the connector open the store, so that Close has something to close.
  ASSERT_TRUE(customers.GetShowOperation()->Call({ZEPData(100L, ZEP::Integer), ZEPData(4L, ZEP::Integer)}));
  // The next "close" of the store fails once with E_FAIL and "cannot close".
  ASSERT_EQ(y4test::Admin("fault " + store_ + " close \"\" 0x80004005 \"cannot close\" 1"), 0);
  ZEPAdapter::gGetError(true);
  const ZEPStatus status = connection.Close();
  EXPECT_TRUE(status.IsError()) << status;
  EXPECT_EQ(status.GetContext("Description").AsString(), "cannot close") << status;
  // The close failure is returned to the caller and not left in the slot.
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
  // The connector's close is called only once; it is not retried.
  EXPECT_EQ(Calls("close").size(), 1u);
}

}  // namespace
