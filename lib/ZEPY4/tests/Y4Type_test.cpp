// Tests of Y4Type: the object model's type and the readable form of each
// VARIANT type, strings, dates and references, and the setters' refusal on
// types that are no strings.
#include "Y4Type.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"

namespace {

class TypeTestAdapter : public ZEPAdapter {
 public:
  TypeTestAdapter() : ZEPAdapter("Y4TypeTest") {}
};

class TypeTestConnection : public ZEPConnection {
 public:
  explicit TypeTestConnection(ZEPAdapter& prmAdapter) : ZEPConnection(prmAdapter, "Y4TypeTestConnection") {}
};

class TypeTestClass : public ZEPClass {
 public:
  TypeTestClass(ZEPConnection& prmConnection, const std::string& prmName) : ZEPClass(prmConnection, prmName) {}

 protected:
  bool vIsValid() const override { return true; }
  ZEPObject vNewObject() override { return ZEPObject(); }
};

std::string DumpOf(const Y4Type& prmType) {
  std::ostringstream out;
  prmType.Dump(out);
  return out.str();
}

Y4Type Of(VARENUM prmType) {
  Y4Type t;
  t.SetVariantType(prmType);
  return t;
}

TEST(Y4TypeTest, VariantTypesMapAndDump) {
  const struct {
    VARENUM type;
    ZEP::DataType data;
    const char* dump;
  } cases[] = {
      {VT_EMPTY, ZEP::Undefined, "????"}, {VT_NULL, ZEP::Null, "null"},       {VT_I2, ZEP::Integer, "i2"},
      {VT_I4, ZEP::Integer, "i4"},        {VT_R4, ZEP::Float, "float"},       {VT_R8, ZEP::Float, "double"},
      {VT_CY, ZEP::Undefined, "????"},    {VT_DATE, ZEP::DateTime, "date"},   {VT_BSTR, ZEP::String, "string"},
      {VT_DISPATCH, ZEP::Undefined, "object(????" ")"},
      {VT_ERROR, ZEP::Undefined, "????"}, {VT_BOOL, ZEP::Integer, "bool"},    {VT_VARIANT, ZEP::Undefined, "????"},
      {VT_UNKNOWN, ZEP::Undefined, "????"}, {VT_DECIMAL, ZEP::Undefined, "????"},
      {VT_I1, ZEP::Integer, "i1"},        {VT_UI1, ZEP::Integer, "ui1"},      {VT_UI2, ZEP::Integer, "ui2"},
      {VT_UI4, ZEP::Integer, "ui4"},      {VT_I8, ZEP::Integer, "i8"},        {VT_UI8, ZEP::Integer, "ui8"},
      {VT_INT, ZEP::Integer, "int"},      {VT_UINT, ZEP::Integer, "uint"},    {VT_VOID, ZEP::Undefined, "????"},
      {VT_LPSTR, ZEP::Undefined, "????"},
  };
  for (const auto& c : cases) {
    const Y4Type t = Of(c.type);
    EXPECT_EQ(t.GetType(), c.data) << c.type;
    EXPECT_EQ(t.GetNativeType(), c.data) << c.type;
    EXPECT_EQ(DumpOf(t), c.dump) << c.type;
  }
  const Y4Type empty;
  EXPECT_EQ(empty.GetVariantType(), VT_EMPTY);
  EXPECT_EQ(empty.GetCardinality(), Y4Type::Required);
  EXPECT_EQ(empty.GetClassP(), nullptr);
}

TEST(Y4TypeTest, StringsAndDates) {
  Y4Type t = Of(VT_BSTR);
  t.SetLength(30);
  EXPECT_EQ(DumpOf(t), "string(30)");
  t.SetStringType(Y4Type::Date);
  EXPECT_EQ(t.GetLength(), 10u);
  EXPECT_EQ(t.GetType(), ZEP::DateTime);
  EXPECT_EQ(t.GetNativeType(), ZEP::String);
  EXPECT_EQ(DumpOf(t), "date(10)");
  t.SetLength(0);
  EXPECT_EQ(DumpOf(t), "date");

  // Copies carry every field.
  Y4Type copy = t;
  EXPECT_EQ(copy.GetStringType(), Y4Type::Date);
  EXPECT_EQ(copy.GetType(), ZEP::DateTime);
}

TEST(Y4TypeTest, SettersRefuseTypesThatAreNoStrings) {
  ZEPAdapter::gGetError(true);
  Y4Type t = Of(VT_I4);
  t.SetLength(12);
  ZEPStatus s = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(s.IsError());
  EXPECT_EQ(s.GetVal(), 3071);
  t.SetStringType(Y4Type::Date);
  s = ZEPAdapter::gGetError(true);
  EXPECT_EQ(s.GetVal(), 3071);
  EXPECT_EQ(t.GetLength(), 0u);
  EXPECT_EQ(t.GetStringType(), Y4Type::String);
  EXPECT_EQ(t.GetType(), ZEP::Integer);
}

TEST(Y4TypeTest, ReferencesByCardinality) {
  MVSmartPtr<ZEPAdapter> adapter(new TypeTestAdapter());
  MVSmartPtr<ZEPConnection> connection(new TypeTestConnection(*adapter));
  MVSmartPtr<ZEPClass> cls(new TypeTestClass(*connection, "Customer"));
  const struct {
    Y4Type::Y4Cardinality cardinality;
    ZEP::DataType data;
    const char* dump;
  } cases[] = {{Y4Type::Optional, ZEP::Object, "object(Customer)"},
               {Y4Type::Required, ZEP::Object, "object(Customer)"},
               {Y4Type::OneOrMore, ZEP::Vector, "vector(Customer)"},
               {Y4Type::ZeroOrMore, ZEP::Vector, "vector(Customer)"}};
  for (const auto& c : cases) {
    Y4Type t = Of(VT_I4);
    t.RefersTo(c.cardinality, cls.GetPtr());
    EXPECT_EQ(t.GetVariantType(), VT_DISPATCH);
    EXPECT_EQ(t.GetType(), c.data);
    EXPECT_EQ(DumpOf(t), c.dump);
    EXPECT_EQ(t.GetClassP(), cls.GetPtr());
  }
  Y4Type noClass;
  noClass.RefersTo(Y4Type::ZeroOrMore, nullptr);
  EXPECT_EQ(noClass.GetVariantType(), VT_DISPATCH);
  EXPECT_EQ(noClass.GetType(), ZEP::Undefined);
  EXPECT_EQ(DumpOf(noClass), "vector(????" ")");
}

}  // namespace
