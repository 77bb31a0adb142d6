// Tests of the installation record, the plug-in loader with its exits, the
// registry of adapters by name and the adapter property families. Every test
// has its own registry file and leaves no adapter loaded behind it, so the
// tests run in one process in any order; the fake plug-ins are built beside
// the tests (PLUGIN_* paths).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPView.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;
using registry::Access;
using registry::RegistryKey;
using registry::Root;

const char* const kAdapters = "Software\\Zoltaworks\\Zoltagrp\\Zoltagrp ZEP\\ZEP\\2.0\\Adapters";

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_ / "registry").string();
    registry::SetFileOverride(file_);
    ZEPAdapter::gGetError(true);
  }
  // The adapters the test loaded go with it: the registry of adapters by name
  // is the process's, and the next test must not find them there. An adapter
  // nobody counts dies with its last release.
  void TearDown() override {
    mvvector<ZEPAdapter*> loaded;
    ZEPAdapter::gGetAdapterList(loaded);
    for (ZEPAdapter* adapter : loaded) {
      adapter->AddRef();
      adapter->Release();
    }
    registry::SetFileOverride("");
  }

  // Installs prmName with the given values ("" values are written empty).
  void Install(const std::string& prmName, const std::vector<std::pair<std::string, std::string>>& prmValues) {
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Create(Root::kLocalMachine, std::string(kAdapters) + "\\" + prmName, &key).Ok());
    for (const auto& [name, value] : prmValues) ASSERT_TRUE(key.SetString(name, value).Ok());
  }

  // Runs zepregsvr on prmModule with this test's registry file; its exit code.
  int RunTool(const std::vector<std::string>& prmArgs) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("ZEPREGISTRY", file_.c_str(), 1);
      std::vector<std::string> args{ZEPREGSVR};
      args.insert(args.end(), prmArgs.begin(), prmArgs.end());
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(102);
    }
    int wstatus = 0;
    if (pid <= 0 || ::waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
    return WEXITSTATUS(wstatus);
  }

  testsupport::TempDir tmp_{"zep-adapter-test"};
  fs::path dir_ = tmp_.Path();
  std::string file_;
};

// Counts the manager's callbacks and may supply an adapter or skip the load.
class CountingManagerExit : public ZEPAdapterManagerUE {
 public:
  CountingManagerExit() { ZEPAdapter::gGetManager().UE().Advise(*this); }
  ~CountingManagerExit() override = default;

  void OnBeforeLoadAdapter(ZEPStatus& Stt, const std::string&, ZEPAdapter*& Adapter) override {
    ++before;
    if (supply != nullptr) Adapter = supply;
    if (skip) Stt.Add(ZEPWarning(ZEPMsg::SkipDefault));
  }
  void OnAfterLoadAdapter(ZEPStatus&, const std::string&, ZEPAdapter*& Adapter) override {
    ++after;
    seenAfter = Adapter;
  }
  void OnBeforeCloseAdapter(ZEPStatus&, const ZEPAdapter&) override { ++beforeClose; }
  void OnAfterCloseAdapter(ZEPStatus&, const ZEPAdapter&) override { ++afterClose; }

  ZEPAdapter* supply = nullptr;
  bool skip = false;
  ZEPAdapter* seenAfter = nullptr;
  int before = 0, after = 0, beforeClose = 0, afterClose = 0;
};

class PlainAdapter : public ZEPAdapter {
 public:
  explicit PlainAdapter(const std::string& prmName) : ZEPAdapter(prmName) {}
};

// An adapter that keeps adapter and connect properties.
class PropertyAdapter : public ZEPAdapter {
 public:
  PropertyAdapter() : ZEPAdapter("Props") {}
  ZEPCollection<ZEPProperty>* vInternalGetAdapterProperties() override { return &props; }
  const ZEPCollection<ZEPProperty>* vInternalGetAdapterProperties() const override { return &props; }
  ZEPCollection<ZEPProperty> props;
};

// --- Installation record -----------------------------------------------------

TEST_F(RegistryFixture, RegisterWritesPathAndRemovesTheEarlierReleaseRecord) {
  RegistryKey old;
  ASSERT_TRUE(RegistryKey::Create(Root::kLocalMachine, "Software\\Zoltaworks\\Zoltagrp ZEP\\Adapters\\OleDB", &old).Ok());

  ASSERT_TRUE(ZEPAdapter::gRegister("OleDB", "/opt/zep/lib/libZEPOleDB-2.0-mt.so"));

  RegistryKey gone;
  EXPECT_FALSE(RegistryKey::Open(Root::kLocalMachine, "Software\\Zoltaworks\\Zoltagrp ZEP", Access::kRead, &gone).Ok());
  RegistryKey key;
  ASSERT_TRUE(RegistryKey::Open(Root::kLocalMachine, std::string(kAdapters) + "\\OleDB", Access::kRead, &key).Ok());
  EXPECT_EQ(key.GetString("Path").value_or("?"), "/opt/zep/lib/libZEPOleDB-2.0-mt.so");

  mvvector<std::string> names;
  EXPECT_TRUE(ZEPAdapter::gGetRegisteredAdapterList(names).IsOk());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), std::vector<std::string>{"OleDB"});

  EXPECT_TRUE(ZEPAdapter::gUnRegister("oledb"));
  EXPECT_FALSE(ZEPAdapter::gUnRegister("OleDB"));
  names.clear();
  EXPECT_TRUE(ZEPAdapter::gGetRegisteredAdapterList(names).IsOk());
  EXPECT_TRUE(names.empty());
}

TEST_F(RegistryFixture, RegisteredListWithoutAdaptersKeyIsFatal3089) {
  mvvector<std::string> names{"kept"};
  const ZEPStatus stt = ZEPAdapter::gGetRegisteredAdapterList(names);
  EXPECT_TRUE(stt.IsFatal());
  EXPECT_EQ(stt.GetVal(), 3089);
  EXPECT_EQ(names.size(), 1u);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());  // returned, not put in the slot
}

// --- Loading -----------------------------------------------------------------

TEST_F(RegistryFixture, ToolRegistersPluginThatLoadsOnFirstUseOnly) {
  ASSERT_EQ(RunTool({PLUGIN_GOOD}), 0);

  ZEPAdapter* adapter = ZEPAdapter::gGetInstance("Fake");
  ASSERT_NE(adapter, nullptr) << ZEPAdapter::gGetError(false);
  EXPECT_EQ(adapter->GetName(), "Fake");
  EXPECT_EQ(fs::canonical(adapter->GetDLLPath()), fs::canonical(PLUGIN_GOOD));
  EXPECT_TRUE(adapter->vIsReadable());  // the plug-in's override

  // Loaded: any letter case finds it without the registry and without exits.
  CountingManagerExit exits;
  registry::SetFileOverride((dir_ / "no-such-file").string());
  EXPECT_EQ(ZEPAdapter::gGetInstance("FAKE"), adapter);
  EXPECT_EQ(exits.before + exits.after, 0);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
  registry::SetFileOverride(file_);

  // Destroying a loaded adapter runs the manager's close exits.
  adapter->AddRef();
  adapter->Release();
  EXPECT_EQ(exits.beforeClose, 1);
  EXPECT_EQ(exits.afterClose, 1);
  mvvector<ZEPAdapter*> loaded;
  ZEPAdapter::gGetAdapterList(loaded);
  EXPECT_TRUE(loaded.empty());

  ASSERT_EQ(RunTool({"-u", PLUGIN_GOOD}), 0);
  mvvector<std::string> names;
  EXPECT_TRUE(ZEPAdapter::gGetRegisteredAdapterList(names).IsOk());
  EXPECT_TRUE(names.empty());
}

TEST_F(RegistryFixture, LoadFailuresAreFatalInTheSlot) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> values;  // installed as "Broken"; none: not installed
    bool install;
    int expected;
  };
  const std::string missing = (dir_ / "missing.so").string();
  const Case cases[] = {
      {"not installed", {}, false, 3089},
      {"no path values", {{"Other", "x"}}, true, 3090},
      {"both paths empty", {{"Path", ""}, {"Path-Debug", ""}}, true, 3090},
      {"module missing", {{"Path", missing}}, true, 3014},
      {"no DllNewAdapter", {{"Path", PLUGIN_NOEXPORT}}, true, 3013},
      {"DllNewAdapter gives null", {{"Path", PLUGIN_NULL}}, true, 3015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryKey adapters;
    if (RegistryKey::Open(Root::kLocalMachine, kAdapters, Access::kWrite, &adapters).Ok()) {
      adapters.DeleteTree("Broken");
    }
    if (c.install) Install("Broken", c.values);
    CountingManagerExit exits;
    EXPECT_EQ(ZEPAdapter::gGetInstance("Broken"), nullptr);
    EXPECT_EQ(exits.after, 1);
    const ZEPStatus stt = ZEPAdapter::gGetError(true);
    EXPECT_TRUE(stt.IsFatal()) << stt;
    EXPECT_EQ(stt.GetNbStatus(), 1u);
    EXPECT_EQ(stt.GetVal(), c.expected) << stt;
  }
}

TEST_F(RegistryFixture, EmptyPathFallsBackToPathDebug) {
  Install("Fake", {{"Path", ""}, {"Path-Debug", PLUGIN_GOOD}});
  ZEPAdapter* adapter = ZEPAdapter::gGetInstance("Fake");
  ASSERT_NE(adapter, nullptr) << ZEPAdapter::gGetError(false);
  EXPECT_EQ(adapter->GetDLLPath(), PLUGIN_GOOD);
}

TEST_F(RegistryFixture, AdapterUnderAnotherNameIsMadeAgainOnEveryCall) {
  Install("Alias", {{"Path", PLUGIN_OTHERNAME}});
  ZEPAdapter* first = ZEPAdapter::gGetInstance("Alias");
  ASSERT_NE(first, nullptr) << ZEPAdapter::gGetError(false);
  EXPECT_EQ(first->GetName(), "Other");
  ZEPAdapter* second = ZEPAdapter::gGetInstance("Alias");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  mvvector<std::string> names;
  ZEPAdapter::gGetAdapterList(names);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), std::vector<std::string>{"Other"});
  // The first is no longer registered: it is the caller's to end.
  first->AddRef();
  first->Release();
}

TEST_F(RegistryFixture, BeforeExitSuppliesTheAdapterWithoutRegistry) {
  PlainAdapter supplied("Supplied");
  CountingManagerExit exits;
  exits.supply = &supplied;
  // No registry file at all: a registry access would fail with 3089.
  EXPECT_EQ(ZEPAdapter::gGetInstance("Anything"), &supplied);
  EXPECT_EQ(exits.after, 1);
  EXPECT_EQ(exits.seenAfter, &supplied);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
}

TEST_F(RegistryFixture, BeforeExitThatSkipsLoadsNothingAndReportsNothing) {
  Install("Fake", {{"Path", PLUGIN_GOOD}});
  CountingManagerExit exits;
  exits.skip = true;
  EXPECT_EQ(ZEPAdapter::gGetInstance("Fake"), nullptr);
  EXPECT_EQ(exits.after, 1);
  EXPECT_EQ(exits.seenAfter, nullptr);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
}

// --- The registry of adapters by name ------------------------------------------

TEST(AdapterRegistryTest, ReplacedAdapterLeavesTheNewerOneRegistered) {
  auto* older = new PlainAdapter("Twin");
  auto* newer = new PlainAdapter("TWIN");
  PlainAdapter other("alpha");
  EXPECT_EQ(ZEPAdapter::gGetInstance("twin"), newer);
  delete older;
  EXPECT_EQ(ZEPAdapter::gGetInstance("Twin"), newer);

  mvvector<std::string> names;
  EXPECT_TRUE(ZEPAdapter::gGetAdapterList(names).IsOk());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"alpha", "TWIN"}));
  delete newer;
  names.clear();
  ZEPAdapter::gGetAdapterList(names);
  EXPECT_EQ(names.size(), 1u);
}

TEST(AdapterRegistryTest, AdapterDiesWithItsLastReference) {
  auto* adapter = new PlainAdapter("Counted");
  adapter->AddRef();
  adapter->AddRef();
  EXPECT_EQ(adapter->NbRef(), 2u);
  adapter->Release();
  EXPECT_EQ(ZEPAdapter::gGetInstance("Counted"), adapter);
  adapter->Release();
  mvvector<ZEPAdapter*> adapters;
  ZEPAdapter::gGetAdapterList(adapters);
  EXPECT_TRUE(adapters.empty());
}

// --- Property families -----------------------------------------------------------

TEST(AdapterPropertiesTest, WithoutCollectionOperationsAnswer3011AndGetsAreEmpty) {
  PlainAdapter adapter("NoProps");
  EXPECT_EQ(adapter.vAddAdapterProperty(ZEPProperty("A", ZEPData(1), ZEP::ReadWrite)).GetVal(), 3011);
  EXPECT_EQ(adapter.vSetAdapterProperty("A", ZEPData(1)).GetVal(), 3011);
  EXPECT_EQ(adapter.vDelAdapterProperty("A").GetVal(), 3011);
  EXPECT_EQ(adapter.vSetConnectProperty("A", ZEPData(1)).GetVal(), 3011);
  EXPECT_TRUE(adapter.vGetAdapterProperties().empty());
  EXPECT_TRUE(adapter.vGetConnectProperties().empty());
  EXPECT_EQ(&adapter.vGetAdapterProperty("A"), &ZEPProperty::gInvalidElement());
  EXPECT_EQ(&adapter.vGetConnectProperty("A"), &ZEPProperty::gInvalidElement());
}

TEST(AdapterPropertiesTest, CollectionOperationsByNameIgnoringCase) {
  PropertyAdapter adapter;
  EXPECT_TRUE(adapter.vAddAdapterProperty(ZEPProperty("Provider", ZEPData("Oracle"), ZEP::ReadWrite)).IsOk());
  EXPECT_EQ(adapter.vAddAdapterProperty(ZEPProperty("PROVIDER", ZEPData("x"), ZEP::ReadWrite)).GetVal(), 3048);
  EXPECT_TRUE(adapter.vSetAdapterProperty("provider", ZEPData("SQLServer")).IsOk());
  EXPECT_EQ(std::string(adapter.vGetAdapterProperty("PROVIDER").Value().AsString()), "SQLServer");
  EXPECT_EQ(adapter.vGetAdapterProperties().size(), 1u);
  EXPECT_TRUE(adapter.vDelAdapterProperty("Provider").IsOk());
  EXPECT_EQ(&adapter.vGetAdapterProperty("Provider"), &ZEPProperty::gInvalidElement());
}

TEST(AdapterPropertiesTest, GlobalPropertiesAreSharedByAllAdapters) {
  EXPECT_TRUE(ZEPAdapter::gSetGlobalProperty("Language", ZEPData("ENU")).IsOk());
  EXPECT_EQ(std::string(ZEPAdapter::gGetGlobalProperty("language").Value().AsString()), "ENU");
  EXPECT_EQ(ZEPAdapter::gAddGlobalProperty(ZEPProperty("LANGUAGE", ZEPData("DEU"), ZEP::ReadWrite)).GetVal(), 3048);
  EXPECT_TRUE(ZEPAdapter::gDelGlobalProperty("Language").IsOk());
  EXPECT_EQ(&ZEPAdapter::gGetGlobalProperty("Language"), &ZEPProperty::gInvalidElement());
}

// --- Views by name ----------------------------------------------------------------

TEST(AdapterViewsTest, StrictCreateReplaceAndDelete) {
  ZEPAdapter::gGetError(true);
  // Views hold their adapter: it must live on the heap, counted.
  auto* viewer = new PlainAdapter("Viewer");
  MVSmartPtr<ZEPAdapter> hold(viewer);
  ZEPAdapter& adapter = *viewer;
  const char* fields[] = {"ID", "NAME", nullptr};
  ZEPView* first = adapter.CreateView("Short", "Customers", fields, nullptr, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetNbAttribute(), 2u);
  EXPECT_EQ(adapter.GetViewP("SHORT"), first);

  EXPECT_EQ(adapter.CreateView("short", "Customers", fields, nullptr, true), nullptr);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3045);

  ZEPView* replaced = adapter.ReplaceView("Short", "Orders", fields, nullptr, true);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(adapter.GetViewP("Short")->GetSourceName(), "Orders");
  EXPECT_EQ(adapter.ReplaceView("Missing", "Orders", fields, nullptr, true), nullptr);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3069);
  EXPECT_NE(ZEPAdapter::gReplaceView("viewer", "Loose", "Orders", nullptr, nullptr, false), nullptr);

  EXPECT_TRUE(adapter.DeleteView("Short").IsOk());
  EXPECT_EQ(adapter.GetViewP("Short"), nullptr);
  EXPECT_EQ(ZEPAdapter::gDeleteView("Viewer", "Short").GetVal(), 3069);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3069);
  EXPECT_TRUE(ZEPAdapter::gDeleteView("Viewer", "Loose").IsOk());
}

}  // namespace
