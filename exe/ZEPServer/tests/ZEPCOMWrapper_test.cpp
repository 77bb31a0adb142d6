// The COM wrapper objects: wrapping and unwrapping, attribute values of
// every type in both directions, writes that reach the library object,
// classes, keys and iterators, the property and parameter collections and
// their errors, and what scripts see of all of it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ServerUserExit.h"
#include "ZEPCOMConnection.h"
#include "ZEPCOMObject.h"
#include "ZEPCOMParameter.h"
#include "ZEPCOMUtil.h"
#include "ZEPTableAdapter.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"
#include "mvcore/MVDateTime.h"

namespace {

using com::Variant;

// A member call through IDispatch as a script makes it; the HRESULT, and
// the error's number and text in prmError.
struct CallError {
  // Stays S_OK unless Invoke answered DISP_E_EXCEPTION: Call fills these three fields only in that
  // case, so a test that reads scode after a plain failure sees S_OK.
  HRESULT scode = S_OK;
  std::string description, source;
};

// An empty prmName goes to DISPID_VALUE, the default member, which is how the tests reach Item
// through obj(key). A failed name lookup is returned as is, before Invoke. On success the result
// is Invoke's own HRESULT.
HRESULT Call(IDispatch* prmObject, const std::string& prmName, uint16_t prmFlags, std::vector<Variant> prmArgs,
             Variant* prmResult, CallError* prmError = nullptr) {
  DISPID id = DISPID_VALUE;
  if (!prmName.empty()) {
    std::string name = prmName;
    // The writable copy gives the name array a non-const buffer to point at, since prmName is
    // const.
    LPOLESTR names[1] = {name.data()};
    const HRESULT hr = prmObject->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
  }
  std::vector<VARIANT> args(prmArgs.size());
  // IDispatch takes its arguments last first, so {a, b} is laid out as {b, a}.
  for (std::size_t i = 0; i < prmArgs.size(); ++i) args[prmArgs.size() - 1 - i] = prmArgs[i];  // last first
  DISPID put = DISPID_PROPERTYPUT;
  // A property put must name its value DISPID_PROPERTYPUT. The value is the last argument given,
  // which the reversal above puts in slot 0.
  const bool isPut = prmFlags & DISPATCH_PROPERTYPUT;
  DISPPARAMS dp{args.empty() ? nullptr : args.data(), isPut ? &put : nullptr, static_cast<UINT>(args.size()),
                isPut ? 1u : 0u};
  EXCEPINFO info{};
  Variant ignored;
  // Invoke always gets a result slot. When the caller passes none, the local one takes the value
  // and drops it.
  const HRESULT hr = prmObject->Invoke(id, IID_NULL, 0, prmFlags, &dp, prmResult ? prmResult : &ignored, &info, nullptr);
  if (hr == DISP_E_EXCEPTION && prmError) {
    prmError->scode = info.scode;
    prmError->description = info.bstrDescription ? info.bstrDescription : "";
    prmError->source = info.bstrSource ? info.bstrSource : "";
  }
  // The strings are freed here whether or not they were copied into prmError. SysFreeString on a
  // null string does nothing.
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

// Both flags are passed so that the same helper reads properties and calls methods such as Next or
// NewObject. A failure is reported as a test failure tagged with the name, and the helper still
// returns whatever result it got.
Variant Get(IDispatch* prmObject, const std::string& prmName, std::vector<Variant> prmArgs = {}) {
  Variant result;
  EXPECT_EQ(Call(prmObject, prmName, DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(prmArgs), &result), S_OK)
      << prmName;
  return result;
}

// A connection that makes the classes of its tables on first use, as a
// plug-in would.
class ClassConnection : public ztable::TableConnection {
 public:
  ClassConnection(ZEPAdapter& prmAdapter, ztable::World& prmWorld)
      : TableConnection(prmAdapter, "Shop"), world(prmWorld) {}
  using ZEPConnection::AddClass;
  // Only ORDERS is made on demand, with NO and ITEM and key PK on NO. Any other name answers
  // nullptr.
  ZEPClass* vNewClass(const std::string& prmName) override {
    if (prmName != "ORDERS") return nullptr;
    ztable::TableClass* cls = world.MakeClass(*this, "ORDERS", {{"NO", ZEP::Integer}, {"ITEM", ZEP::String}});
    cls->Key("PK", {"NO"});
    return cls;
  }
  // Held by reference, so the World must outlive the connection.
  ztable::World& world;
};

class ZEPCOMWrapperTest : public ::testing::Test {
 protected:
  // Builds CUSTOMER with one attribute of each type and key PK on ID. It stores rows 1 to 3 and 7
  // and takes row 7 as the object under test. Row 2, for instance, is ("name2", true, 3.0, 0,
  // 120).
  ZEPCOMWrapperTest() : connection(new ClassConnection(*world.adapter, world)) {
    cls = world.MakeClass(*connection, "CUSTOMER",
                          {{"ID", ZEP::Integer},
                           {"NAME", ZEP::String},
                           {"ACTIVE", ZEP::Boolean},
                           {"RATE", ZEP::Float},
                           {"BORN", ZEP::DateTime},
                           {"WAIT", ZEP::Duration}});
    EXPECT_TRUE(cls->Key("PK", {"ID"}).IsOk());
    connection->AddClass(*cls);
    for (int id = 1; id <= 3; ++id)
      cls->Put(zeptest::Row(id, ("name" + std::to_string(id)).c_str(), true, 1.5 * id, 0, 60 * id));
    cls->Put(zeptest::Row(7, "seven", false, 2.5, 0, 0));
    object = cls->GetObject(0, ZEPData(7), ZEP::SearchBoth);
    EXPECT_TRUE(object.IsValid());
    connectionObject = CZEPCOMConnection::New(*connection, nullptr);
    // The class wrapper comes from the connection wrapper, not built alone, because later tests
    // compare pointers: Classes("customer") and an object's Class must be this same wrapper.
    classObject = CZEPCOMConnection::FromDispatch(connectionObject.Get())->GetClassObject(*cls);
    objectObject = CZEPCOMObject::New(object, classObject.Get());
  }

  // The connection holds its classes and they hold it: closing it lets both go.
  ~ZEPCOMWrapperTest() override { connection->Close(); }

  // Declared before connection so that it is built first: the initializer list reads
  // world.adapter.
  ztable::World world;
  MVSmartPtr<ClassConnection> connection;
  ztable::TableClass* cls;
  ZEPObject object;
  com::Ptr<IDispatch> connectionObject, classObject, objectObject;
};

TEST_F(ZEPCOMWrapperTest, WrapUnwrapRoundTrip) {
  ZEPObject back;
  ASSERT_TRUE(CZEPCOMUtil::GetZEPObjectFromIUnknown(objectObject.Get(), back));
  EXPECT_EQ(back, object);  // the same object behind a counted copy of its handle
  ZEPObject untouched = object;
  // A class wrapper is not an object wrapper, so the unwrap is refused.
  EXPECT_FALSE(CZEPCOMUtil::GetZEPObjectFromIUnknown(classObject.Get(), untouched));
  EXPECT_FALSE(CZEPCOMUtil::GetZEPObjectFromIUnknown(nullptr, untouched));
  // A different IDispatch implementation around the same object is refused too, so the unwrap
  // works only on this library's object wrappers.
  com::Ptr<IDispatch> foreign(static_cast<IDispatch*>(new scripttest::Wrapper("Object", "x", object)), false);
  EXPECT_FALSE(CZEPCOMUtil::GetZEPObjectFromIUnknown(foreign.Get(), untouched));
  // Every refused call above leaves the output handle as it was.
  EXPECT_EQ(untouched, object);
}

// Each type in and out; a value that does not fit is refused with 13 or 6
// and leaves the attribute as it was.
TEST_F(ZEPCOMWrapperTest, AttributePutAndGetPerType) {
  DATE noon = 0;
  ASSERT_TRUE(com::OleDateFromText("2030-07-01 12:00:00", &noon));
  // 2^40 does not fit in 32 bits. The table expects such a value to read back as a double, not an
  // int.
  const long big = 1L << 40;
  struct Case {
    const char* attribute;
    Variant in;
    HRESULT refused;   // S_OK: accepted
    Variant out;       // what a read gives afterwards (accepted only)
  } cases[] = {
      {"ID", Variant(int32_t{42}), S_OK, Variant(int32_t{42})},
      {"ID", Variant(static_cast<long long>(big)), S_OK, Variant(static_cast<double>(big))},
      {"ID", Variant(static_cast<double>(big)), S_OK, Variant(static_cast<double>(big))},
      {"ID", Variant("17"), S_OK, Variant(int32_t{17})},
      {"ID", Variant("seventeen"), DISP_E_TYPEMISMATCH, Variant()},
      {"ID", Variant(1e30), DISP_E_OVERFLOW, Variant()},
      {"ID", Variant::Null(), S_OK, Variant::Null()},
      {"NAME", Variant("Ada"), S_OK, Variant("Ada")},
      {"NAME", Variant(int32_t{5}), S_OK, Variant("5")},
      {"ACTIVE", Variant(true), S_OK, Variant(true)},
      {"ACTIVE", Variant("maybe"), DISP_E_TYPEMISMATCH, Variant()},
      {"RATE", Variant(0.25), S_OK, Variant(0.25)},
      {"BORN", Variant::Date(noon), S_OK, Variant::Date(noon)},
      {"BORN", Variant("2030-07-01 12:00:00"), S_OK, Variant::Date(noon)},
      {"BORN", Variant("not a date"), DISP_E_TYPEMISMATCH, Variant()},
      {"WAIT", Variant(int32_t{90}), S_OK, Variant(int32_t{90})},
  };
  for (const Case& c : cases) {
    // The case's position in the table, taken from the pointer difference, tells which row failed.
    SCOPED_TRACE(std::string(c.attribute) + " <- case " + std::to_string(&c - cases));
    // A snapshot from the library side, to prove a refused write changed nothing.
    const ZEPData before = object.GetData(c.attribute);
    CallError error;
    const HRESULT hr = Call(objectObject.Get(), c.attribute, DISPATCH_PROPERTYPUT, {c.in}, nullptr, &error);
    if (c.refused != S_OK) {
      EXPECT_EQ(hr, DISP_E_EXCEPTION);
      EXPECT_EQ(error.scode, c.refused);
      // The error text must name the attribute, e.g. "ID" for "seventeen".
      EXPECT_NE(error.description.find(c.attribute), std::string::npos) << error.description;
      EXPECT_TRUE(object.GetData(c.attribute) == before);
      continue;
    }
    ASSERT_EQ(hr, S_OK) << error.description;
    const Variant out = Get(objectObject.Get(), c.attribute);
    // The variant types are compared first. A Null has no text to compare, so for Null only the
    // type is checked.
    ASSERT_EQ(out.vt, c.out.vt);
    if (out.vt != VT_NULL) {
      // Values are compared as text, so 42 and "42" would differ only by type, which was checked
      // just above.
      EXPECT_EQ(Variant(out).ToString(), Variant(c.out).ToString());
    }
  }
  // The 64-bit value reached the library object whole.
  ASSERT_EQ(Call(objectObject.Get(), "ID", DISPATCH_PROPERTYPUT, {Variant(static_cast<long long>(big) + 1)}, nullptr), S_OK);
  // Read from the library object itself: the exact 2^40 + 1, not a rounded double.
  EXPECT_EQ(object.GetData("ID").AsInteger(), big + 1);
  // The "no date" reads as Null.
  ASSERT_TRUE(object.SetData("BORN", ZEPData(MVDateTime::minimum)).IsOk());
  EXPECT_EQ(Get(objectObject.Get(), "BORN").vt, VT_NULL);
}

TEST_F(ZEPCOMWrapperTest, ObjectMembersAndUnknownNames) {
  // The lowercase "name" still finds NAME.
  EXPECT_EQ(Get(objectObject.Get(), "", {Variant("name")}).ToString(), "seven");  // default Item, any case
  EXPECT_FALSE(Get(objectObject.Get(), "IsNew").ToBool());
  EXPECT_TRUE(Get(objectObject.Get(), "IsValid").ToBool());
  // The unique key of row 7 is the text of its ID.
  EXPECT_EQ(Get(objectObject.Get(), "GetUniqueKey").ToString(), "7");
  // Class answers the very wrapper the object was made with.
  EXPECT_EQ(Get(objectObject.Get(), "Class").pdispVal, classObject.Get());
  // An unknown name: error 438, whose text names it.
  CallError error;
  Variant result;
  EXPECT_EQ(Call(objectObject.Get(), "NoSuchField", DISPATCH_PROPERTYGET, {}, &result, &error), DISP_E_EXCEPTION);
  // The script-level error 438 as an HRESULT.
  EXPECT_EQ(static_cast<uint32_t>(error.scode), 0x800A01B6u);
  EXPECT_NE(error.description.find("NoSuchField"), std::string::npos) << error.description;
  // Save goes to the table.
  ASSERT_EQ(Call(objectObject.Get(), "NAME", DISPATCH_PROPERTYPUT, {Variant("saved")}, nullptr), S_OK);
  // The put only marks the object modified. The table row changes only at Save.
  EXPECT_TRUE(Get(objectObject.Get(), "IsModified").ToBool());
  ASSERT_EQ(Call(objectObject.Get(), "Save", DISPATCH_METHOD, {}, nullptr), S_OK);
  // Column 1 of the row keyed "7" is NAME.
  EXPECT_EQ(std::string(cls->Rows().at("7")[1].AsCharP("")), "saved");
}

// Objects wrapped with their class's wrapper answer one member-table number
// per set of attribute names, so that a script keeps the ids it looked up;
// an unknown name has one id on every object and its error still names it.
TEST_F(ZEPCOMWrapperTest, ObjectsOfOneClassShareTheirNames) {
  // Reads the member-table number a DispatchObject reports for a wrapper.
  auto tableId = [](const com::Ptr<IDispatch>& prmObject) {
    return com::DispatchObject::From(prmObject.Get())->MemberTableId();
  };
  ztable::TableClass* person = world.MakeClass(*connection, "PERSON", {{"NAME", ZEP::String}, {"ID", ZEP::Integer}});
  ASSERT_TRUE(person->Key("PK", {"ID"}).IsOk());
  person->Put(zeptest::Row("ann", 5));
  const ZEPObject ann = person->GetObject(0, ZEPData(5), ZEP::SearchBoth);
  ASSERT_TRUE(ann.IsValid());
  const com::Ptr<IDispatch> personClass = CZEPCOMConnection::FromDispatch(connectionObject.Get())->GetClassObject(*person);
  const com::Ptr<IDispatch> annObject = CZEPCOMObject::New(ann, personClass.Get());
  const com::Ptr<IDispatch> again = CZEPCOMObject::New(object, classObject.Get());
  EXPECT_NE(tableId(objectObject), 0u);
  EXPECT_EQ(tableId(objectObject), tableId(again));
  EXPECT_NE(tableId(objectObject), tableId(annObject));
  // A class wrapper has member names of its own, so it has its own table.
  EXPECT_NE(tableId(objectObject), com::DispatchObject::From(classObject.Get())->MemberTableId());
  // Without a class wrapper the number is 0, and so is it when the wrapper belongs to another
  // class.
  EXPECT_EQ(tableId(CZEPCOMObject::New(object, nullptr)), 0u);     // no class wrapper: no promise
  EXPECT_EQ(tableId(CZEPCOMObject::New(object, personClass.Get())), 0u);  // another class's wrapper

  std::string name = "NoSuchField";
  LPOLESTR names[1] = {name.data()};
  DISPID first = 0, second = 0;
  // The unknown name still gets an id rather than DISP_E_UNKNOWNNAME. The error comes only at
  // Invoke.
  ASSERT_EQ(objectObject->GetIDsOfNames(IID_NULL, names, 1, 0, &first), S_OK);
  ASSERT_EQ(annObject->GetIDsOfNames(IID_NULL, names, 1, 0, &second), S_OK);
  EXPECT_EQ(first, second);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO info{};
  Variant result;
  // The id is invoked on a third wrapper. The error text still names the name looked up, so the id
  // alone must carry it.
  ASSERT_EQ(again->Invoke(first, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &info, nullptr), DISP_E_EXCEPTION);
  EXPECT_NE(std::string(info.bstrDescription ? info.bstrDescription : "").find("NoSuchField"), std::string::npos);
  // Frees the strings Invoke put in info.
  ClearExcepInfo(&info);
}

TEST_F(ZEPCOMWrapperTest, ClassesKeysAndIterators) {
  // The same class object through the connection's collection.
  const Variant classes = Get(connectionObject.Get(), "Classes");
  // Lookup by class name ignores case and returns the fixture's class wrapper.
  EXPECT_EQ(Get(classes.pdispVal, "", {Variant("customer")}).pdispVal, classObject.Get());
  EXPECT_EQ(Get(classObject.Get(), "Connection").pdispVal, connectionObject.Get());
  // "Test" is the name of the World's adapter.
  EXPECT_EQ(Get(Get(connectionObject.Get(), "Adapter").pdispVal, "Name").ToString(), "Test");
  // An unknown class is a library failure with its status.
  CallError error;
  Variant result;
  EXPECT_EQ(Call(classes.pdispVal, "", DISPATCH_PROPERTYGET, {Variant("NOPE")}, &result, &error), DISP_E_EXCEPTION);
  // Only a failure is required; the exact code is the library's status.
  EXPECT_TRUE(FAILED(error.scode));
  EXPECT_NE(error.description.find("NOPE"), std::string::npos) << error.description;

  // GetObject by one key value or an array of them; Nothing when absent.
  EXPECT_EQ(Get(Get(classObject.Get(), "GetObject", {Variant(int32_t{2})}).pdispVal, "NAME").ToString(), "name2");
  // Key 99 has no row, so the result is Nothing: a null dispatch pointer, not an error.
  EXPECT_EQ(Get(classObject.Get(), "GetObject", {Variant(int32_t{99})}).pdispVal, nullptr);
  // PK has one attribute, so two key values are a bad index.
  EXPECT_EQ(Call(classObject.Get(), "GetObject", DISPATCH_METHOD, {Variant(int32_t{1}), Variant(int32_t{5})}, &result,
                 &error),
            DISP_E_EXCEPTION);
  EXPECT_EQ(error.scode, DISP_E_BADINDEX);

  // An iterator with a filter: Next is False at the end.
  const Variant iterator = Get(classObject.Get(), "GetIterator", {Variant("ID>1")});
  std::vector<std::string> seen;
  while (Get(iterator.pdispVal, "Next").ToBool()) seen.push_back(Get(Get(iterator.pdispVal, "Object").pdispVal, "NAME").ToString());
  EXPECT_EQ(seen, (std::vector<std::string>{"name2", "name3", "seven"}));
  // Once Next has said False, Object is Nothing.
  EXPECT_EQ(Get(iterator.pdispVal, "Object").pdispVal, nullptr);

  // NewObject: a new object of the class.
  const Variant made = Get(classObject.Get(), "NewObject");
  EXPECT_TRUE(Get(made.pdispVal, "IsNew").ToBool());
}

// The connection starts with no classes, so ORDERS must come from vNewClass on first lookup.
TEST_F(ZEPCOMWrapperTest, ClassesMadeOnFirstUseAndDetachedClasses) {
  MVSmartPtr<ClassConnection> shop(new ClassConnection(*world.adapter, world));
  com::Ptr<IDispatch> connection = CZEPCOMConnection::New(*shop, nullptr);
  const Variant classes = Get(connection.Get(), "Classes");
  const Variant orders = Get(classes.pdispVal, "", {Variant("ORDERS")});
  ASSERT_NE(orders.pdispVal, nullptr);
  // After one lookup the collection holds just that class.
  EXPECT_EQ(Get(classes.pdispVal, "Count").lVal, 1);
  // Numeric indexes are one-based: 1 is the class just made.
  EXPECT_EQ(Get(classes.pdispVal, "", {Variant(int32_t{1})}).pdispVal, orders.pdispVal);
  // Once its connection object is gone, a class still answers (with a
  // connection object of its own).
  com::Ptr<IDispatch> keep(orders.pdispVal);
  // Drops the only reference to the connection wrapper while the class wrapper lives on.
  connection = nullptr;
  EXPECT_EQ(Get(Get(keep.Get(), "Connection").pdispVal, "Name").ToString(), "Shop");
  keep = nullptr;
  // The class wrapper is released first. Closing then breaks the hold between the connection and
  // its classes, which no fixture does for this connection.
  shop->Close();
}

// The parameter collection handed to service exits.
class ZEPCOMWrapperParameterTest : public ::testing::Test {
 protected:
  // Customer is a string input and Amount an integer in-out parameter with value 12. The
  // collection is built with nullptr as its first argument.
  ZEPCOMWrapperParameterTest() : parameters(new ZEPCollection<ZEPParameter>()) {
    parameters->Add(ZEPParameter("Customer", ZEPData(std::string("C-1")), ZEP::String, ZEP::Input));
    parameters->Add(ZEPParameter("Amount", ZEPData(12), ZEP::Integer, ZEP::InputOutput));
    EXPECT_EQ(CDefaultPropertyDelegate::CreateParameterCollection(nullptr, parameters, collection), S_OK);
  }
  MVSmartPtr<ZEPCollection<ZEPParameter>> parameters;
  com::Ptr<IDispatch> collection;
};

TEST_F(ZEPCOMWrapperParameterTest, ItemByIndexNameAndItsErrors) {
  EXPECT_EQ(Get(collection.Get(), "Count").lVal, 2);
  // A 16-bit index works as well as a 32-bit one, and 1 is the first parameter.
  const Variant first = Get(collection.Get(), "", {Variant(int16_t{1})});
  EXPECT_EQ(Get(first.pdispVal, "Name").ToString(), "Customer");
  // The name lookup ignores case and gives the same object as index 2.
  EXPECT_EQ(Get(collection.Get(), "Item", {Variant("amount")}).pdispVal, Get(collection.Get(), "", {Variant(int32_t{2})}).pdispVal);
  EXPECT_EQ(Get(first.pdispVal, "Type").lVal, cString);
  EXPECT_EQ(Get(first.pdispVal, "Direction").lVal, ZEP::Input);

  struct Bad {
    Variant key;
    HRESULT scode;
  } bad[] = {
      {Variant(int32_t{0}), static_cast<HRESULT>(0xA0400C09u)},
      {Variant(int32_t{3}), static_cast<HRESULT>(0xA0400C09u)},
      {Variant("Missing"), static_cast<HRESULT>(0xA0400C09u)},
      {Variant(1.0), E_INVALIDARG},
      {Variant::Null(), E_INVALIDARG},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(Variant(b.key).vt);
    CallError error;
    Variant result;
    EXPECT_EQ(Call(collection.Get(), "", DISPATCH_PROPERTYGET, {b.key}, &result, &error), DISP_E_EXCEPTION);
    EXPECT_EQ(error.scode, b.scode);
    // Source and text are checked only for the library's own code.
    if (b.scode != E_INVALIDARG) {
      EXPECT_EQ(error.source, "StaticCollection object");
      EXPECT_FALSE(error.description.empty());
    }
  }
}

TEST_F(ZEPCOMWrapperParameterTest, WritesReachTheCollection) {
  const Variant amount = Get(collection.Get(), "", {Variant("Amount")});
  // The text "40" is converted to the parameter's type, so the stored value stays an Integer.
  ASSERT_EQ(Call(amount.pdispVal, "Value", DISPATCH_PROPERTYPUT, {Variant("40")}, nullptr), S_OK);
  EXPECT_EQ((*parameters)[1].Value().AsInteger(), 40);
  EXPECT_EQ((*parameters)[1].Value().GetType(), ZEP::Integer);
  CallError error;
  // Text that is not a number is refused, and the 40 from before remains.
  EXPECT_EQ(Call(amount.pdispVal, "Value", DISPATCH_PROPERTYPUT, {Variant("many")}, nullptr, &error), DISP_E_EXCEPTION);
  EXPECT_EQ(error.scode, DISP_E_TYPEMISMATCH);
  EXPECT_EQ((*parameters)[1].Value().AsInteger(), 40);
}

// What scripts see: attributes by name, For Each over collections, errors.
class ZEPCOMWrapperScriptTest : public ZEPCOMWrapperTest {
 protected:
  // The cache is built from an empty configuration; it is the source of the user-exit server the
  // scripts run in.
  ZEPCOMWrapperScriptTest() : cache(process, builder.cfg()) {
    EXPECT_TRUE(cache.Initialize(true).IsOk());
    server = cache.GetUserExitServer();
  }
  // Each call loads its code as a new module, M1, M2 and so on. The argument pointers refer to
  // prmArgs, which outlives the call.
  ZEPStatus Run(const std::string& prmCode, const std::string& prmProcedure, std::vector<Variant> prmArgs) {
    long h = -1;
    EXPECT_TRUE(server->AddCode(h, prmCode, "M" + std::to_string(++modules)).IsOk());
    std::vector<const com::Variant*> argPV;
    for (const Variant& a : prmArgs) argPV.push_back(&a);
    return server->CallUserExit(h, prmProcedure, ZEPServerUserExit::RTNothing, argPV, nullptr, nullptr);
  }
  // Joins the messages of every status entry, for failure output and text searches.
  std::string Text(const ZEPStatus& prmStatus) {
    std::string text;
    for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) text += prmStatus.Get(static_cast<int>(i)).GetMsg();
    return text;
  }

  // Declared before cache, which is built from both builder and process.
  cfgtest::CfgBuilder builder;
  scripttest::Process process;
  ZEPServerCache cache;
  std::shared_ptr<ZEPServerUserExit> server;
  int modules = 0;
};

TEST_F(ZEPCOMWrapperScriptTest, AScriptWritesReachTheLibraryObject) {
  const ZEPStatus status = Run(
      "Sub Go(o)\n"
      "  o.NAME = UCase(o.Name) & \"!\"\n"
      "  o(\"RATE\") = o.RATE * 2\n"
      "  o.ID = 2 ^ 40\n"
      "End Sub\n",
      "Go", {Variant(objectObject.Get())});
  ASSERT_TRUE(status.IsOk()) << Text(status);
  EXPECT_EQ(std::string(object.GetData("NAME").AsCharP("")), "SEVEN!");
  EXPECT_DOUBLE_EQ(object.GetData("RATE").AsFloat(), 5.0);
  EXPECT_EQ(object.GetData("ID").AsInteger(), 1L << 40);
}

// One member access in a script meets objects of two classes whose
// attributes have other orders, and an unknown name on both: each object
// answers for its own class.
TEST_F(ZEPCOMWrapperScriptTest, OneAccessServesObjectsOfSeveralClasses) {
  // PERSON lists NAME before ID, the reverse of CUSTOMER's order.
  ztable::TableClass* person = world.MakeClass(*connection, "PERSON", {{"NAME", ZEP::String}, {"ID", ZEP::Integer}});
  ASSERT_TRUE(person->Key("PK", {"ID"}).IsOk());
  person->Put(zeptest::Row("ann", 5));
  const ZEPObject ann = person->GetObject(0, ZEPData(5), ZEP::SearchBoth);
  const com::Ptr<IDispatch> personClass = CZEPCOMConnection::FromDispatch(connectionObject.Get())->GetClassObject(*person);
  const com::Ptr<IDispatch> annObject = CZEPCOMObject::New(ann, personClass.Get());
  // The loop runs three times, so each access site in Show and Missing meets both classes more
  // than once. Missing expects "438 True" from both.
  const ZEPStatus status = Run(
      "Function Show(o)\n"
      "  Show = o.NAME & \"/\" & o.ID\n"
      "End Function\n"
      "Function Missing(o)\n"
      "  On Error Resume Next\n"
      "  Missing = o.NOSUCH\n"
      "  Missing = Err.Number & \" \" & (InStr(Err.Description, \"NOSUCH\") > 0)\n"
      "End Function\n"
      "Sub Go(a, b)\n"
      "  Dim i\n"
      "  For i = 1 To 3\n"
      "    If Show(a) <> \"seven/7\" Then LogMsg.RaiseError \"a \" & Show(a)\n"
      "    If Show(b) <> \"ann/5\" Then LogMsg.RaiseError \"b \" & Show(b)\n"
      "    If Missing(a) <> \"438 True\" Or Missing(b) <> \"438 True\" Then\n"
      "      LogMsg.RaiseError \"missing \" & Missing(a) & \" / \" & Missing(b)\n"
      "    End If\n"
      "  Next\n"
      "End Sub\n",
      "Go", {Variant(objectObject.Get()), Variant(annObject.Get())});
  ASSERT_TRUE(status.IsOk()) << Text(status);
}

// A script indexes a connection's classes as Classes("X") as well as
// Classes.Item("X"), and both give the same class object.
TEST_F(ZEPCOMWrapperScriptTest, ClassesIndexedLikeTheirItem) {
  // Classes("customer") goes through the default member and must give the same object as Item,
  // whatever the case.
  const ZEPStatus status = Run(
      "Sub Go(c)\n"
      "  If Not c.Classes(\"customer\") Is c.Classes.Item(\"CUSTOMER\") Then LogMsg.RaiseError \"not the same\"\n"
      "  If c.Classes(\"CUSTOMER\").Name <> \"CUSTOMER\" Then LogMsg.RaiseError \"name\"\n"
      "End Sub\n",
      "Go", {Variant(connectionObject.Get())});
  EXPECT_TRUE(status.IsOk()) << Text(status);
}

// Trim plus the name turns " x " into "xA" and " y" into "yB". IDs 1 + 2 + 3 + 7 = 13. The
// attribute names are then appended to 13 in the order the class was made.
TEST_F(ZEPCOMWrapperScriptTest, ForEachOverCollections) {
  MVSmartPtr<ZEPCollection<ZEPParameter>> parameters(new ZEPCollection<ZEPParameter>());
  parameters->Add(ZEPParameter("A", ZEPData(std::string(" x ")), ZEP::String, ZEP::InputOutput));
  parameters->Add(ZEPParameter("B", ZEPData(std::string(" y")), ZEP::String, ZEP::InputOutput));
  com::Ptr<IDispatch> collection;
  ASSERT_EQ(CDefaultPropertyDelegate::CreateParameterCollection(nullptr, parameters, collection), S_OK);
  const ZEPStatus status = Run(
      "Sub Go(prms, cls)\n"
      "  Dim p, o, n\n"
      "  For Each p In prms : p.Value = Trim(p.Value) & p.Name : Next\n"
      "  For Each o In cls : n = n + o.ID : Next\n"
      "  If n <> 13 Then LogMsg.RaiseError \"sum \" & n\n"
      "  For Each a In cls.Attributes : n = n & a.Name : Next\n"
      "  If n <> \"13IDNAMEACTIVERATEBORNWAIT\" Then LogMsg.RaiseError \"names \" & n\n"
      "End Sub\n",
      "Go", {Variant(collection.Get()), Variant(classObject.Get())});
  ASSERT_TRUE(status.IsOk()) << Text(status);
  EXPECT_EQ((*parameters)[0].Value().AsString(), "xA");
  EXPECT_EQ((*parameters)[1].Value().AsString(), "yB");
}

// Each statement fails fatally, for an unknown name, a type mismatch or an overflow. The status
// text names the member, and ID keeps its 7 every time.
TEST_F(ZEPCOMWrapperScriptTest, ScriptErrorsNameWhatFailed) {
  struct Case {
    const char* statement;
    const char* expected;  // in the status text
  } cases[] = {
      {"o.NOSUCH = 1", "NOSUCH"},
      {"o.ID = \"abc\"", "ID"},
      {"o.ID = 1E+30", "ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const ZEPStatus status = Run(std::string("Sub Go(o)\n  ") + c.statement + "\nEnd Sub\n", "Go",
                                 {Variant(objectObject.Get())});
    EXPECT_TRUE(status.IsFatal());
    EXPECT_NE(Text(status).find(c.expected), std::string::npos) << Text(status);
    EXPECT_EQ(object.GetData("ID").AsInteger(), 7);
  }
}

}  // namespace
