// ZEPInternalObjectImpl: construction from values, reading, converting
// writes, the null and modified bits, and saving.
#include "ZEPInternalObjectImpl.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPPtrHandler.h"
#include "ZEPVector.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;
using zeptest::TestClass;
using zeptest::TestObject;

class ImplTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    cls = world.MakeClass("T", {{"I", ZEP::Integer}, {"F", ZEP::Float}, {"S", ZEP::String}, {"V", ZEP::Vector}});
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  zeptest::World world;
  TestClass* cls = nullptr;
};

TEST_F(ImplTest, NewObjectsAreNullEverywhere) {
  ZEPObject o = cls->Create();
  TestObject* impl = TestClass::Impl(o);
  EXPECT_TRUE(o.IsNew());
  EXPECT_FALSE(o.IsModified());
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(o.GetData(i).GetType(), ZEP::Null) << i;
  EXPECT_EQ(impl->GetNullFields().CountOf(true), 4u);
  EXPECT_EQ(impl->GetUndefinedFields().Size(), 0u);
  EXPECT_EQ(o.GetData(4u).GetType(), ZEP::Undefined);  // bad order: no report
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

// The object loaded from Row(1, 2, "three", &vector, "ignored").
void ExpectRowOneLoaded(const ZEPObject& o) {
  EXPECT_FALSE(o.IsNew());
  EXPECT_FALSE(o.IsModified());
  EXPECT_EQ(o.GetData(0u).AsInteger(), 1);
  EXPECT_EQ(o.GetData(1u).GetType(), ZEP::Null);  // an Integer for a Float: not converted
  EXPECT_EQ(o.GetData(2u).AsString(), "three");
  EXPECT_EQ(o.GetData(3u).GetType(), ZEP::Vector);
}

TEST_F(ImplTest, LoadedValuesOfTheWrongTypeAreNull) {
  ZEPVector vector;
  ZEPObject o = cls->Load(Row(1, 2, "three", &vector, "ignored"));
  ExpectRowOneLoaded(o);
  ZEPObject nulls = cls->Load(Row(ZEPData(0L, ZEP::Null), 1.5, "x", &vector));
  EXPECT_EQ(nulls.GetData(0u).GetType(), ZEP::Null);
  EXPECT_DOUBLE_EQ(nulls.GetData(1u).AsFloat(), 1.5);
  EXPECT_THROW(cls->Load(Row(1, 2.0)), std::out_of_range);
  EXPECT_EQ(world.counters.objectsMade, world.counters.objectsFreed + 2);  // the refused one is gone
}

// A row reader reuses its vector: the values go into the object, the vector
// keeps its size, and the object reads as one loaded from copies.
TEST_F(ImplTest, ValuesTakenOverLoadAsCopiedOnes) {
  ZEPVector vector;
  mvvector<ZEPData> row = Row(1, 2, "three", &vector, "ignored");
  ZEPObject o = cls->LoadTaking(row);
  EXPECT_EQ(row.size(), 5u);
  ExpectRowOneLoaded(o);
  // The vector is filled again for the next row; the first object keeps its values.
  row = Row(4, 5.5, "six", &vector);
  ZEPObject next = cls->LoadTaking(row);
  EXPECT_EQ(next.GetData(2u).AsString(), "six");
  EXPECT_DOUBLE_EQ(next.GetData(1u).AsFloat(), 5.5);
  EXPECT_EQ(o.GetData(2u).AsString(), "three");
  mvvector<ZEPData> shortRow = Row(1, 2.0);
  EXPECT_THROW(cls->LoadTaking(shortRow), std::out_of_range);
  EXPECT_EQ(world.counters.objectsMade, world.counters.objectsFreed + 2);  // the refused one is gone
}

TEST_F(ImplTest, WritesConvertToTheAttributeType) {
  ZEPObject o = cls->Create();
  struct Case {
    unsigned attr;
    ZEPData value;
    ZEP::DataType type;
    const char* text;
  };
  const Case cases[] = {
      {1, ZEPData(3), ZEP::Float, "3.000000"},
      {0, ZEPData(" 12 "), ZEP::Integer, "12"},
      {0, ZEPData(), ZEP::Integer, "0"},
      {2, ZEPData(), ZEP::String, "Undefined"},
      {2, ZEPData(4.5), ZEP::String, "4.5"},
      // A Float written into a text keeps every digit.
      {2, ZEPData(1e-300), ZEP::String, "1e-300"},
      {2, ZEPData(123456.7890123), ZEP::String, "123456.7890123"},
      {2, ZEPData(-0.0), ZEP::String, "-0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(o.SetData(c.attr, c.value).IsOk());
    const ZEPData now = o.GetData(c.attr);
    EXPECT_EQ(now.GetType(), c.type) << c.text;
    EXPECT_STREQ(now.AsCharP(""), c.text);
  }
  EXPECT_TRUE(o.IsModified());
  EXPECT_EQ(TestClass::Impl(o)->GetModifiedFields().CountOf(true), 3u);
  const ZEPStatus bad = o.SetData(9u, ZEPData(1));
  EXPECT_EQ(bad.GetVal(), ZEPMsg::AttributeUnknown);
  EXPECT_STRNE(bad.GetFile(), "");
  EXPECT_EQ(o.SetData("NOPE", ZEPData(1)).GetVal(), ZEPMsg::AttributeUnknown);
}

// A value the attribute cannot hold is refused with an error that names the
// value, the attribute, its class and its type; the attribute keeps its
// value and is not marked modified.
TEST_F(ImplTest, AValueTheAttributeCannotHoldIsRefusedAndNamed) {
  ZEPObject o = cls->Load(Row(1, 2.5, "three", ZEPData(0L, ZEP::Null)));
  struct Case {
    unsigned attr;
    ZEPData value;
    const char* shown;
  };
  const Case cases[] = {
      {0, ZEPData("abc"), "abc"},
      {0, ZEPData("12abc"), "12abc"},
      {0, ZEPData("99999999999999999999"), "99999999999999999999"},
      {1, ZEPData("1,5"), "1,5"},
  };
  for (const Case& c : cases) {
    const ZEPStatus refused = o.SetData(c.attr, c.value);
    EXPECT_EQ(refused.GetSeverity(), ZEP::Error) << c.shown;
    EXPECT_EQ(refused.GetVal(), ZEPMsg::ValueNotConvertible) << c.shown;
    const std::string text = refused.GetMsg();
    for (const std::string& named : {std::string("\"") + c.shown + "\"", std::string("\"T\""),
                                     std::string("\"") + cls->GetAttribute(c.attr).GetName() + "\"",
                                     cls->GetAttribute(c.attr).GetTypeName()})
      EXPECT_NE(text.find(named), std::string::npos) << text << " should name " << named;
  }
  EXPECT_EQ(o.GetData(0u).AsInteger(), 1);
  EXPECT_DOUBLE_EQ(o.GetData(1u).AsFloat(), 2.5);
  EXPECT_FALSE(o.IsModified());
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

TEST_F(ImplTest, NullReleasesTheTextOnce) {
  ZEPData text("held text");
  const ZEPPtrHandler* holder = text.GetInternal().data.Pointer.DataPtr.HandlerP;
  ZEPObject o = cls->Create();
  ASSERT_TRUE(o.SetData(2u, text).IsOk());
  // An owned text is already a String: the object shares its holder.
  const ZEPData stored = o.GetData(2u);
  EXPECT_EQ(stored.GetInternal().data.Pointer.DataPtr.HandlerP, holder);
  EXPECT_EQ(holder->NbRef(), 3u);  // `text`, the object's value, `stored`
  ASSERT_TRUE(o.SetData(2u, ZEPData(0L, ZEP::Null)).IsOk());
  EXPECT_EQ(holder->NbRef(), 2u);  // `text` and `stored` now
  EXPECT_EQ(o.GetData(2u).GetType(), ZEP::Null);
  EXPECT_TRUE(TestClass::Impl(o)->GetNullFields()[2]);
  EXPECT_TRUE(TestClass::Impl(o)->GetModifiedFields()[2]);
}

// Values live inside the object up to eight attributes and in an array of
// their own beyond: narrow and wide objects load, write and copy alike, and
// a copy is independent of its original.
TEST_F(ImplTest, NarrowAndWideObjectsLoadWriteAndCopy) {
  TestClass* wide = world.MakeClass(
      "W", {{"A", ZEP::Integer}, {"B", ZEP::String}, {"C", ZEP::Integer}, {"D", ZEP::String}, {"E", ZEP::Integer},
            {"F", ZEP::String}, {"G", ZEP::Integer}, {"H", ZEP::String}, {"I", ZEP::Integer}, {"J", ZEP::String},
            {"K", ZEP::Integer}, {"L", ZEP::String}});
  struct Case {
    TestClass* cls;
    unsigned width;
  } cases[] = {{cls, 3}, {wide, 12}};  // the narrow class's Vector attribute stays out
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    mvvector<ZEPData> row;
    for (unsigned i = 0; i < c.width; ++i) {
      const ZEP::DataType type = c.cls->GetAttribute(i).GetType();
      row.push_back(type == ZEP::String ? ZEPData(std::to_string(i)) : type == ZEP::Float ? ZEPData(0.5 + i)
                                                                                          : ZEPData(static_cast<int>(i)));
    }
    if (c.cls == cls) row.push_back(ZEPData(0L, ZEP::Null));
    ZEPObject o = c.cls->Load(row);
    ASSERT_TRUE(o.SetData(c.width - 1, ZEPData("changed")).IsOk());
    const auto& impl = static_cast<const ZEPInternalObjectImpl&>(*o.GetInternalObjectP());
    ZEPObject copy = (new ZEPInternalObjectImpl(impl))->NewObject();
    ASSERT_TRUE(o.SetData(0u, ZEPData(99)).IsOk());
    for (unsigned i = 0; i + 1 < c.width; ++i)
      EXPECT_STREQ(copy.GetData(i).AsCharP(), i == 0 ? "0" : row[i].AsCharP()) << i;
    EXPECT_STREQ(o.GetData(0u).AsCharP(), "99");
    EXPECT_STREQ(copy.GetData(c.width - 1).AsCharP(), "changed");  // a String in both classes
    EXPECT_TRUE(copy.IsModified());
    EXPECT_FALSE(copy.IsNew());
  }
}

TEST_F(ImplTest, SavedObjectsAreNeitherNewNorModified) {
  ZEPObject o = cls->Create();
  ASSERT_TRUE(o.SetData(0u, ZEPData(1)).IsOk());
  ASSERT_TRUE(o.SetData(2u, ZEPData("x")).IsOk());
  TestClass::Impl(o)->SetSaved();
  EXPECT_FALSE(o.IsNew());
  EXPECT_FALSE(o.IsModified());
  EXPECT_EQ(o.GetData(2u).AsString(), "x");
}

TEST_F(ImplTest, VectorsAreReadWholeAndCounted) {
  ZEPVector vector;
  vector.push_back(cls->Create());
  vector.push_back(cls->Create());
  ZEPObject o = cls->Load(Row(1, 2.0, "s", &vector));
  EXPECT_EQ(o.GetData(3u, 1, 1).AsVector().size(), 2u);
  EXPECT_EQ(o.GetCount(3u), 2u);
  EXPECT_EQ(o.GetCount("V"), 2u);
  EXPECT_EQ(o.GetCount(0u), 0u);
  EXPECT_EQ(o.GetCount(7u), 0u);
  // Sub-objects are not kept by the generic object.
  EXPECT_EQ(o.GetVectorData(3u, 0, Row(1)).GetInternalObjectP(), nullptr);
  EXPECT_TRUE(o.AddVectorData(3u, vector[0]).IsOk());
  EXPECT_TRUE(o.DelVectorData(3u, 0).IsOk());
  EXPECT_TRUE(o.DelVectorData("V", 0, Row(1)).IsOk());
  EXPECT_EQ(o.GetCount(3u), 2u);
}

TEST_F(ImplTest, ReadableAndWritableFollowTheClass) {
  ZEPObject o = cls->Create();
  EXPECT_TRUE(o.IsReadable());
  EXPECT_TRUE(o.IsWritable());
  world.adapter->writable = false;
  EXPECT_FALSE(o.IsWritable());
}

}  // namespace
