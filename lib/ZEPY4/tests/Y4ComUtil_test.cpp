// Tests of COM failures as statuses, late-bound calls, signatures and the
// library texts the adapter raises.
#include "Y4ComUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "MessageFile.h"
#include "Y4TestObjects.h"
#include "ZEPAdapter.h"
#include "mvcore/MVSystem.h"

namespace {

// Tests how COM failures become ZEP statuses, and the helpers around late-bound calls. Each
// failure description is fed through ZEPY4MapComStatus, which picks the severity, number and hint.
// ZEPSetComContext then adds the HRESULT and any error information as context. A MapCase row holds
// one description and the severity, number and hint (null for none) it must map to. Further tests
// cover GetIDsOfNames, the DispatchCall wrappers and the signature and type-name formatters, all
// against y4test::Sample. The last test checks that the library message texts exist and contain no
// placeholders.
struct MapCase {
  const char* description;
  ZEP::StatusType severity;
  int number;
  const char* hint;  // null: none
};

// Rows are checked one by one against the same mapper. A row with no hint expects the status to
// carry no context at all, so the mapper's only context key is "Hint".
TEST(Y4ComUtilTest, MapComStatusTable) {
  const MapCase cases[] = {
      {"Unable to establish a connection with receiver ERP100", ZEP::Fatal, 3034, "Did you start the bus component?"},
      {"unable to establish a connection with receiver", ZEP::Fatal, 3034, "Did you start the bus component?"},
      {"x: Could not find the object with identifier cn=X", ZEP::Fatal, 3034,
       "Did you mispel the bus component name (aka host)?"},
      {"could not find the object with identifier", ZEP::Fatal, 3034,
       "Did you mispel the bus component name (aka host)?"},
      {"The attribute \"companynumber\" is optional and was not specified", ZEP::Fatal, 3034,
       "Did you choose a ZoltaERP bus component?"},
      {"com.velnix.BusTimeOutException", ZEP::Fatal, 3016, "Did you specify a sufficient timeout?"},
      {"Did not receive BusDoc before timer expired", ZEP::Fatal, 3016, "Did you specify a sufficient timeout?"},
      {"com.velnix.DirectoryException: no service", ZEP::Fatal, 3034, "Did you specify a valid directory service?"},
      // Both texts: the earlier row wins.
      {"DirectoryException caused by BusTimeOutException", ZEP::Fatal, 3016, "Did you specify a sufficient timeout?"},
      {"Table does not exists", ZEP::Fatal, 3018, nullptr},
      {"table does not exists", ZEP::Fatal, 3018, nullptr},
      {"Fatal error in backend", ZEP::Fatal, 3016, nullptr},
      {"a fatal error", ZEP::Fatal, 3016, nullptr},
      {"busTimeOutException", ZEP::Error, 3016, nullptr},  // only the first letter's case is free
      {"something else", ZEP::Error, 3016, nullptr},
      {"", ZEP::Error, 3016, nullptr},
  };
  for (const MapCase& c : cases) {
    // Every row uses E_FAIL, so only the description decides the mapping. The file and line must
    // come back unchanged.
    const ZEPStatus s = ZEPY4MapComStatus("file.cpp", 12, com::ComError(E_FAIL, c.description, "src"));
    EXPECT_EQ(s.GetSeverity(), c.severity) << c.description;
    EXPECT_EQ(s.GetVal(), c.number) << c.description;
    EXPECT_EQ(std::string(s.GetFile()), "file.cpp");
    EXPECT_EQ(s.GetLine(), 12u);
    if (c.hint) {
      EXPECT_EQ(s.GetContext("Hint").AsString(), c.hint) << c.description;
    } else {
      // No context at all also means no "Error" key; that key comes only from ZEPSetComContext in
      // the next test.
      EXPECT_FALSE(s.HasContext()) << c.description;
    }
  }
}

// Here the status is mapped first and the COM context is added on top of it, so the mapper's hint
// and the added keys sit side by side.
TEST(Y4ComUtilTest, ComContextIsAddedToTheMappedStatus) {
  // No error information: Error 3016 with "Error" and "ErrorMessage" only.
  const com::ComError bare(DISP_E_UNKNOWNNAME);
  const ZEPStatus s1 = ZEPSetComContext(bare, ZEPY4MapComStatus(__FILE__, __LINE__, bare));
  EXPECT_TRUE(s1.IsError() && !s1.IsFatal());
  EXPECT_EQ(s1.GetVal(), 3016);
  // Exactly two keys: without error information, no "Description" or "Source" keys may appear.
  ASSERT_EQ(s1.GetContext().size(), 2u);
  // "Error" is the HRESULT written as 0x followed by eight hex digits.
  EXPECT_EQ(s1.GetContext("Error").AsString(), "0x80020006");
  EXPECT_EQ(s1.GetContext("ErrorMessage").AsString(), com::HResultMessage(DISP_E_UNKNOWNNAME));

  // With error information: its description and source too, on top of the hint.
  const com::ComError full(DISP_E_EXCEPTION, "BusTimeOutException", "Bus");
  // The description contains "BusTimeOutException", so the mapping gives 3016 with the timeout
  // hint. The context then adds Error, Description and Source without removing that hint.
  const ZEPStatus s2 = ZEPSetComContext(full, ZEPY4MapComStatus(__FILE__, __LINE__, full));
  EXPECT_EQ(s2.GetVal(), 3016);
  EXPECT_EQ(s2.GetContext("Error").AsString(), "0x80020009");
  EXPECT_EQ(s2.GetContext("Description").AsString(), "BusTimeOutException");
  EXPECT_EQ(s2.GetContext("Source").AsString(), "Bus");
  EXPECT_EQ(s2.GetContext("Hint").AsString(), "Did you specify a sufficient timeout?");

  // The dispatch-exception range and unknown codes read as the system says.
  EXPECT_EQ(ZEPSetComContext(static_cast<HRESULT>(0x80040205u), ZEPStatus()).GetContext("ErrorMessage").AsString(),
            "IDispatch error #5");
  EXPECT_EQ(ZEPSetComContext(static_cast<HRESULT>(0x8123ABCDu), ZEPStatus()).GetContext("ErrorMessage").AsString(),
            "Unknown error 0x8123ABCD");

  // A status that says nothing becomes Error 3016; another keeps its value.
  const ZEPStatus s3 = ZEPSetComContext(E_FAIL, ZEPStatus());
  EXPECT_EQ(s3.GetVal(), 3016);
  EXPECT_TRUE(s3.IsError());
  // Y4SystemError with ENOENT gives 3091. The failing HRESULT still adds its "Error" key without
  // replacing that number.
  const ZEPStatus s4 = ZEPSetComContext(E_FAIL, Y4SystemError(__FILE__, __LINE__, ENOENT));
  EXPECT_EQ(s4.GetVal(), 3091);
  EXPECT_EQ(s4.GetContext("Error").AsString(), "0x80004005");

  // An HRESULT that is no failure leaves the status as it is, even empty.
  EXPECT_TRUE(ZEPSetComContext(S_OK, ZEPStatus()).IsOk());
  EXPECT_EQ(ZEPSetComContext(S_OK, ZEPStatus()).GetNbStatus(), 0u);
  // S_FALSE has its top bit clear, so it counts as success. No "Error" key is added, and a missing
  // key reads back as type Undefined.
  const ZEPStatus kept = ZEPSetComContext(S_FALSE, Y4SystemError(__FILE__, __LINE__, ENOENT));
  EXPECT_EQ(kept.GetVal(), 3091);
  EXPECT_EQ(kept.GetContext("Error").GetType(), ZEP::Undefined);
}

// The third argument marks the name as optional. An optional name that is missing answers -1, and
// a required one throws a ZEPStatus. The lookup ignores case: "GETNAME" finds id 7.
TEST(Y4ComUtilTest, GetIDsOfNamesOptionalAndRequired) {
  com::Ptr<IDispatch> sample(new y4test::Sample, false);
  EXPECT_EQ(GetIDsOfNames(sample, "getName", false), 7);
  EXPECT_EQ(GetIDsOfNames(sample, "GETNAME", true), 7);
  EXPECT_EQ(GetIDsOfNames(sample, "missing", true), -1);
  try {
    GetIDsOfNames(sample, "missing", false);
    ADD_FAILURE() << "no status";
  } catch (const ZEPStatus& s) {
    EXPECT_EQ(s.GetVal(), 3016);
    EXPECT_EQ(s.GetContext("Name").AsString(), "missing");
    EXPECT_EQ(s.GetContext("Error").AsString(), "0x80020006");
  }
  try {
    // A null dispatch pointer throws com::ComError with E_POINTER, not a ZEPStatus, even though
    // the name is optional.
    GetIDsOfNames(nullptr, "getName", true);
    ADD_FAILURE() << "no error";
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

// DispatchCall takes a dispatch id, the VARTYPE wanted for the result, and the arguments. Sample's
// id 7 is getName, id 8 answers a number, id 9 answers null and id 10 throws.
TEST(Y4ComUtilTest, DispatchCallsConvertTheirResults) {
  com::Ptr<IDispatch> sample(new y4test::Sample, false);
  EXPECT_EQ(DispatchCall(sample, 7, VT_BSTR, {com::Variant(int32_t{3})}).ToString(), "name3");
  EXPECT_EQ(DispatchCall(sample, 8, VT_BSTR).ToString(), "5");  // coerced to the asked type
  // VT_EMPTY asks for no result, so the number from id 8 is dropped.
  EXPECT_EQ(DispatchCall(sample, 8, VT_EMPTY).vt, VT_EMPTY);
  // VT_VARIANT keeps the result as it came back, here VT_NULL.
  EXPECT_EQ(DispatchCall(sample, 9, VT_VARIANT).vt, VT_NULL);
  // The typed wrappers convert the same results: 5 as a long, null as an empty string or null
  // object, and 5 as true.
  EXPECT_EQ(DispatchLong(sample, 8), 5);
  EXPECT_EQ(DispatchString(sample, 9), "");  // a null result is the empty text
  EXPECT_EQ(DispatchObject(sample, 9), nullptr);
  EXPECT_TRUE(DispatchBool(sample, 8));
  try {
    DispatchCall(sample, 10, VT_EMPTY);
    ADD_FAILURE() << "no error";
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Description(), "com.velnix.bus.BusTimeOutException: no answer");
    // The thrown description contains "BusTimeOutException", so mapping the caught error lands on
    // the timeout row's 3016.
    EXPECT_EQ(ZEPY4MapComStatus(__FILE__, __LINE__, e).GetVal(), 3016);
  }
}

// The format is the result type, the name, then the parameter types named p0, p1 and so on.
// Properties, unknown ids and a null pointer all give "<not found>".
TEST(Y4ComUtilTest, SignaturesAndTypeNames) {
  com::Ptr<IDispatch> sample(new y4test::Sample, false);
  EXPECT_EQ(MethodSignature(sample, 7), "VT_BSTR getName(VT_I4 p0)");
  EXPECT_EQ(MethodSignature(sample, 8), "VT_I4 count()");
  EXPECT_EQ(MethodSignature(sample, 11), "<not found>");  // a property, not a method
  EXPECT_EQ(MethodSignature(sample, 99), "<not found>");
  EXPECT_EQ(MethodSignature(nullptr, 7), "<not found>");

  // Values without a name read as an empty text. The VT_ARRAY and VT_BYREF flags are masked off,
  // so only the base type's name is returned.
  const struct {
    VARTYPE type;
    const char* name;
  } names[] = {{VT_EMPTY, "VT_EMPTY"}, {VT_DECIMAL, "VT_DECIMAL"}, {15, ""},
               {VT_I1, "VT_I1"},       {VT_LPWSTR, "VT_LPWSTR"},   {VT_RECORD, "VT_RECORD"},
               {64, "VT_FILETIME"},    {72, "VT_CLSID"},           {73, ""},
               {4095, "VT_BSTR_BLOB"}, {VT_ARRAY | VT_I4, "VT_I4"}, {VT_BYREF | VT_BSTR, "VT_BSTR"}};
  for (const auto& n : names) EXPECT_EQ(getTypeName(n.type), n.name) << n.type;

  const CLSID clsid = {0x602EA84F, 0x8659, 0x403A, {0xBA, 0x2E, 0xEB, 0x45, 0x77, 0x40, 0x80, 0x87}};
  // Formatted in the braced 8-4-4-4-12 grouping with uppercase hex digits.
  EXPECT_EQ(CLSIDAsString(clsid), "{602EA84F-8659-403A-BA2E-EB4577408087}");
}

// The library texts the adapter raises exist and take no arguments: the
// adapter passes none (its own text, where it has one, is the message).
TEST(Y4ComUtilTest, LibraryTextsOfTheAdapterTakeNoArguments) {
  // The message file is looked up next to the shared library that holds the adapter, found through
  // the address of one of its functions.
  const std::string libraryPath = MVGetModulePath(reinterpret_cast<const void*>(&ZEPAdapter::InitMessageFile));
  const std::string dir = std::filesystem::path(libraryPath).parent_path().string();
  MessageFile file(dir.c_str(), "ZEPLibMsgFile", nullptr);
  // Without the ENU language the loop below would only report empty texts, so the test stops here.
  ASSERT_TRUE(file.SetLanguage("ENU"));
  for (int number : {3009, 3016, 3018, 3034, 3071, 3091}) {
    const std::string text = file.FetchMessage(number);
    EXPECT_FALSE(text.empty()) << number;
    // A '%' would mark a placeholder expecting an argument that the adapter never passes.
    EXPECT_EQ(text.find('%'), std::string::npos) << number << ": " << text;
  }
  // 3016 is the number every unmatched COM failure falls back to, so its text must not name a
  // database.
  EXPECT_EQ(std::string(file.FetchMessage(3016)).find("database"), std::string::npos);
}

}  // namespace
