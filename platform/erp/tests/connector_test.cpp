// The business connector module: its registration, the "java:" classes it
// serves through monikers, the date converter, and the bus components of
// its configuration.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include "comrt/com.h"
#include "comrt/moniker.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/connector.h"
#include "mvcore/MVVersionInfo.h"
#include "registry/Module.h"

// This program exports a DllRegisterServer of its own, as a program linked
// with a plug-in does, so that the name is found globally before the
// connector's: the connector must still register its own file.
extern "C" HRESULT DllRegisterServer() { return E_UNEXPECTED; }

namespace {

using comrt_testing::RegistrySandbox;
using registry::Root;

using ServerExport = HRESULT (*)();

// Loads the connector through module_loader and calls the named export as a no-argument function
// returning HRESULT. Going through the module handle, not the global name, reaches the connector's
// own export even though this program defines a DllRegisterServer. A load or lookup failure throws
// runtime_error carrying the loader's message.
HRESULT CallExport(const char* name) {
  std::string error;
  void* module = module_loader::LoadModule(CONNECTOR_MODULE, &error);
  if (!module) throw std::runtime_error(error);
  void* address = module_loader::FindExport(module, name, &error);
  if (!address) throw std::runtime_error(error);
  return reinterpret_cast<ServerExport>(address)();
}

// Returns nullopt when the key cannot be opened for reading, so an empty optional is how the tests
// see a removed key. Otherwise it returns whatever GetString gives for the value name. The empty
// default name is used for the CLSID and InprocServer32 values.
std::optional<std::string> ReadValue(Root root, const std::string& key, const std::string& name = "") {
  registry::RegistryKey k;
  if (!registry::RegistryKey::Open(root, key, registry::Access::kRead, &k).Ok()) return std::nullopt;
  return k.GetString(name);
}

// Each of the three steps runs only if the one before succeeded, so *hr holds the first failing
// HRESULT and object stays null. For example, "jvm:..." fails in MkParseDisplayName with
// MK_E_SYNTAX, and BindToObject is never called.
com::Ptr<IDispatch> Bind(const char* displayName, HRESULT* hr) {
  com::Ptr<IBindCtx> ctx;
  *hr = CreateBindCtx(0, ctx.GetAddressOf());
  com::Ptr<IMoniker> mk;
  ULONG eaten = 0;
  if (SUCCEEDED(*hr)) *hr = MkParseDisplayName(ctx, displayName, &eaten, mk.GetAddressOf());
  com::Ptr<IDispatch> object;
  if (SUCCEEDED(*hr)) *hr = mk->BindToObject(ctx, nullptr, IID_IDispatch, object.GetVoidAddress());
  return object;
}

// Expects binding to succeed and puts the display name into the failure message; a failed bind
// still returns the null object.
com::Ptr<IDispatch> Bind(const char* displayName) {
  HRESULT hr;
  com::Ptr<IDispatch> object = Bind(displayName, &hr);
  EXPECT_EQ(hr, S_OK) << displayName;
  return object;
}

// Records a failure for anything but VT_DISPATCH and then returns null. A VT_DISPATCH with a null
// pointer also gives null, without a failure.
com::Ptr<IDispatch> AsDispatch(const com::Variant& v) {
  EXPECT_EQ(v.vt, VT_DISPATCH);
  return v.vt == VT_DISPATCH ? com::Ptr<IDispatch>(v.pdispVal) : nullptr;
}

// Each test starts with the connector registered, a configuration of three bus components written
// to the sandbox, and the connector's environment variable pointing at that file.
class ErpConnector : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registry-based class lookup must be switched on before DllRegisterServer writes entries that
    // CoCreateInstance and monikers read.
    com::UseRegistryClasses();
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    // ERP100 is running with company 100, DOWN is not running, and NOCOMP runs with no company.
    // Each of these maps to one case in the bus component test.
    config_ = sandbox_.Write("erpsim.conf",
                             "# bus components of the tests\n"
                             "bus.default.backend=cn=ERP100,ou=bus\n"
                             "\n"
                             "[cn=ERP100,ou=bus]\n"
                             "company=100\n"
                             "running=yes\n"
                             "store=stores/erp100.db\n"
                             "[cn=DOWN,ou=bus]\n"
                             "company=300\n"
                             "running=no\n"
                             "[cn=NOCOMP,ou=bus]\n"
                             "running=yes\n");
    ::setenv(erpsim::kConfigEnvironmentVariable, config_.c_str(), 1);
  }
  // Only the environment variable is undone here; the registry entries written by SetUp are not
  // removed.
  void TearDown() override { ::unsetenv(erpsim::kConfigEnvironmentVariable); }

  RegistrySandbox sandbox_;
  // The path Write returned; tests look for it in error messages and delete the file to simulate a
  // missing configuration.
  std::string config_;
};

TEST_F(ErpConnector, RegistrationWritesEachPieceAndUnregistrationRemovesThem) {
  // The registry stores the resolved path and is compared exactly, so the module path is made
  // canonical before every comparison below.
  const std::string module = std::filesystem::canonical(CONNECTOR_MODULE).string();
  // The platform key's system-directory value must be the folder that holds the connector, not the
  // connector file itself.
  EXPECT_EQ(ReadValue(Root::kLocalMachine, erpsim::kPlatformKey, erpsim::kSystemDirectoryValue),
            std::filesystem::path(module).parent_path().string());
  // The connector's file name must equal kConnectorFileName, since the system-directory value
  // holds only the folder.
  EXPECT_EQ(std::filesystem::path(module).filename(), erpsim::kConnectorFileName);
  // Both ProgID-style keys under the classes root must point to their class's CLSID in string
  // form.
  EXPECT_EQ(ReadValue(Root::kClassesRoot, "java\\CLSID"), com::GuidToString(erpsim::kJavaMonikerClsid));
  EXPECT_EQ(ReadValue(Root::kClassesRoot, "ZoltaItem.ZoltaItem\\CLSID"), com::GuidToString(erpsim::kItemClsid));
  // Each of the three classes is served in-process by the one connector file.
  for (const CLSID& clsid : {erpsim::kJavaMonikerClsid, erpsim::kDateConverterClsid, erpsim::kItemClsid})
    EXPECT_EQ(ReadValue(Root::kClassesRoot, "CLSID\\" + com::GuidToString(clsid) + "\\InprocServer32"), module);

  // The module is the Java VM file the installation check reads the version of.
  MVVersionInfo version;
  // The version is read from the file's own resource, and 5.0.3165.0 is the same text the version
  // class's toString gives in the moniker test.
  ASSERT_TRUE(version.Load(module)) << version.GetError();
  EXPECT_EQ(version.GetFixedFileVersion(), (std::array<std::uint16_t, 4>{5, 0, 3165, 0}));

  // After unregistration, every piece checked above must be gone.
  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(ReadValue(Root::kLocalMachine, erpsim::kPlatformKey, erpsim::kSystemDirectoryValue));
  EXPECT_FALSE(ReadValue(Root::kClassesRoot, "java\\CLSID"));
  EXPECT_FALSE(ReadValue(Root::kClassesRoot, "ZoltaItem.ZoltaItem\\CLSID"));
  EXPECT_FALSE(ReadValue(Root::kClassesRoot, "CLSID\\" + com::GuidToString(erpsim::kDateConverterClsid) + "\\InprocServer32"));
  HRESULT hr;
  // With the "java" entry removed, the display name no longer parses, so Bind stops at
  // MkParseDisplayName with MK_E_SYNTAX and never reaches BindToObject.
  EXPECT_FALSE(Bind(erpsim::kVersionMoniker, &hr));
  EXPECT_EQ(hr, MK_E_SYNTAX);
  // Unregistering twice finds nothing to remove and still succeeds.
  EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
}

TEST_F(ErpConnector, RegistersItsOwnFileWhereTheProgramExportsTheSameName) {
  // RTLD_DEFAULT finds this program's stub, which returns E_UNEXPECTED. So SetUp's S_OK proves
  // CallExport reached the connector's own export, and the entries below must name the connector's
  // file, not this program.
  ASSERT_EQ(::dlsym(RTLD_DEFAULT, "DllRegisterServer"), reinterpret_cast<void*>(&DllRegisterServer));
  const std::filesystem::path module = std::filesystem::canonical(CONNECTOR_MODULE);
  EXPECT_EQ(ReadValue(Root::kLocalMachine, erpsim::kPlatformKey, erpsim::kSystemDirectoryValue),
            module.parent_path().string());
  EXPECT_EQ(ReadValue(Root::kClassesRoot, "CLSID\\" + com::GuidToString(erpsim::kItemClsid) + "\\InprocServer32"),
            module.string());
}

TEST_F(ErpConnector, BindsTheJavaClassesThroughMonikers) {
  com::Ptr<IDispatch> version = Bind(erpsim::kVersionMoniker);
  ASSERT_TRUE(version);
  // The version object's toString matches the module's fixed file version checked in the
  // registration test.
  EXPECT_EQ(com::Invoke(version, "toString", DISPATCH_METHOD).ToString(), "5.0.3165.0");

  com::Ptr<IDispatch> provider = Bind(erpsim::kDirectoryServiceProviderMoniker);
  ASSERT_TRUE(provider);
  com::Ptr<IDispatch> directory = AsDispatch(com::Invoke(provider, "getDirectoryService", DISPATCH_METHOD));
  ASSERT_TRUE(directory);

  com::Ptr<IDispatch> manager = Bind(erpsim::kStaticMethodManagerMoniker);
  ASSERT_TRUE(manager);
  // The properties object's get reads top-level keys of the configuration, so bus.default.backend
  // gives the DN written in SetUp.
  com::Ptr<IDispatch> properties = AsDispatch(com::Invoke(manager, "BusPropertiesGetProperties", DISPATCH_METHOD));
  ASSERT_TRUE(properties);
  com::Ptr<IDispatch> backend = AsDispatch(com::Invoke(properties, "get", DISPATCH_METHOD, {"bus.default.backend"}));
  ASSERT_TRUE(backend);
  EXPECT_EQ(com::Invoke(backend, "toString", DISPATCH_METHOD).ToString(), "cn=ERP100,ou=bus");
  // A key without a value is a null object, not an empty value.
  com::Variant none = com::Invoke(properties, "get", DISPATCH_METHOD, {"bus.nothing"});
  EXPECT_EQ(none.vt, VT_DISPATCH);
  EXPECT_EQ(none.pdispVal, nullptr);

  HRESULT hr;
  // An unknown class parses but binds to nothing (MK_E_NOOBJECT). A class name with spaces, or any
  // prefix other than "java:", fails parsing (MK_E_SYNTAX).
  EXPECT_FALSE(Bind("java:com.velnix.NoSuchClass", &hr));
  EXPECT_EQ(hr, MK_E_NOOBJECT);
  EXPECT_FALSE(Bind("java:not a class", &hr));
  EXPECT_EQ(hr, MK_E_SYNTAX);
  EXPECT_FALSE(Bind("jvm:com.velnix.version.Version", &hr));
  EXPECT_EQ(hr, MK_E_SYNTAX);

  com::Ptr<IDispatch> item;
  // The item class is created by its ProgID, which the registration in SetUp made known.
  ASSERT_EQ(item.CreateInstance(erpsim::kItemProgID), S_OK);
  EXPECT_FALSE(com::Invoke(item, "toString", DISPATCH_METHOD).ToString().empty());
}

TEST_F(ErpConnector, DateConverterRoundTripsTheWholeRange) {
  com::Ptr<IUnknown> unknown;
  ASSERT_EQ(CoCreateInstance(erpsim::kDateConverterClsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.GetVoidAddress()),
            S_OK);
  // OleRun is called before the first Invoke on the converter.
  ASSERT_EQ(OleRun(unknown), S_OK);
  com::Ptr<IDispatch> converter(unknown);
  ASSERT_TRUE(converter);
  // Seconds in 64 bits both ways: before 1901 and after 2038 too.
  for (long long seconds : {-62135596800LL, static_cast<long long>(INT32_MIN) - 1, -1LL, 0LL, 1LL, 86399LL,
                            static_cast<long long>(INT32_MAX), static_cast<long long>(INT32_MAX) + 1, 2208988800LL,
                            253402300799LL}) {
    // The values cover the extremes, both sides of each 32-bit limit, and zero. JavaToC must
    // return them as VT_I8 even when they would fit in 32 bits.
    SCOPED_TRACE(seconds);
    com::Variant date = com::Invoke(converter, "CToJava", DISPATCH_METHOD, {seconds});
    ASSERT_EQ(date.vt, VT_DISPATCH);
    ASSERT_NE(date.pdispVal, nullptr);
    com::Variant back = com::Invoke(converter, "JavaToC", DISPATCH_METHOD, {date});
    EXPECT_EQ(back.vt, VT_I8);
    EXPECT_EQ(back.llVal, seconds);
  }
  // A 32-bit argument is accepted as well as a 64-bit one.
  com::Variant epoch = com::Invoke(converter, "CToJava", DISPATCH_METHOD, {int32_t{0}});
  EXPECT_EQ(com::Invoke(epoch.pdispVal, "toString", DISPATCH_METHOD).ToString(), "Thu Jan 01 00:00:00 UTC 1970");
  com::Variant late = com::Invoke(converter, "CToJava", DISPATCH_METHOD, {2208988800LL});
  EXPECT_EQ(com::Invoke(late.pdispVal, "toString", DISPATCH_METHOD).ToString(), "Sun Jan 01 00:00:00 UTC 2040");
  // No date at all is -1.
  EXPECT_EQ(com::Invoke(converter, "JavaToC", DISPATCH_METHOD, {com::Variant(static_cast<IDispatch*>(nullptr))}).llVal,
            -1);
  // Anything but a date is refused.
  try {
    // The converter itself is passed where a date is expected, so Invoke must throw. ADD_FAILURE
    // runs only if it returns normally.
    com::Invoke(converter, "JavaToC", DISPATCH_METHOD, {com::Variant(converter.Get())});
    ADD_FAILURE() << "a converter taken for a date";
  } catch (const com::ComError& e) {
    EXPECT_NE(e.Description().find("ClassCastException"), std::string::npos) << e.Description();
  }
}

// The description of the failure of a call, or "" when it succeeded.
std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const com::ComError& e) {
    // Every error thrown here must carry E_FAIL; a different HRESULT fails this expectation but
    // its description is still returned.
    EXPECT_EQ(e.Error(), E_FAIL);  // the HRESULT the connector's exception carries
    return e.Description();
  }
  return "";
}

TEST_F(ErpConnector, BusComponentsAnswerTheirCompanyOrTheConnectorsTexts) {
  com::Ptr<IDispatch> provider = Bind(erpsim::kDirectoryServiceProviderMoniker);
  ASSERT_TRUE(provider);
  com::Ptr<IDispatch> directory = AsDispatch(com::Invoke(provider, "getDirectoryService", DISPATCH_METHOD));
  ASSERT_TRUE(directory);
  // Looks up a component by DN and reads its company number, which must be a VT_I4. Errors from
  // either call arrive as ComError and are caught by Failure.
  auto companyOf = [&](const char* name) {
    com::Ptr<IDispatch> component = AsDispatch(com::Invoke(directory, "retrieveBusComponent", DISPATCH_METHOD, {name}));
    com::Variant company = com::Invoke(component, "getCompanyNumber", DISPATCH_METHOD);
    EXPECT_EQ(company.vt, VT_I4);
    return company.lVal;
  };
  // ERP100 is the only component in the configuration that is both running and given a company.
  EXPECT_EQ(companyOf("cn=ERP100,ou=bus"), 100);

  // DOWN fails because it is not running, and NOCOMP because it has no company. NOBODY is not
  // configured at all. Lowercase erp100 also fails, so DN lookup is case-sensitive.
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"cn=DOWN,ou=bus", "Unable to establish a connection with receiver"},
      {"cn=NOCOMP,ou=bus", "The attribute \"companynumber\" is optional and was not specified"},
      {"cn=NOBODY,ou=bus", "Could not find the object with identifier \"cn=NOBODY,ou=bus\""},
      {"cn=erp100,ou=bus", "Could not find the object with identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = Failure([&] { companyOf(c.name); });
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    // Problems with a single component must not be reported as DirectoryException, which is kept
    // for a configuration that cannot be read.
    EXPECT_EQ(error.find("DirectoryException"), std::string::npos) << error;
  }

  // A broken or missing configuration fails every directory call, naming the
  // file and line.
  sandbox_.Write("erpsim.conf", "bus.default.backend=cn=ERP100,ou=bus\n[cn=ERP100,ou=bus]\ncompany 100\n");
  // The rewritten file's third line, "company 100", has no '=', so the error must name the file
  // and line as path:3:.
  std::string error = Failure([&] { companyOf("cn=ERP100,ou=bus"); });
  EXPECT_NE(error.find("DirectoryException"), std::string::npos) << error;
  EXPECT_NE(error.find(config_ + ":3:"), std::string::npos) << error;
  // The same broken file also fails getDirectoryService itself, not only component lookups.
  error = Failure([&] { com::Invoke(provider, "getDirectoryService", DISPATCH_METHOD); });
  EXPECT_NE(error.find("DirectoryException"), std::string::npos) << error;

  // With the file deleted, the error must name the path that was configured.
  std::filesystem::remove(config_);
  error = Failure([&] { companyOf("cn=ERP100,ou=bus"); });
  EXPECT_NE(error.find("DirectoryException"), std::string::npos) << error;
  EXPECT_NE(error.find(config_), std::string::npos) << error;

  ::unsetenv(erpsim::kConfigEnvironmentVariable);
  // With the variable unset, the error names ERPSIM_CONFIG instead of a file.
  error = Failure([&] { com::Invoke(provider, "getDirectoryService", DISPATCH_METHOD); });
  EXPECT_NE(error.find("DirectoryException"), std::string::npos) << error;
  EXPECT_NE(error.find("ERPSIM_CONFIG"), std::string::npos) << error;
}

// Not a fixture test: the registration here is done by the external ZEPREGSVR program. Its
// registry variable points at this sandbox's file, so the process writes the same registry that
// ReadValue reads.
TEST(ErpConnectorInstall, ZepregsvrInstallsAndRemovesTheConnector) {
  RegistrySandbox sandbox;
  ::setenv(registry::EnvironmentVariable(), sandbox.File("registry").c_str(), 1);
  // The "%s" in the command is filled by snprintf: "" registers and "-u" unregisters. Output is
  // thrown away, so only the exit status and the registry are checked.
  const std::string command = std::string(ZEPREGSVR) + " %s " + CONNECTOR_MODULE + " >/dev/null";
  char line[4096];
  std::snprintf(line, sizeof line, command.c_str(), "");
  // std::system returns 0 here only when the tool exits with status 0.
  EXPECT_EQ(std::system(line), 0);
  EXPECT_EQ(ReadValue(Root::kClassesRoot, "java\\CLSID"), com::GuidToString(erpsim::kJavaMonikerClsid));
  EXPECT_TRUE(ReadValue(Root::kLocalMachine, erpsim::kPlatformKey, erpsim::kSystemDirectoryValue));
  std::snprintf(line, sizeof line, command.c_str(), "-u");
  EXPECT_EQ(std::system(line), 0);
  EXPECT_FALSE(ReadValue(Root::kClassesRoot, "java\\CLSID"));
  EXPECT_FALSE(ReadValue(Root::kLocalMachine, erpsim::kPlatformKey, erpsim::kSystemDirectoryValue));
  ::unsetenv(registry::EnvironmentVariable());
}

}  // namespace
