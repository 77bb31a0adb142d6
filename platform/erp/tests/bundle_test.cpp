// VRX bundles: the enumeration order of definition documents, and
// erpsim-admin's typelib, register, unregister and list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "comrt/typelib.h"
#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/bundle.h"
#include "erpsim/config.h"
#include "erpsim/definitions.h"

namespace {

namespace fs = std::filesystem;
using comrt_testing::RegistrySandbox;

// Customer names Unknown, which has no ElementDef; the expected Customer interface has no Unknown
// accessor. Company has no Model, so it becomes no coclass.
constexpr const char* kShopDocument = R"(<?xml version="1.0"?>
<Definitions>
  <ElementDef Id="Customer" Type="CUST" Model="Elements" JavaPackage="com.zolta.vrx.shop">
    <Group>
      <Element>CustNo</Element>
      <Element>CustName</Element>
      <Group Occurs="Optional"><Element>Address</Element></Group>
      <Element>Since</Element>
      <Element>Unknown</Element>
    </Group>
  </ElementDef>
  <ElementDef Id="CustNo" Type="CNUM" Datatype="i4"/>
  <ElementDef Id="CustName" Type="CNAM" Length="30"/>
  <ElementDef Id="Since" Type="SINC" Datatype="date"/>
  <ElementDef Id="Address" Type="ADDR" Model="Elements"><Group><Element>Street</Element></Group></ElementDef>
  <ElementDef Id="Street" Type="STRT"/>
  <ElementDef Id="Company" Type="COMP" Datatype="i2"/>
</Definitions>
)";

// Order repeats Line ZeroOrMore and gets the full list members. Item is ReadOnly with Line
// OneOrMore and gets only sizeLine and getLineAt. The manager lists Missing, which has no QueryDef
// and yields no member in the expected interface.
constexpr const char* kOrderDocument = R"(<Defs>
  <ElementDef Id="Order" Type="ORDH" Model="Elements">
    <Group><Element>OrderNo</Element><Group Occurs="ZeroOrMore"><Element>Line</Element></Group></Group>
  </ElementDef>
  <ElementDef Id="OrderNo" Type="ONUM" Datatype="i4"/>
  <ElementDef Id="Line" Type="ORDL" Model="Elements"><Group><Element>Qty</Element></Group></ElementDef>
  <ElementDef Id="Qty" Type="QTY" Datatype="r8"/>
  <ElementDef Id="Item" Type="ITEM" Model="Elements" ReadOnly="True">
    <Group><Element>ItemNo</Element><Group Occurs="OneOrMore"><Element>Line</Element></Group></Group>
  </ElementDef>
  <ElementDef Id="ItemNo" Type="INUM"/>
  <ElementDef Id="OrderDate" Type="ODAT" Datatype="dateTime"/>
  <QueryDef Type="CustomerList">
    <Parameters>
      <Element>Company</Element><Element>CustName</Element>
      <Element Scope="Out">CustNo</Element><Element Scope="InOut">OrderDate</Element>
    </Parameters>
    <Return><Element Occurs="ZeroOrMore">Customer</Element></Return>
  </QueryDef>
  <QueryDef Type="CustomerShow"><Parameters><Element>CustNo</Element></Parameters></QueryDef>
  <ManagerDef Type="ShopManager"><Query>CustomerList</Query><Query>Missing</Query><Query>CustomerShow</Query></ManagerDef>
</Defs>
)";

// A later document redefines the company as text.
constexpr const char* kOverrideDocument = R"(<Defs><ElementDef Id="Company" Type="COMP" Datatype="string"/></Defs>)";

// `exitCode` is -1 when the tool did not end by a normal exit.
struct ToolRun {
  int exitCode;
  std::string out, err;
};

class ErpBundle : public ::testing::Test {
 protected:
  // The three documents are named SHOP, 100 and 150. 150 is enumerated after 100, and its
  // redefinition of Company as a string is what gives CustomerList a VT_BSTR first parameter.
  void SetUp() override {
    com::UseRegistryClasses();
    // The tool reads the same registry file as the test.
    ::setenv(registry::EnvironmentVariable(), sandbox_.File("registry").c_str(), 1);
    bundle_ = (sandbox_.Path() / "Shop.vrx").string();
    sandbox_.Write("Shop.vrx/rcdata/SHOP.xml", kShopDocument);
    sandbox_.Write("Shop.vrx/rcdata/100.xml", kOrderDocument);
    sandbox_.Write("Shop.vrx/rcdata/150.xml", kOverrideDocument);
  }
  void TearDown() override { ::unsetenv(registry::EnvironmentVariable()); }

  // Runs the tool through the shell with its output redirected into two sandbox files, then reads
  // them back. Each call overwrites the previous call's `out.txt` and `err.txt`.
  ToolRun Admin(const std::string& arguments) {
    const std::string out = sandbox_.File("out.txt"), err = sandbox_.File("err.txt");
    const int status = std::system((std::string(ERPSIM_ADMIN) + " " + arguments + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }
  // When the file cannot be opened, nothing is streamed and the result is an empty string.
  static std::string Slurp(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string RegistryText() const { return Slurp(sandbox_.File("registry")); }

  RegistrySandbox sandbox_;
  std::string bundle_;
};

// "Customer: VT_BOOL isSynchronizable(), ..." for each coclass of a library.
std::vector<std::string> Describe(ITypeLib* lib) {
  std::vector<std::string> out;
  // Visits the library's entries in index order and describes only coclasses, so the output order
  // is the library's own order.
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    lib->GetTypeInfoType(i, &kind);
    if (kind != TKIND_COCLASS) continue;
    com::Ptr<ITypeInfo> coclass, itf;
    lib->GetTypeInfo(i, coclass.GetAddressOf());
    com::Bstr name;
    coclass->GetDocumentation(MEMBERID_NIL, name.GetAddress(), nullptr, nullptr, nullptr);
    HREFTYPE ref;
    // A coclass without implemented type 0 is reported as "name: no interface" rather than being
    // skipped.
    if (FAILED(coclass->GetRefTypeOfImplType(0, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, itf.GetAddressOf()))) {
      out.push_back(name.str() + ": no interface");
      continue;
    }
    std::string text = name.str() + ":";
    TYPEATTR* attr;
    itf->GetTypeAttr(&attr);
    for (UINT f = 0; f < attr->cFuncs; ++f) {
      FUNCDESC* fd;
      itf->GetFuncDesc(f, &fd);
      com::Bstr member;
      itf->GetDocumentation(fd->memid, member.GetAddress(), nullptr, nullptr, nullptr);
      // The first member follows a single space and the rest follow ", ". Parameter types are
      // joined by "," with no space, for example "VT_I4 setLineAt(VT_I4,VT_DISPATCH)".
      text += std::string(f ? ", " : " ") + com::VarTypeName(fd->elemdescFunc.tdesc.vt) + " " + member.str() + "(";
      for (SHORT p = 0; p < fd->cParams; ++p)
        text += std::string(p ? "," : "") + com::VarTypeName(fd->lprgelemdescParam[p].tdesc.vt);
      text += ")";
      itf->ReleaseFuncDesc(fd);
    }
    itf->ReleaseTypeAttr(attr);
    out.push_back(text);
  }
  return out;
}

// Named documents sort by byte, so uppercase "A", "B" and "SHOP" come before lowercase "b". The
// numbered ones follow in ascending numeric order. 99, 200, 0150 and note.txt are absent from the
// result.
TEST_F(ErpBundle, DocumentsComeNamedInByteOrderThenNumberedAscending) {
  for (const char* name : {"b.xml", "B.xml", "A.xml", "120.xml", "99.xml", "200.xml", "0150.xml", "note.txt"})
    sandbox_.Write(std::string("Shop.vrx/rcdata/") + name, "<x/>");
  std::vector<erpsim::DefinitionDocument> docs;
  std::string error;
  ASSERT_TRUE(erpsim::ReadDefinitionDocuments(bundle_, &docs, &error)) << error;
  std::vector<std::string> names;
  for (const auto& d : docs) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "SHOP", "b", "100", "120", "150"}));
  // docs[6] is 150.xml, and its text comes back exactly as written.
  EXPECT_EQ(docs[6].text, kOverrideDocument);
  // A trailing slash on the bundle path does not change the derived name.
  EXPECT_EQ(erpsim::BundleName(bundle_ + "/"), "Shop");

  EXPECT_FALSE(erpsim::ReadDefinitionDocuments(sandbox_.File("Nothing.vrx"), &docs, &error));
  EXPECT_NE(error.find("Nothing.vrx"), std::string::npos);
}

// The manager comes first, then the classes in alphabetical order (Address before Customer,
// although the Shop document defines Customer first). Every interface begins with isSynchronizable
// and type.
TEST_F(ErpBundle, TypelibDescribesTheManagerAndEveryClass) {
  ToolRun run = Admin("typelib " + bundle_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  com::Ptr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib((bundle_ + "/typelib.xml").c_str(), lib.GetAddressOf()), S_OK);
  const std::vector<std::string> expected = {
      "ShopManager: VT_VOID initialize(VT_BSTR), VT_I4 getTimeOut(), VT_VOID setTimeOut(VT_I4), "
      "VT_VOID add(VT_DISPATCH), VT_VOID remove(VT_DISPATCH), VT_VOID synchronize(), VT_VOID release(VT_DISPATCH), "
      "VT_VOID releaseAll(), VT_VOID close(), VT_DISPATCH getException(), VT_VOID cancelCalls(VT_BOOL), "
      "VT_VOID withdrawCancel(), VT_DISPATCH CustomerList(VT_BSTR,VT_BSTR,VT_DISPATCH), VT_DISPATCH CustomerShow(VT_I4)",
      "Address: VT_BOOL isSynchronizable(), VT_BSTR type(), VT_VARIANT getStreet(), VT_I4 setStreet(VT_VARIANT)",
      "Customer: VT_BOOL isSynchronizable(), VT_BSTR type(), VT_VARIANT getCustNo(), VT_I4 setCustNo(VT_VARIANT), "
      "VT_VARIANT getCustName(), VT_I4 setCustName(VT_VARIANT), VT_VARIANT getAddress(), "
      "VT_I4 setAddress(VT_VARIANT), VT_VARIANT getSince(), VT_I4 setSince(VT_VARIANT)",
      "Item: VT_BOOL isSynchronizable(), VT_BSTR type(), VT_VARIANT getItemNo(), VT_I4 sizeLine(), "
      "VT_DISPATCH getLineAt(VT_I4)",
      "Line: VT_BOOL isSynchronizable(), VT_BSTR type(), VT_VARIANT getQty(), VT_I4 setQty(VT_VARIANT)",
      "Order: VT_BOOL isSynchronizable(), VT_BSTR type(), VT_VARIANT getOrderNo(), VT_I4 setOrderNo(VT_VARIANT), "
      "VT_I4 sizeLine(), VT_DISPATCH getLineAt(VT_I4), VT_I4 addLine(VT_DISPATCH), "
      "VT_I4 setLineAt(VT_I4,VT_DISPATCH), VT_I4 insertLineAt(VT_I4,VT_DISPATCH), VT_I4 removeAllLine(), "
      "VT_I4 removeLineAt(VT_I4), VT_I4 removeLine(VT_DISPATCH)",
  };
  EXPECT_EQ(Describe(lib), expected);

  // The same definitions give the same type library, GUIDs included.
  const std::string first = Slurp(bundle_ + "/typelib.xml");
  ASSERT_EQ(Admin("typelib " + bundle_).exitCode, 0);
  EXPECT_EQ(Slurp(bundle_ + "/typelib.xml"), first);

  // list prints each coclass with its CLSID.
  run = Admin("list " + bundle_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::string name, guid;
  std::vector<std::string> names;
  // The list output is read as whitespace-separated name and GUID pairs. Each GUID must parse and
  // must resolve to a type in the library loaded above.
  while (lines >> name >> guid) {
    names.push_back(name);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(guid.c_str(), &clsid), S_OK) << guid;
    com::Ptr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(clsid, info.GetAddressOf()), S_OK) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ShopManager", "Address", "Customer", "Item", "Line", "Order"}));
}

// Each failing run must leave the previous typelib.xml byte-for-byte unchanged.
TEST_F(ErpBundle, TypelibRefusesADocumentThatIsNotWellFormedAndWritesNothing) {
  ASSERT_EQ(Admin("typelib " + bundle_).exitCode, 0);
  const std::string before = Slurp(bundle_ + "/typelib.xml");
  sandbox_.Write("Shop.vrx/rcdata/120.xml", "<Defs>\n  <ElementDef Id=\"X\">\n</Defs>\n");
  ToolRun run = Admin("typelib " + bundle_);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("rcdata/120.xml: line 3, column 3: mismatched tag"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(bundle_ + "/typelib.xml"), before);
  // No file whose name contains "typelib.xml." may be left in the bundle folder after the failed
  // run.
  for (const auto& entry : fs::directory_iterator(bundle_))
    EXPECT_EQ(entry.path().filename().string().find("typelib.xml."), std::string::npos) << entry.path();

  // 100000 nested G elements must be refused with the 256-depth message.
  std::string deep = "<Defs>";
  for (int i = 0; i < 100000; ++i) deep += "<G>";
  for (int i = 0; i < 100000; ++i) deep += "</G>";
  sandbox_.Write("Shop.vrx/rcdata/120.xml", deep + "</Defs>");
  run = Admin("typelib " + bundle_);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("elements nested more than 256 deep"), std::string::npos)
      << run.err;
  EXPECT_EQ(Slurp(bundle_ + "/typelib.xml"), before);

  // A class without a name would make a library that list refuses.
  sandbox_.Write("Shop.vrx/rcdata/120.xml", "<Defs>\n  <ElementDef Model=\"Elements\"/>\n</Defs>\n");
  run = Admin("typelib " + bundle_);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("rcdata/120.xml: line 2: a class definition (Model=\"Elements\") has neither Id nor Type"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Slurp(bundle_ + "/typelib.xml"), before);
  // list still succeeds because it reads the library written by the first run.
  EXPECT_EQ(Admin("list " + bundle_).exitCode, 0);

  fs::remove(bundle_ + "/rcdata/120.xml");
  // backend.xml is also read by typelib. Its errors are reported both for malformed XML and for a
  // MultipleCall without a Query.
  sandbox_.Write("Shop.vrx/backend.xml", "<Backend><MultipleCall Query=\"CustomerShow\"></Backend>");
  run = Admin("typelib " + bundle_);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("backend.xml: line 1, column 47: mismatched tag"), std::string::npos) << run.err;
  sandbox_.Write("Shop.vrx/backend.xml", "<Backend><MultipleCall/></Backend>");
  run = Admin("typelib " + bundle_);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("a MultipleCall names no Query"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(bundle_ + "/typelib.xml"), before);

  // Without rcdata the run fails with its own message. Nothing is checked here about typelib.xml.
  fs::remove_all(bundle_ + "/rcdata");
  run = Admin("typelib " + bundle_);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no definition documents"), std::string::npos) << run.err;
}

// Definitions whose type library its own reader would refuse, or in which
// two members (or two coclasses) would answer to one name, are refused, and
// the library written before stays as it was.
TEST_F(ErpBundle, TypelibRefusesNamesItsReaderWouldRefuseOrConfuse) {
  // 120.xml sorts between 100 and 150, so each case adds its definitions to the Shop bundle's.
  ASSERT_EQ(Admin("typelib " + bundle_).exitCode, 0);
  const std::string before = Slurp(bundle_ + "/typelib.xml");
  const struct {
    const char* name;
    const char* document;
    const char* inError;
  } cases[] = {
      {"a query without a name",
       "<Defs>\n  <QueryDef/>\n  <ManagerDef Type=\"M\"><Query></Query></ManagerDef>\n</Defs>",
       "rcdata/120.xml: line 2: a query definition (QueryDef) named by a manager has no Type"},
      {"queries whose names differ in case only",
       "<Defs><QueryDef Type=\"customershow\"/><ManagerDef Type=\"M\"><Query>customershow</Query></ManagerDef></Defs>",
       "ShopManager: the members \"customershow\" and \"CustomerShow\""},
      {"a query named like a member of the manager",
       "<Defs><QueryDef Type=\"Close\"/><ManagerDef Type=\"M\"><Query>Close</Query></ManagerDef></Defs>",
       "ShopManager: the members \"close\" and \"Close\""},
      {"classes whose names differ in case only",
       "<Defs><ElementDef Id=\"customer\" Type=\"CUS2\" Model=\"Elements\"/></Defs>",
       "the coclasses \"Customer\" and \"customer\""},
      {"a class named like the manager",
       "<Defs><ElementDef Id=\"ShopManager\" Type=\"SM\" Model=\"Elements\"/></Defs>",
       "the coclasses \"ShopManager\" and \"ShopManager\""},
      {"fields whose accessors differ in case only",
       "<Defs><ElementDef Id=\"Pair\" Type=\"PAIR\" Model=\"Elements\"><Group><Element>Val</Element>"
       "<Element>val</Element></Group></ElementDef><ElementDef Id=\"Val\" Type=\"V1\"/>"
       "<ElementDef Id=\"val\" Type=\"V2\"/></Defs>",
       "Pair: the members \"getVal\" and \"getval\""},
  };
  // In the member cases, the error names ShopManager although the case's ManagerDef is typed M.
  // Clashes are found regardless of letter case, including against built-in manager members such
  // as close.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.Write("Shop.vrx/rcdata/120.xml", c.document);
    const ToolRun run = Admin("typelib " + bundle_);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
    // The check compares with == so that a failure prints one short line instead of both whole
    // libraries.
    EXPECT_TRUE(Slurp(bundle_ + "/typelib.xml") == before) << "the library written before was changed";
    // list must still accept the library left in place.
    EXPECT_EQ(Admin("list " + bundle_).exitCode, 0);
  }
}

// ProgIDs are the bundle name, a dot and the class name, as in "Shop.Customer".
TEST_F(ErpBundle, RegisteredClassesAreCreatedByClsidAndProgIDUntilUnregistered) {
  ASSERT_EQ(Admin("typelib " + bundle_).exitCode, 0);
  ToolRun run = Admin("register " + bundle_ + " " + BUNDLE_SERVER_MODULE);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  CLSID customer;
  ASSERT_EQ(CLSIDFromProgID("Shop.Customer", &customer), S_OK);
  com::Ptr<IDispatch> byClsid, byProgId;
  ASSERT_EQ(byClsid.CreateInstance(customer), S_OK);
  EXPECT_EQ(com::Invoke(byClsid, "clsid", DISPATCH_METHOD).ToString(), com::GuidToString(customer));
  // The object reports the canonical bundle path, so the bundle is compared after resolving links
  // and relative parts.
  EXPECT_EQ(com::Invoke(byClsid, "bundle", DISPATCH_METHOD).ToString(), fs::canonical(bundle_).string());
  ASSERT_EQ(byProgId.CreateInstance("Shop.ShopManager"), S_OK);
  EXPECT_EQ(com::Invoke(byProgId, "bundle", DISPATCH_METHOD).ToString(), fs::canonical(bundle_).string());

  // A bundle registered elsewhere under the same CLSIDs keeps its entries
  // when this one is unregistered.
  ASSERT_EQ(Admin("unregister " + bundle_).exitCode, 0);
  com::Ptr<IDispatch> gone;
  EXPECT_EQ(gone.CreateInstance(customer), REGDB_E_CLASSNOTREG);
  // After unregistering, the CLSID gives REGDB_E_CLASSNOTREG and the ProgID gives
  // CO_E_CLASSSTRING.
  EXPECT_EQ(gone.CreateInstance("Shop.Customer"), CO_E_CLASSSTRING);
  // The copy has the same typelib.xml and so the same CLSIDs. Unregistering the original
  // afterwards must leave the copy's entries, and the created object must name the copy.
  const std::string copy = (sandbox_.Path() / "copy" / "Shop.vrx").string();
  fs::create_directories(copy);
  fs::copy(bundle_, copy, fs::copy_options::recursive);
  ASSERT_EQ(Admin("register " + copy + " " + BUNDLE_SERVER_MODULE).exitCode, 0);
  ASSERT_EQ(Admin("unregister " + bundle_).exitCode, 0);
  com::Ptr<IDispatch> kept;
  ASSERT_EQ(kept.CreateInstance(customer), S_OK);
  EXPECT_EQ(com::Invoke(kept, "bundle", DISPATCH_METHOD).ToString(), fs::canonical(copy).string());
}

// Runtime failures exit 1 and usage errors exit 2 with the usage text. Every case writes nothing
// to stdout and leaves the registry file byte-identical.
TEST_F(ErpBundle, BadInputIsRefusedAndChangesNothing) {
  ASSERT_EQ(Admin("typelib " + bundle_).exitCode, 0);
  // A type library whose CLSID is not braced GUID text.
  const std::string broken = (sandbox_.Path() / "Broken.vrx").string();
  // Class A's GUID is braced and B's is not, so register fails partway through the library, and
  // the registry check shows that A was not kept either.
  sandbox_.Write("Broken.vrx/typelib.xml",
                 "<TypeLibrary name=\"Broken\"><CoClass name=\"A\" guid=\"{0B7E1D52-2C4A-4E4B-9F0D-000000000001}\"/>"
                 "<CoClass name=\"B\" guid=\"0B7E1D52-2C4A-4E4B-9F0D-000000000002\"/></TypeLibrary>");
  // An existing value is stored before the snapshot, so the comparison also covers entries the
  // tool did not create.
  RegistrySandbox::SetValue(registry::Root::kClassesRoot, "Existing\\CLSID", "{0B7E1D52-2C4A-4E4B-9F0D-000000000009}");
  const std::string registryBefore = RegistryText();
  struct Case {
    std::string arguments;
    int exitCode;
    const char* inError;
  } cases[] = {
      {"register " + bundle_ + " " + sandbox_.File("missing.so"), 1, "missing.so: no such module file"},
      {"register " + broken + " " + BUNDLE_SERVER_MODULE, 1, "not a braced GUID"},
      {"register " + sandbox_.File("None.vrx") + " " + BUNDLE_SERVER_MODULE, 1, "not a bundle folder"},
      {"list " + sandbox_.File("None.vrx"), 1, "typelib.xml"},
      {"unregister " + broken, 1, "line 1"},
      {"typelib", 2, "wrong number of arguments for typelib"},
      {"register " + bundle_, 2, "wrong number of arguments for register"},
      {"--force list " + bundle_, 2, "unknown option \"--force\""},
      {"install " + bundle_, 2, "unknown command \"install\""},
      {"", 2, "no command given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = Admin(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
    if (c.exitCode == 2) {
      EXPECT_NE(run.err.find("usage: erpsim-admin"), std::string::npos);
    }
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(RegistryText(), registryBefore);
  }
}

// Reads the sample bundle and configuration given at build time rather than the sandbox.
TEST(ErpBundleSample, SalesLibraryAndConfigurationAreWhatTheAdapterExpects) {
  com::Ptr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib((std::string(SALES_BUNDLE) + "/typelib.xml").c_str(), lib.GetAddressOf()), S_OK);
  const std::vector<std::string> described = Describe(lib);
  std::vector<std::string> names;
  for (const std::string& d : described) names.push_back(d.substr(0, d.find(':')));
  EXPECT_EQ(names, (std::vector<std::string>{"SalesManager", "Address", "Customer", "Item", "ItemBatch", "ItemHolder",
                                             "ItemShowResult", "ItemWrapper", "Lines", "Order", "OrderTotal"}));
  ASSERT_FALSE(described.empty());
  const std::string& manager = described[0];
  for (const char* member :
       {"VT_VOID initialize(VT_BSTR)", "VT_VOID addCustomerShow(VT_I4,VT_I4)", "VT_DISPATCH CustomerShow(VT_I4,VT_I4)",
        "VT_DISPATCH CustomerList(VT_I4,VT_I4,VT_I4,VT_BSTR)", "VT_DISPATCH OrderShow(VT_I4,VT_I4)",
        "VT_DISPATCH OrderList(VT_I4,VT_I4,VT_DISPATCH,VT_DISPATCH)", "VT_DISPATCH ItemList(VT_I4,VT_I4,VT_BSTR,VT_I4)",
        "VT_DISPATCH ItemShow(VT_I4,VT_BSTR)", "VT_DISPATCH RecalcOrder(VT_I4)", "VT_DISPATCH getIterator()"}) {
    EXPECT_NE(manager.find(member), std::string::npos) << member << " in " << manager;
  }
  // The item is read-only: no setters.
  EXPECT_EQ(described[3].find("set"), std::string::npos) << described[3];

  erpsim::Config config;
  std::string error;
  ASSERT_TRUE(config.Load(SAMPLE_CONFIG, &error)) << error;
  EXPECT_EQ(config.Property("bus.default.backend"), "cn=ERP100,ou=buscomponents,o=zolta");
  ASSERT_EQ(config.Components().size(), 4u);
  const struct {
    const char* name;
    std::optional<int32_t> company;
    bool running;
  } components[] = {
      {"cn=ERP100,ou=buscomponents,o=zolta", 100, true},
      {"cn=ERP200,ou=buscomponents,o=zolta", 200, true},
      {"cn=DOWN,ou=buscomponents,o=zolta", 300, false},
      {"cn=NOCOMP,ou=buscomponents,o=zolta", std::nullopt, true},
  };
  // NOCOMP has no company value, and DOWN is the only component not running.
  for (const auto& c : components) {
    const erpsim::BusComponent* found = config.Find(c.name);
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->company, c.company) << c.name;
    EXPECT_EQ(found->running, c.running) << c.name;
  }
}

}  // namespace
