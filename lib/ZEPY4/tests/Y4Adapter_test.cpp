// Integration tests of the plug-in with the simulated ERP's connector, both
// installed in a registry file of the test's own: loading "Y4" by name, its
// connect properties, the installation check with each piece removed, the
// connect text, the default bus component, the exports, file versions and
// dates through the connector's converter.
#include "Y4Adapter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Y4ComUtil.h"
#include "Y4Connector.h"
#include "Y4Convert.h"
#include "Y4Platform.h"
#include "Y4Version.h"
#include "comrt/dispobject.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/connector.h"
#include "registry/Module.h"

namespace {

using comrt_testing::RegistrySandbox;
using registry::Root;

// SetUp writes this as the configuration's default backend, with company 200; the tests expect it
// as the default host.
const char* const kBackend = "cn=ERP200,ou=buscomponents,o=zolta";

// Registers the connector as an installation does: zepregsvr, in a process
// of its own, on the test's registry file. (In this process the plug-in's
// exports are global and would stand in for the connector's own.)
int RegisterConnector() {
  // Builds env VAR='<registry file>' '<zepregsvr>' '<module>', with each path single-quoted so
  // that blanks survive the shell.
  const std::string command = std::string("env ") + registry::EnvironmentVariable() + "='" +
                              registry::RegistryFile() + "' '" + ZEPREGSVR + "' '" + CONNECTOR_MODULE + "'";
  // SetUp and every restoring block require a status of 0.
  return std::system(command.c_str());
}

void DeleteTree(Root prmRoot, const std::string& prmPath) {
  registry::RegistryKey root;
  // An ASSERT in a void helper returns only from the helper; the failure is recorded and the
  // caller goes on.
  ASSERT_TRUE(registry::RegistryKey::Open(prmRoot, "", registry::Access::kWrite, &root).Ok());
  ASSERT_TRUE(root.DeleteTree(prmPath).Ok()) << prmPath;
}

std::vector<ZEPStatus> Members(const ZEPStatus& prmStatus) {
  std::vector<ZEPStatus> members;
  // The members are returned in order; Get takes an int index.
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) members.push_back(prmStatus.Get(static_cast<int>(i)));
  return members;
}

// A null value reads as "<null>", so it differs from an empty text.
std::string Text(const ZEPData& prmValue) { return prmValue.AsString("<null>"); }

class Y4AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    com::UseRegistryClasses();
    // SetUp runs before every test, so each test starts from a whole installation.
    ASSERT_EQ(RegisterConnector(), 0);
    // The text is bus.default.backend=<kBackend>, then a section named after that backend that
    // holds company=200.
    WriteConfig(std::string("bus.default.backend=") + kBackend + "\n[" + kBackend + "]\ncompany=200\n");
    ASSERT_TRUE(ZEPAdapter::gRegister("Y4", ZEPY4_PLUGIN));
    // The connector's canonical parent folder; the installation check reports the connector's file
    // under it.
    connectorDirectory = std::filesystem::path(std::filesystem::canonical(CONNECTOR_MODULE)).parent_path().string();
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override {
    adapterHold = nullptr;
    ZEPAdapter::gCloseAll("");
    ExitDateConverter();
    ZEPAdapter::gGetError(true);
    ::unsetenv(erpsim::kConfigEnvironmentVariable);
  }

  // Writes the file into the sandbox and points the connector at it; an overwrite flag of 1 lets
  // later calls replace earlier ones.
  void WriteConfig(const std::string& prmText) {
    ::setenv(erpsim::kConfigEnvironmentVariable, sandbox.Write("erpsim.conf", prmText).c_str(), 1);
  }
  // Points the system directory at a folder of the test's own.
  std::string UseSystemDirectory(const std::string& prmName) {
    const std::string dir = sandbox.File(prmName);
    std::filesystem::create_directories(dir);
    // The machine registry now names this folder as the system directory; each block below
    // re-registers the connector afterwards.
    RegistrySandbox::SetValue(Root::kLocalMachine, erpsim::kPlatformKey, dir, erpsim::kSystemDirectoryValue);
    return dir;
  }
  Y4Adapter* Load() {
    ZEPAdapter* adapter = ZEPAdapter::gGetInstance("Y4");
    // A failed load prints the error slot.
    EXPECT_NE(adapter, nullptr) << ZEPAdapter::gGetError(true);
    // Held until TearDown so that the returned raw pointer stays valid.
    adapterHold = adapter;
    // Null when the loaded adapter is not a Y4Adapter.
    return dynamic_cast<Y4Adapter*>(adapter);
  }

  RegistrySandbox sandbox;
  std::string connectorDirectory;
  MVSmartPtr<ZEPAdapter> adapterHold;
};

TEST_F(Y4AdapterTest, LoadsByNameAndOffersHostAndTimeout) {
  ::setenv(erpsim::kConfigEnvironmentVariable, SAMPLE_CONFIG, 1);  // the sample installation
  Y4Adapter* adapter = Load();
  ASSERT_NE(adapter, nullptr);
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(slot.IsOk()) << slot;
  EXPECT_EQ(adapter->GetName(), "Y4");
  EXPECT_EQ(std::filesystem::canonical(adapter->GetDLLPath()), std::filesystem::canonical(ZEPY4_PLUGIN));
  EXPECT_TRUE(adapter->vIsReadable() && adapter->vIsWritable());
  EXPECT_FALSE(adapter->vHasBatchSupport() || adapter->vHasViewSupport() || adapter->vCommitOnErrors());

  const ZEPCollection<ZEPProperty>& p = adapter->vGetConnectProperties();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].Name(), "Host");
  // The sample installation's default backend, not kBackend, since this test points at
  // SAMPLE_CONFIG.
  EXPECT_EQ(Text(p[0].Value()), "cn=ERP100,ou=buscomponents,o=zolta");  // the sample's bus.default.backend
  EXPECT_EQ(Text(p[0].Value()), Y4Adapter::Y4HostDefaultValue);
  EXPECT_EQ(p[0].GetType(), ZEP::Read | ZEP::Write | ZEP::Required);
  ASSERT_EQ(p[0].GetChoice().size(), 1u);
  // A single empty choice is a placeholder that evaluation replaces with the default backend.
  EXPECT_EQ(p[0].GetChoice()[0], "");
  EXPECT_EQ(p[1].Name(), "Timeout");
  EXPECT_EQ(p[1].Value().GetType(), ZEP::Integer);
  EXPECT_EQ(p[1].Value().AsInteger(), 0);
  EXPECT_EQ(p[1].GetType(), ZEP::ReadWrite);
  EXPECT_FALSE(p[1].HasChoice());
  EXPECT_FALSE(p.CanChange());
}

// One row of the check table: what a member of the status says.
struct Expected {
  ZEP::StatusType severity;
  int value;
  std::string message;                                       // the whole text, or "" for the catalogue's
  std::vector<std::pair<std::string, std::string>> context;  // names and texts that must be there
};

// The count is asserted first so the loop never indexes past either vector; failures are labelled
// with prmCase.
void ExpectStatus(const ZEPStatus& prmStatus, const std::vector<Expected>& prmExpected, const std::string& prmCase) {
  SCOPED_TRACE(prmCase);
  const std::vector<ZEPStatus> members = Members(prmStatus);
  ASSERT_EQ(members.size(), prmExpected.size()) << prmStatus;
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].GetSeverity(), prmExpected[i].severity) << i;
    EXPECT_EQ(members[i].GetVal(), prmExpected[i].value) << i;
    // An empty expected message skips the text check.
    if (!prmExpected[i].message.empty()) {
      EXPECT_EQ(std::string(members[i].GetMsg()), prmExpected[i].message) << i;
    }
    // Each listed context name must hold exactly that text; names that are not listed are not
    // checked.
    for (const auto& [name, text] : prmExpected[i].context) EXPECT_EQ(Text(members[i].GetContext(name)), text) << name;
  }
}

TEST_F(Y4AdapterTest, InstallationCheckWithEachPieceRemoved) {
  // The path the check reports for the installed connector.
  const std::string vm = connectorDirectory + "/" + erpsim::kConnectorFileName;
  const std::string classpathHint =
      "The ZoltaEAI Enterprise Connector is not installed properly. Check the CLASSPATH environment variable.";
  char enoent[16];
  // ENOENT as eight hex digits, for example 2 as "00000002", the form the status's Value context
  // takes.
  std::snprintf(enoent, sizeof enoent, "%08x", ENOENT);

  // A whole installation gives a status with no members.
  ExpectStatus(Y4CheckDependants(), {}, "full installation");

  {  // The system-directory value: the check stops at once.
    // Each block breaks one piece, checks, then re-registers, so the next block starts from a
    // whole installation.
    DeleteTree(Root::kLocalMachine, erpsim::kPlatformKey);
    ExpectStatus(Y4CheckDependants(), {{ZEP::Fatal, 3091, "", {{"Value", enoent}}}}, "system directory");
    ASSERT_EQ(RegisterConnector(), 0);
  }
  {  // The connector file: not installed, and its version cannot be read.
    // In an empty folder the file is missing, so both the installation test and the version read
    // fail, the latter with ENOENT.
    const std::string missing = UseSystemDirectory("empty") + "/" + erpsim::kConnectorFileName;
    ExpectStatus(Y4CheckDependants(),
                 {{ZEP::Error, 3009, "The Microsoft Java Virtual Machine \"" + missing + "\" is not installed.", {}},
                  {ZEP::Fatal, 3091, "", {{"Value", enoent}}}},
                 "connector file");
    ASSERT_EQ(RegisterConnector(), 0);
  }
  {  // HKEY_CLASSES_ROOT\java: no monikers, so the connector does not answer either.
    DeleteTree(Root::kClassesRoot, erpsim::kJavaMonikerKey);
    ExpectStatus(Y4CheckDependants(),
                 {{ZEP::Error, 3009,
                   "The installed Microsoft Java Virtual Machine \"" + vm +
                       "\" is obsolete. Support for java monikers is required.",
                   {}},
                  {ZEP::Error, 3016, "",
                   {{"Moniker", erpsim::kVersionMoniker}, {"Hint", classpathHint}, {"Error", "0x800401e4"}}}},
                 "java key");
    ASSERT_EQ(RegisterConnector(), 0);
  }
  {  // A connector of an older release.
    const std::string dir = UseSystemDirectory("old");
    // This copy carries version 5.0.3164.9, which is lower than 5.0.3165.0 by the third field.
    std::filesystem::copy_file(OLD_CONNECTOR_MODULE, dir + "/" + erpsim::kConnectorFileName);
    ExpectStatus(Y4CheckDependants(),
                 {{ZEP::Error, 3009,
                   "The installed Microsoft Java Virtual Machine \"" + dir + "/" + erpsim::kConnectorFileName +
                       "\" is obsolete. ",
                   {{"CurrentFileVersion", "5.0.3164.9"}, {"RequiredFileVersion", "5.0.3165.0"}}}},
                 "old connector");
    ASSERT_EQ(RegisterConnector(), 0);
  }
  {  // A connector file without a version block.
    const std::string dir = UseSystemDirectory("unversioned");
    // Without a version block, the read fails with ENODATA instead of ENOENT.
    std::filesystem::copy_file(UNVERSIONED_CONNECTOR_MODULE, dir + "/" + erpsim::kConnectorFileName);
    char enodata[16];
    std::snprintf(enodata, sizeof enodata, "%08x", ENODATA);
    ExpectStatus(Y4CheckDependants(), {{ZEP::Fatal, 3091, "", {{"Value", enodata}}}}, "version block missing");
    ASSERT_EQ(RegisterConnector(), 0);
  }
  {  // The connector's configuration: installed all the same.
    ::unsetenv(erpsim::kConfigEnvironmentVariable);
    // Nothing was removed in this block, so nothing is re-registered.
    ExpectStatus(Y4CheckDependants(), {}, "configuration");
  }
  {  // The item class.
    // This is the last block, so nothing is restored; SetUp registers the connector again for the
    // next test.
    DeleteTree(Root::kClassesRoot, erpsim::kItemProgID);
    ExpectStatus(Y4CheckDependants(),
                 {{ZEP::Error, 3016, "",
                   {{"Name", "ZoltaItem.ZoltaItem"},
                    {"Hint", "Did you install the Enterprise VRX Pack?"},
                    {"Error", "0x800401f3"}}}},
                 "item class");
  }
}

// A platform whose answers fail without a system error code.
class SilentPlatform : public Y4Platform {
 public:
  // When true, SystemDirectory fails without setting prmError; otherwise the base class answers.
  bool noSystemDirectory = false;
  bool SystemDirectory(std::string& prmDirectory, int& prmError) const override {
    if (noSystemDirectory) return false;
    return Y4Platform::SystemDirectory(prmDirectory, prmError);
  }
  // Always fails without touching the error code, so ZEPVersion's 0 reaches its ENODATA fallback.
  bool ReadFileVersion(const std::string&, std::array<std::uint16_t, 4>&, int&) const override { return false; }
};

TEST_F(Y4AdapterTest, InstallationCheckNeverPassesOnAnEmptyError) {
  SilentPlatform silent;
  // Set returns the platform it replaces, which is restored at the end.
  const Y4Platform* previous = Y4Platform::Set(&silent);
  char enodata[16], enoent[16];
  std::snprintf(enodata, sizeof enodata, "%08x", ENODATA);
  std::snprintf(enoent, sizeof enoent, "%08x", ENOENT);
  // A version block that cannot be read.
  ExpectStatus(Y4CheckDependants(), {{ZEP::Fatal, 3091, "", {{"Value", enodata}}}}, "version block missing");
  // A system directory that is not there.
  silent.noSystemDirectory = true;
  // An error code of 0 still ends as ENOENT here, just as a 0 from the version read ends as
  // ENODATA.
  ExpectStatus(Y4CheckDependants(), {{ZEP::Fatal, 3091, "", {{"Value", enoent}}}}, "system directory missing");
  Y4Platform::Set(previous);
}

TEST_F(Y4AdapterTest, FailedCheckLeavesTheAdapterWithoutProperties) {
  // The item class is removed before loading, so the check fails during the load.
  DeleteTree(Root::kClassesRoot, erpsim::kItemProgID);
  Y4Adapter* adapter = Load();
  ASSERT_NE(adapter, nullptr);
  // The adapter still loads but offers no connect properties, and the slot names the missing
  // class.
  EXPECT_TRUE(adapter->vGetConnectProperties().empty());
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(slot.Is(3016));
  EXPECT_EQ(Text(slot.GetContext("Name")), "ZoltaItem.ZoltaItem");
}

TEST_F(Y4AdapterTest, ConnectTextGivesTheMergedProperties) {
  Y4Adapter* adapter = Load();
  ASSERT_NE(adapter, nullptr);
  // Option names match without regard to case, a missing value keeps the default, an unknown
  // option is ignored, and a Timeout that is not a number reads as 0.
  const struct {
    const char* text;  // null: no text
    const char* host;
    long timeout;
  } cases[] = {
      {"/Host:h /Timeout:5", "h", 5},
      {"/host /timeout", kBackend, 0},  // no values: the defaults
      {"", kBackend, 0},
      {nullptr, kBackend, 0},
      {"/Colour:red", kBackend, 0},  // an unknown option changes nothing
      {"/HOST:cn=X,ou=y /TimeOut:abc", "cn=X,ou=y", 0},
      {"/Timeout:-7", kBackend, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    const ZEPCollection<ZEPProperty> merged =
        adapter->MergeConnectProperties(Y4Adapter::ConnectTextProperties(c.text));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(Text(merged.Get("Host").Value()), c.host);
    // Host keeps its read, write and required type, whatever the text gave.
    EXPECT_EQ(merged.Get("Host").GetType(), ZEP::Read | ZEP::Write | ZEP::Required);
    EXPECT_EQ(merged.Get("Timeout").Value().GetType(), ZEP::Integer);
    EXPECT_EQ(merged.Get("Timeout").Value().AsInteger(), c.timeout);
  }
  // Given properties: a known one takes its value, an unknown one is added.
  ZEPCollection<ZEPProperty> given;
  // The name in lower case and the value as the text "12" still give the Integer 12.
  given.Add(ZEPProperty("timeout", ZEPData("12"), ZEP::ReadWrite));
  given.Add(ZEPProperty("Extra", ZEPData("x"), ZEP::ReadWrite));
  const ZEPCollection<ZEPProperty> merged = adapter->MergeConnectProperties(given);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.Get("Timeout").Value().AsInteger(), 12);
  EXPECT_EQ(Text(merged.Get("Extra").Value()), "x");
  // Merging works on a copy; the adapter's own template keeps its two properties.
  EXPECT_EQ(adapter->vGetConnectProperties().size(), 2u);  // the template stays as it was

  // Without a VRX directory no connection opens: null, and the reasons in
  // the slot.
  ::unsetenv("ZEPVRXS");
  // With ZEPVRXS unset, the open fails and the slot holds 3009.
  EXPECT_EQ(ZEPAdapter::gOpen("Y4", "c1", "/Host:h"), nullptr);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(3009));
}

TEST_F(Y4AdapterTest, EvaluationReplacesOnlyTheEmptyPlaceholderChoice) {
  Y4Adapter* adapter = Load();
  ASSERT_NE(adapter, nullptr);
  // Only a list that is exactly one empty string counts as the placeholder; two empty strings stay
  // as they are.
  const struct {
    std::vector<std::string> choices;
    std::vector<std::string> after;
  } cases[] = {
      {{""}, {kBackend}},
      {{"a", "b"}, {"a", "b"}},
      {{}, {}},
      {{"x"}, {"x"}},
      {{"", ""}, {"", ""}},
  };
  for (const auto& c : cases) {
    ZEPCollection<ZEPProperty> props;
    // "HOST" is found later as "Host", so names are looked up without regard to case.
    ZEPProperty host("HOST", ZEPData("h"), ZEP::ReadWrite);
    mvvector<std::string> choices;
    for (const std::string& s : c.choices) choices.push_back(s);
    host.SetChoice(choices);
    props.Add(host);
    EXPECT_TRUE(adapter->vEvalConnectProperties(props).IsOk());
    const mvvector<std::string>& after = props.Get("Host").GetChoice();
    ASSERT_EQ(after.size(), c.after.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], c.after[i]);
    // The evaluation changes only the choice list, never the value.
    EXPECT_EQ(Text(props.Get("Host").Value()), "h");
  }
  ZEPCollection<ZEPProperty> noHost;
  noHost.Add(ZEPProperty("Timeout", ZEPData(1), ZEP::ReadWrite));
  EXPECT_TRUE(adapter->vEvalConnectProperties(noHost).IsOk());
  // Without a Host, the evaluation succeeds and adds nothing.
  EXPECT_EQ(noHost.size(), 1u);
  // The template's own placeholder is looked up anew at each evaluation.
  ZEPCollection<ZEPProperty> copy = adapter->vGetConnectProperties();
  // The configuration changes after loading; the copy's placeholder then reads the new backend,
  // "cn=OTHER".
  WriteConfig("bus.default.backend=cn=OTHER\n");
  adapter->vEvalConnectProperties(copy);
  EXPECT_EQ(copy.Get("Host").GetChoice()[0], "cn=OTHER");
}

TEST_F(Y4AdapterTest, DefaultBusComponentName) {
  EXPECT_EQ(getDefaultBusComponentName("dflt"), kBackend);
  WriteConfig("bus.default.backend=\n");
  EXPECT_EQ(getDefaultBusComponentName("dflt"), "dflt");  // empty: the default
  WriteConfig("other=1\n");
  EXPECT_EQ(getDefaultBusComponentName("dflt"), "dflt");  // missing: the default
  ::unsetenv(erpsim::kConfigEnvironmentVariable);
  EXPECT_EQ(getDefaultBusComponentName("dflt"), "");  // connector down: nothing
  DeleteTree(Root::kClassesRoot, erpsim::kJavaMonikerKey);
  // Without the moniker key the connector cannot answer, so the result is empty here too.
  EXPECT_EQ(getDefaultBusComponentName("dflt"), "");
}

TEST_F(Y4AdapterTest, HostIsEmptyWhenTheConnectorCannotReadItsConfiguration) {
  ::unsetenv(erpsim::kConfigEnvironmentVariable);
  Y4Adapter* adapter = Load();
  ASSERT_NE(adapter, nullptr);
  // The load succeeds with an empty slot even though the connector cannot read its configuration.
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
  EXPECT_EQ(Text(adapter->vGetConnectProperties().Get("Host").Value()), "");
  // An option without a value takes the same empty default.
  EXPECT_EQ(Text(Y4Adapter::ConnectTextProperties("/Host").Get("Host").Value()), "");
}

TEST_F(Y4AdapterTest, ExportsRegisterThePluginAndUnregisterLeavesIt) {
  // Unregistered first, so the key found afterwards was written by DllRegisterServer.
  ASSERT_TRUE(ZEPAdapter::gUnRegister("Y4"));
  EXPECT_EQ(DllRegisterServer(), 0);
  const std::string key = "Software\\Zoltaworks\\Zoltagrp\\Zoltagrp ZEP\\ZEP\\2.0\\Adapters\\Y4";
  registry::RegistryKey k;
  ASSERT_TRUE(registry::RegistryKey::Open(Root::kLocalMachine, key, registry::Access::kRead, &k).Ok());
  ASSERT_TRUE(k.GetString("Path"));
  // The stored Path resolves to the plug-in file itself.
  EXPECT_EQ(std::filesystem::canonical(*k.GetString("Path")), std::filesystem::canonical(ZEPY4_PLUGIN));
  EXPECT_EQ(DllUnregisterServer(), 0);
  // The key is still there after DllUnregisterServer returns 0.
  EXPECT_TRUE(registry::RegistryKey::Open(Root::kLocalMachine, key, registry::Access::kRead, &k).Ok());
}

// The directory service's answers, and its failures as the operator reads them.
TEST_F(Y4AdapterTest, CompanyNumbersThroughTheDirectoryService) {
  ::setenv(erpsim::kConfigEnvironmentVariable, SAMPLE_CONFIG, 1);
  const auto company = [](const std::string& prmHost) {
    // The whole chain runs: provider, directory service, bus component by host, then its company
    // number.
    return getCompanyNumber(retrieveBusComponent(getDirectoryService(getDirectoryServiceProvider()), prmHost));
  };
  // The sample installation's two bus components and their companies.
  EXPECT_EQ(company("cn=ERP100,ou=buscomponents,o=zolta"), 100);
  EXPECT_EQ(company("cn=ERP200,ou=buscomponents,o=zolta"), 200);
  const struct {
    const char* host;
    const char* hint;
  } failures[] = {
      {"cn=MISSING,ou=buscomponents,o=zolta", "Did you mispel the bus component name (aka host)?"},
      {"cn=DOWN,ou=buscomponents,o=zolta", "Did you start the bus component?"},
      {"cn=NOCOMP,ou=buscomponents,o=zolta", "Did you choose a ZoltaERP bus component?"},
  };
  // Each host must throw; ADD_FAILURE marks a call that returned instead.
  for (const auto& f : failures) {
    try {
      company(f.host);
      ADD_FAILURE() << f.host;
    } catch (const com::ComError& e) {
      // Maps the COM error to a status and adds its COM context, from which Hint and Description
      // are read.
      const ZEPStatus s = ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
      EXPECT_TRUE(s.IsFatal()) << f.host;
      // Every failure gives Fatal 3034; only the hint tells them apart.
      EXPECT_EQ(s.GetVal(), 3034) << f.host;
      EXPECT_EQ(Text(s.GetContext("Hint")), f.hint);
      EXPECT_FALSE(Text(s.GetContext("Description")).empty());
    }
  }
  // Without its configuration the directory is no directory.
  ::unsetenv(erpsim::kConfigEnvironmentVariable);
  try {
    company(kBackend);
    ADD_FAILURE() << "no error";
  } catch (const com::ComError& e) {
    // Without a configuration, the failure's hint points at the directory service.
    EXPECT_EQ(Text(ZEPY4MapComStatus(__FILE__, __LINE__, e).GetContext("Hint")),
              "Did you specify a valid directory service?");
  }
}

// An enumeration as the connector's objects offer one.
class Enumeration : public com::DispatchObject {
 public:
  Enumeration() : DispatchObject("java.util.Enumeration") {
    // Answers true while fewer than two elements have been taken, so a walk yields exactly two.
    AddMethod("hasMoreElements", 1, VT_BOOL, {}, [this](com::DispCall& c) {
      c.result = next_ < 2;
      return S_OK;
    });
    AddMethod("nextElement", 2, VT_DISPATCH, {}, [this](com::DispCall& c) {
      ++next_;
      // Returns the enumeration itself as the element; its counter then names the element.
      c.result = com::Variant(static_cast<IDispatch*>(this));
      return S_OK;
    });
    AddMethod("toString", 3, VT_BSTR, {}, [this](com::DispCall& c) {
      // Reads the counter, so after the first nextElement the text is "element1".
      c.result = "element" + std::to_string(next_);
      return S_OK;
    });
  }

 private:
  int next_ = 0;
};

TEST(Y4ConnectorTest, EnumerationsAreWalkedByName) {
  com::Ptr<IDispatch> e(new Enumeration, false);
  std::vector<std::string> seen;
  while (hasMoreElements(e)) seen.push_back(toString(nextElement(e)));
  // Two elements, each named by the counter at the time of its toString.
  EXPECT_EQ(seen, (std::vector<std::string>{"element1", "element2"}));
  try {
    // The object has no getCompanyNumber member; the thrown status's Name context holds that
    // member's name.
    getCompanyNumber(e);  // no such member: a status that names it
    ADD_FAILURE() << "no status";
  } catch (const ZEPStatus& s) {
    EXPECT_EQ(Text(s.GetContext("Name")), "getCompanyNumber");
  }
}

TEST(Y4VersionTest, CompareAndText) {
  const struct {
    ZEPVersion a, b;
    int order;
  } cases[] = {
      {{5, 0, 3165, 0}, {5, 0, 3165, 0}, 0},
      {{5, 0, 3164, 9}, {5, 0, 3165, 0}, -1},
      {{5, 1, 0, 0}, {5, 0, 9999, 9}, 1},
      {{4, 9, 9, 9}, {5, 0, 0, 0}, -1},
      {{5, 0, 3165, 1}, {5, 0, 3165, 0}, 1},
      {{INT32_MIN, 0, 0, 0}, {1, 0, 0, 0}, -1},  // a difference would overflow
      {{INT32_MAX, 0, 0, 0}, {-1, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZEPVersion::compare(c.a, c.b), c.order) << static_cast<std::string>(c.a);
    // Every row is also checked reversed, with the sign flipped.
    EXPECT_EQ(ZEPVersion::compare(c.b, c.a), -c.order) << static_cast<std::string>(c.a);
    // operator< agrees with compare.
    EXPECT_EQ(c.a < c.b, c.order < 0);
  }
  // The fields are joined by dots and printed as signed integers.
  EXPECT_EQ(static_cast<std::string>(ZEPVersion(5, 0, 3165, 0)), "5.0.3165.0");
  const ZEPData d = static_cast<ZEPData>(ZEPVersion(1, 2, 3, 4));
  // The ZEPData form is the text form, as a String.
  EXPECT_EQ(d.GetType(), ZEP::String);
  EXPECT_EQ(Text(d), "1.2.3.4");
}

TEST(Y4VersionTest, ReadsTheVersionBlockOfAFile) {
  // Read from the modules' version blocks; these are the versions the installation check compares.
  EXPECT_EQ(static_cast<std::string>(ZEPVersion(CONNECTOR_MODULE)), "5.0.3165.0");
  EXPECT_EQ(static_cast<std::string>(ZEPVersion(OLD_CONNECTOR_MODULE)), "5.0.3164.9");
  try {
    // No file exists at this path, so the read fails and the constructor throws.
    ZEPVersion missing(std::string(CONNECTOR_MODULE) + ".none");
    ADD_FAILURE() << "no status";
  } catch (const ZEPStatus& s) {
    EXPECT_TRUE(s.IsFatal());
    EXPECT_EQ(s.GetVal(), 3091);
  }
}

// Names must match exactly, capitalisation included: "Fetch data" but "Delete Object".
TEST(Y4MonitorTest, ElevenMonitorsByName) {
  const struct {
    const ZEPMonitoringInfo& monitor;
    const char* name;
  } monitors[] = {
      {gY4_OPEN_CONNECTIONMonitor, "Y4\\Open Connection"},   {gY4_FETCH_DATAMonitor, "Y4\\Fetch data"},
      {gY4_FIND_OBJECTMonitor, "Y4\\Get object"},             {gY4_CREATE_OBJECTMonitor, "Y4\\Create object"},
      {gY4_DELETE_OBJECTMonitor, "Y4\\Delete Object"},        {gY4_SAVE_OBJECTMonitor, "Y4\\Save Object"},
      {gY4_COMMITMonitor, "Y4\\Commit Transaction"},          {gY4_ROLLBACKMonitor, "Y4\\Rollback Transaction"},
      {gY4_READ_OBJECT_FIELDMonitor, "Y4\\Read Field"},       {gY4_WRITE_OBJECT_FIELDMonitor, "Y4\\Write Field"},
      {gY4_RUN_SERVICEMonitor, "Y4\\Run Service"},
  };
  for (const auto& m : monitors) EXPECT_EQ(m.monitor.GetName(), m.name);
}

// Dates through the connector's own converter.
TEST_F(Y4AdapterTest, DatesThroughTheConnectorsConverter) {
  // The value goes to a Variant through the converter and back, both times as DateTime.
  const auto roundTrip = [](const MVDateTime& prmDate) {
    com::Variant v;
    ZEPDataAsVariant(v, ZEPData(prmDate), ZEP::DateTime);
    ZEPData back;
    ZEPVariantAsData(back, v, ZEP::DateTime);
    return back;
  };
  // One day after the epoch, 86400 seconds, survives unchanged.
  EXPECT_EQ(roundTrip(MVDateTime(86400)).AsDateTime().GetSeconds(), 86400);
  EXPECT_EQ(roundTrip(MVDateTime(-315619200)).AsDateTime().GetSeconds(), -315619200);  // 1960 stays 1960
  EXPECT_EQ(roundTrip(MVDateTime(2208988800)).AsDateTime().GetSeconds(), 2208988800);  // 2040 stays 2040
  // The greatest date survives whole.
  EXPECT_EQ(roundTrip(MVDateTime::maximum).AsDateTime(), MVDateTime::maximum);
  // The "no date" value goes as the connector's null date, which reads as Null.
  EXPECT_EQ(roundTrip(MVDateTime::minimum).GetType(), ZEP::Null);
  // The converter's "no date" reads as Null.
  com::Variant none(static_cast<IDispatch*>(nullptr));
  ZEPData value;
  // A null dispatch pointer reads back as Null, not as a date.
  ZEPVariantAsData(value, none, ZEP::DateTime);
  EXPECT_EQ(value.GetType(), ZEP::Null);
}

}  // namespace
