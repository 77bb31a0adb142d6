// Type libraries read from their XML form: coclasses, their interfaces and
// methods, and the refusal of files that are not type libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comrt/com.h"
#include "comrt/typelib.h"
#include "comrt_testing/ErrorDescription.h"
#include "comrt_testing/RegistrySandbox.h"

namespace {

using comrt_testing::RegistrySandbox;

constexpr const char* kLibrary = R"(<?xml version="1.0" encoding="UTF-8"?>
<TypeLibrary name="Sales" guid="{0B7E1D52-2C4A-4E4B-9F0D-000000000001}">
  <CoClass name="SalesManager" guid="{0B7E1D52-2C4A-4E4B-9F0D-000000000002}">
    <Interface name="ISalesManager" guid="{0B7E1D52-2C4A-4E4B-9F0D-000000000003}">
      <Method name="initialize" returns="VT_VOID"><Param name="dn" vt="VT_BSTR"/></Method>
      <Method name="getTimeOut" returns="VT_I4"/>
      <Method name="CustomerList" returns="VT_DISPATCH">
        <Param vt="VT_I4"/><Param vt="VT_BSTR"/><Param vt="VT_DISPATCH"/>
      </Method>
      <Method name="Count" kind="propget" returns="VT_I4" id="40"/>
      <Method name="count" kind="propput"><Param vt="VT_I4"/></Method>
    </Interface>
  </CoClass>
  <CoClass name="Customer" guid="{0B7E1D52-2C4A-4E4B-9F0D-000000000004}">
    <Interface name="ICustomer">
      <Method name="isSynchronizable" returns="VT_BOOL"/>
    </Interface>
  </CoClass>
  <CoClass name="Empty" guid="{0B7E1D52-2C4A-4E4B-9F0D-000000000005}"/>
</TypeLibrary>
)";

using comrt_testing::ErrorDescription;

std::string Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
  com::Bstr name;
  EXPECT_EQ(info->GetDocumentation(id, name.GetAddress(), nullptr, nullptr, nullptr), S_OK);
  return name.str();
}

// "VT_BSTR getName(VT_I4 p0)" from a function description, as a reader of
// type information would print it.
std::string Signature(ITypeInfo* info, UINT index) {
  FUNCDESC* f = nullptr;
  EXPECT_EQ(info->GetFuncDesc(index, &f), S_OK);
  if (!f) return "";
  BSTR names[8] = {};
  UINT count = 0;
  EXPECT_EQ(info->GetNames(f->memid, names, 8, &count), S_OK);
  std::string text = std::string(com::VarTypeName(f->elemdescFunc.tdesc.vt)) + " " + names[0] + "(";
  for (SHORT i = 0; i < f->cParams; ++i) {
    if (i) text += ", ";
    // A put that shares its get's member id has the get's names.
    text += std::string(com::VarTypeName(f->lprgelemdescParam[i].tdesc.vt)) + " " +
            (static_cast<UINT>(i) + 1 < count ? names[i + 1] : "?");
  }
  text += ") id=" + std::to_string(f->memid) + " kind=" + std::to_string(f->invkind);
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  info->ReleaseFuncDesc(f);
  return text;
}

class ComTypeLib : public ::testing::Test {
 protected:
  RegistrySandbox sandbox_;
};

TEST_F(ComTypeLib, AnswersCoclassesInterfacesAndMethods) {
  com::Ptr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(sandbox_.Write("typelib.xml", kLibrary).c_str(), lib.GetAddressOf()), S_OK)
      << ErrorDescription();
  com::Bstr libName;
  ASSERT_EQ(lib->GetDocumentation(-1, libName.GetAddress(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(libName, "Sales");

  // Each coclass, then its interfaces.
  const std::vector<std::pair<TYPEKIND, std::string>> expected = {
      {TKIND_COCLASS, "SalesManager"}, {TKIND_DISPATCH, "ISalesManager"}, {TKIND_COCLASS, "Customer"},
      {TKIND_DISPATCH, "ICustomer"},   {TKIND_COCLASS, "Empty"}};
  ASSERT_EQ(lib->GetTypeInfoCount(), expected.size());
  for (UINT i = 0; i < expected.size(); ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, expected[i].first) << i;
    com::Ptr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, info.GetAddressOf()), S_OK);
    EXPECT_EQ(Name(info), expected[i].second);
  }
  com::Ptr<ITypeInfo> bad;
  EXPECT_EQ(lib->GetTypeInfo(5, bad.GetAddressOf()), TYPE_E_ELEMENTNOTFOUND);

  // The manager coclass: its GUID and its one interface.
  com::Ptr<ITypeInfo> manager;
  CLSID clsid;
  ASSERT_EQ(CLSIDFromString("{0B7E1D52-2C4A-4E4B-9F0D-000000000002}", &clsid), S_OK);
  ASSERT_EQ(lib->GetTypeInfoOfGuid(clsid, manager.GetAddressOf()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(manager->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->guid, clsid);
  EXPECT_EQ(attr->cImplTypes, 1);
  manager->ReleaseTypeAttr(attr);
  HREFTYPE ref;
  ASSERT_EQ(manager->GetRefTypeOfImplType(0, &ref), S_OK);
  EXPECT_EQ(manager->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);
  INT flags = 0;
  ASSERT_EQ(manager->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  com::Ptr<ITypeInfo> itf;
  ASSERT_EQ(manager->GetRefTypeInfo(ref, itf.GetAddressOf()), S_OK);
  EXPECT_EQ(Name(itf), "ISalesManager");
  com::Ptr<ITypeLib> containing;
  UINT index = 99;
  ASSERT_EQ(itf->GetContainingTypeLib(containing.GetAddressOf(), &index), S_OK);
  EXPECT_EQ(containing.Get(), lib.Get());
  EXPECT_EQ(index, 1u);

  ASSERT_EQ(itf->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  ASSERT_EQ(attr->cFuncs, 5);
  itf->ReleaseTypeAttr(attr);
  EXPECT_EQ(Signature(itf, 0), "VT_VOID initialize(VT_BSTR dn) id=1 kind=1");
  EXPECT_EQ(Signature(itf, 1), "VT_I4 getTimeOut() id=2 kind=1");
  EXPECT_EQ(Signature(itf, 2), "VT_DISPATCH CustomerList(VT_I4 p0, VT_BSTR p1, VT_DISPATCH p2) id=3 kind=1");
  EXPECT_EQ(Signature(itf, 3), "VT_I4 Count() id=40 kind=2");
  // A put of a known name shares the get's member id.
  EXPECT_EQ(Signature(itf, 4), "VT_VOID Count(VT_I4 ?) id=40 kind=4");
  FUNCDESC* f = nullptr;
  EXPECT_EQ(itf->GetFuncDesc(5, &f), TYPE_E_ELEMENTNOTFOUND);

  LPOLESTR names[] = {const_cast<LPOLESTR>("INITIALIZE"), const_cast<LPOLESTR>("Dn")};
  MEMBERID ids[2];
  ASSERT_EQ(itf->GetIDsOfNames(names, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 0);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>("remove")};
  EXPECT_EQ(itf->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);

  // A coclass without interfaces.
  com::Ptr<ITypeInfo> empty;
  ASSERT_EQ(lib->GetTypeInfo(4, empty.GetAddressOf()), S_OK);
  ASSERT_EQ(empty->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cImplTypes, 0);
  empty->ReleaseTypeAttr(attr);
}

TEST_F(ComTypeLib, RefusesFilesThatAreNoTypeLibraryNamingWhere) {
  std::string truncated(kLibrary);
  truncated.resize(truncated.find("<CoClass name=\"Customer\""));
  struct Case {
    const char* what;
    std::string text;
    const char* inError;
  } cases[] = {
      {"truncated", truncated, "line 14, column 3: no element found"},
      {"empty", "", "line 1"},
      {"other document", "<Library/>", "TypeLibrary"},
      {"coclass without guid", "<TypeLibrary>\n<CoClass name=\"A\"/></TypeLibrary>", "line 2, column 1: CoClass without guid"},
      {"guid not braced", "<TypeLibrary><CoClass name=\"A\" guid=\"0B7E1D52-2C4A-4E4B-9F0D-000000000002\"/></TypeLibrary>",
       "not a braced GUID"},
      {"unknown type",
       "<TypeLibrary><CoClass name=\"A\" guid=\"{0B7E1D52-2C4A-4E4B-9F0D-000000000002}\"><Interface name=\"I\">"
       "<Method name=\"m\" returns=\"VT_STRING\"/></Interface></CoClass></TypeLibrary>",
       "unknown type \"VT_STRING\""},
      {"void parameter",
       "<TypeLibrary><CoClass name=\"A\" guid=\"{0B7E1D52-2C4A-4E4B-9F0D-000000000002}\"><Interface name=\"I\">"
       "<Method name=\"m\"><Param vt=\"VT_VOID\"/></Method></Interface></CoClass></TypeLibrary>",
       "cannot be of type VT_VOID"},
      {"no id after the highest",
       "<TypeLibrary><CoClass name=\"A\" guid=\"{0B7E1D52-2C4A-4E4B-9F0D-000000000002}\"><Interface name=\"I\">"
       "<Method name=\"m\" id=\"2147483647\"/><Method name=\"n\"/></Interface></CoClass></TypeLibrary>",
       "no id left for method \"n\""},
      {"unknown attribute", "<TypeLibrary><CoClass nam=\"A\"/></TypeLibrary>", "unknown attribute \"nam\""},
      {"misplaced element", "<TypeLibrary><Method name=\"m\"/></TypeLibrary>", "unexpected element Method"},
      {"text", "<TypeLibrary>words</TypeLibrary>", "unexpected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = sandbox_.Write("bad.xml", c.text);
    com::Ptr<ITypeLib> lib;
    EXPECT_EQ(LoadTypeLib(file.c_str(), lib.GetAddressOf()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_FALSE(lib);
    const std::string error = ErrorDescription();
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find(c.inError), std::string::npos) << error;
  }
  com::Ptr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(sandbox_.File("missing.xml").c_str(), lib.GetAddressOf()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_NE(ErrorDescription().find("missing.xml"), std::string::npos);
}

// A type library file that an attacker could write: entities that swell
// into gigabytes, or that point at other files, are refused or read as
// nothing; neither crashes or hangs.
class FaultTypeLibrary : public ComTypeLib {};

TEST_F(FaultTypeLibrary, EntityBombsAreRefusedAndExternalEntitiesNotRead) {
  std::string bomb = "<!DOCTYPE TypeLibrary [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    bomb += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&l" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><TypeLibrary><CoClass name=\"&l10;\" guid=\"{0B7E1D52-2C4A-4E4B-9F0D-000000000002}\"/></TypeLibrary>";
  const std::string file = sandbox_.Write("bomb.xml", bomb);
  com::Ptr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(file.c_str(), lib.GetAddressOf()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_FALSE(lib);
  const std::string error = ErrorDescription();
  EXPECT_NE(error.find(file), std::string::npos) << error;
  EXPECT_NE(error.find("limit on input amplification factor"), std::string::npos) << error;

  // An entity that names a file is left out, the file unread: an empty library.
  const std::string outside = sandbox_.Write("outside.xml",
                                             "<CoClass name=\"A\" guid=\"{0B7E1D52-2C4A-4E4B-9F0D-000000000002}\"/>");
  const std::string external = sandbox_.Write(
      "external.xml", "<!DOCTYPE TypeLibrary [<!ENTITY x SYSTEM \"" + outside + "\">]><TypeLibrary>&x;</TypeLibrary>");
  ASSERT_EQ(LoadTypeLib(external.c_str(), lib.GetAddressOf()), S_OK) << ErrorDescription();
  EXPECT_EQ(lib->GetTypeInfoCount(), 0u);
}

}  // namespace
