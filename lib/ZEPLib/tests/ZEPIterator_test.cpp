// Tests of the iterator handle: ownership, the empty handle, the tabular
// dump and the row window.
#include "ZEPIterator.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "support/ZEPTestAdapter.h"
#include "support/ZEPRowClass.h"

namespace {

using zeptest::Row;
using zeptest::RowClass;

class IteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    cls = RowClass::Make(world, "ORDERS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    cls->GetAttribute("NAME").SetLength(3);
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  zeptest::World world;
  RowClass* cls = nullptr;
};

TEST_F(IteratorTest, CopyAndAssignmentMoveOwnership) {
  cls->rows.push_back(Row(1, "a"));
  ZEPIterator a = cls->GetIterator(0);
  ASSERT_TRUE(a.IsValid());
  ZEPIterator b(a);
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(a.GetNext().GetVal(), ZEPMsg::EmptyIterator);
  EXPECT_TRUE(b.IsValid());

  // Even a constant handle gives its implementation up.
  const ZEPIterator& constB = b;
  ZEPIterator c;
  c = constB;
  EXPECT_FALSE(b.IsValid());
  ASSERT_TRUE(c.IsValid());

  ZEPIterator& alias = c;
  c = alias;
  EXPECT_TRUE(c.IsValid());
  EXPECT_EQ(cls->iteratorsLive, 1);

  // Assigning over a handle deletes the implementation it held.
  c = cls->GetIterator(0);
  EXPECT_EQ(cls->iteratorsLive, 1);
  c = ZEPIterator();
  EXPECT_EQ(cls->iteratorsLive, 0);
}

TEST_F(IteratorTest, EmptyHandleAnswers3020AndNeutralValues) {
  ZEPIterator empty;
  std::ostringstream os;
  EXPECT_EQ(empty.GetNext().GetVal(), ZEPMsg::EmptyIterator);
  EXPECT_EQ(empty.Reset().GetVal(), ZEPMsg::EmptyIterator);
  EXPECT_EQ(empty.Dump(os, 0, true).GetVal(), ZEPMsg::EmptyIterator);
  EXPECT_EQ(empty.Dump(os, ';', true, ZEPIteratorRange(0, 1)).GetVal(), ZEPMsg::EmptyIterator);
  EXPECT_EQ(os.str(), "");
  EXPECT_EQ(empty.GetAttributeOrder("ID"), 0);
  EXPECT_EQ(empty.GetClassP(), nullptr);
  EXPECT_EQ(empty.GetConnectionP(), nullptr);
  EXPECT_EQ(empty.GetAdapterP(), nullptr);
  EXPECT_EQ(empty.GetObject().GetInternalObjectP(), nullptr);
  EXPECT_EQ(empty.GetData(0u).GetType(), ZEP::Undefined);
  EXPECT_EQ(empty.GetData("ID").GetType(), ZEP::Undefined);
}

TEST_F(IteratorTest, HandleFromClassReachesItsOwners) {
  cls->rows.push_back(Row(5, "x"));
  ZEPIterator it(*cls, 0u);
  ASSERT_TRUE(it.IsValid());
  EXPECT_EQ(it.GetClassP(), cls);
  EXPECT_EQ(it.GetConnectionP(), world.connection.GetPtr());
  EXPECT_EQ(it.GetAdapterP(), world.adapter.GetPtr());
  EXPECT_EQ(it.GetAttributeOrder("name"), 1);
  EXPECT_EQ(it.GetAttributeOrder("NOPE"), -1);
  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(it.GetData("ID").AsInteger(), 5);
  EXPECT_EQ(it.GetNext().GetVal(), ZEPMsg::EndOfIteration);

  cls->Key("PK", {"ID"});
  ZEPIterator filtered(*cls, "ID = 5", 0);
  EXPECT_TRUE(filtered.IsValid());
  EXPECT_EQ(cls->filters.back(), "ID = 5");

  // A refused iterator leaves the handle empty and the reason in the slot.
  cls->filterSupport = false;
  ZEPIterator refused(*cls, "ID = 5", 0);
  EXPECT_FALSE(refused.IsValid());
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), ZEPMsg::FilterNotSupported);
}

// Golden dumps: fixed width, separator with cutting, empty, line breaks.
// An iterator may outlive the close of its class's connection: the class
// stays, its connection and adapter are gone.
TEST_F(IteratorTest, AfterTheConnectionClosesTheOwnersAreNull) {
  cls->rows.push_back(Row(5, "x"));
  ZEPIterator it(*cls, 0u);
  ASSERT_TRUE(it.IsValid());
  ZEPClassTestHook::Disconnect(*cls);
  EXPECT_EQ(it.GetClassP(), cls);
  EXPECT_EQ(it.GetConnectionP(), nullptr);
  EXPECT_EQ(it.GetAdapterP(), nullptr);
}

TEST_F(IteratorTest, DumpLayouts) {
  RowClass* wide = RowClass::Make(world, "WIDE", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"ITEMS", ZEP::Vector}});
  wide->GetAttribute("NAME").SetLength(3);
  const ZEPData null(0L, ZEP::Null);
  struct Case {
    const char* label;
    std::vector<mvvector<ZEPData>> rows;
    char sep;
    bool header;
    const char* expected;
  };
  const Case cases[] = {
      {"fixed width with header",
       {Row(7, "seven", ZEPData()), Row(12, null, ZEPData()), Row(3, "abcdefghijkl", ZEPData())},
       0,
       true,
       "       ID NAME          ITEMS\n"
       "--------- --------- ---------\n"
       "        7 seven         [...]\n"
       "       12               [...]\n"
       "        3 abcdefghi     [...]\n"
       "\n"},
      {"separator cuts to the name",
       {Row(123, "seven", ZEPData()), Row(4, "ab", ZEPData())},
       ';',
       true,
       "ID;NAME;ITEMS\n"
       "-- ---- -----\n"
       "12;seve;[...]\n"
       "4;ab;[...]\n"
       "\n"},
      {"no header", {Row(1, "x", ZEPData())}, ';', false, "1;x;[...]\n\n"},
      {"empty iteration", {}, 0, true,
       "       ID NAME          ITEMS\n"
       "--------- --------- ---------\n"
       "\n"},
      {"line breaks stay on the row", {Row(1, "a\nb\r\nc", ZEPData())}, '|', false, "1|a\\b\\|[...]\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    wide->rows = c.rows;
    ZEPIterator it = wide->GetIterator(0);
    std::ostringstream os;
    const ZEPStatus result = it.Dump(os, c.sep, c.header);
    EXPECT_EQ(result.GetNbStatus(), 0u) << result;
    EXPECT_EQ(os.str(), c.expected);
    EXPECT_EQ(os.flags() & std::ios::adjustfield, std::ios::fmtflags(0));
  }
}

TEST_F(IteratorTest, DumpWidthsAreClampedTo9And50) {
  RowClass* c = RowClass::Make(world, "W", {{"A_VERY_LONG_ATTRIBUTE_NAME_X", ZEP::String}, {"B", ZEP::Float}});
  c->GetAttribute(0u).SetLength(200);
  ZEPIterator it = c->GetIterator(0);
  std::ostringstream os;
  it.Dump(os, 0, true);
  std::string rule = os.str().substr(os.str().find('\n') + 1);
  rule = rule.substr(0, rule.find('\n'));
  EXPECT_EQ(rule, std::string(50, '-') + " " + std::string(9, '-'));
}

TEST_F(IteratorTest, DumpReturnsABackendFailure) {
  cls->rows = {Row(1, "a"), Row(2, "b")};
  cls->failAt = 1;
  cls->failure = ZEPErrorStr(__FILE__, __LINE__, 6001, "backend gone");
  ZEPIterator it = cls->GetIterator(0);
  std::ostringstream os;
  EXPECT_EQ(it.Dump(os, ';', false).GetVal(), 6001);
  EXPECT_EQ(os.str(), "1;a\n\n");
}

TEST_F(IteratorTest, RangeShowsItsWindowAndStopsRightAfterIt) {
  struct Case {
    unsigned start, qty;
    const char* rows;
    int nextCalls;
  };
  const Case cases[] = {
      {2, 3, "2\n3\n4\n", 6},
      {0, 0, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n", 11},
      {8, 5, "8\n9\n", 11},
      {0, 1, "0\n", 2},
  };
  RowClass* ids = RowClass::Make(world, "IDS", {{"ID", ZEP::Integer}});
  for (int i = 0; i < 10; ++i) ids->rows.push_back(Row(i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start * 100 + c.qty);
    ids->nextCalls = 0;
    ZEPIterator it = ids->GetIterator(0);
    std::ostringstream os;
    const ZEPStatus result = it.Dump(os, ';', false, ZEPIteratorRange(c.start, c.qty));
    EXPECT_EQ(result.GetNbStatus(), 0u);
    EXPECT_EQ(os.str(), std::string(c.rows) + "\n");
    EXPECT_EQ(ids->nextCalls, c.nextCalls);
  }
}

TEST_F(IteratorTest, RangeVerdictsHaveSeverityOk) {
  ZEPIteratorRange range(1, 1);
  const int expected[] = {ZEPMsg::SkipObject, ZEPMsg::RangeTake, ZEPMsg::AbortTransfer};
  for (int value : expected) {
    const ZEPStatus s = range();
    EXPECT_EQ(s.GetSeverity(), ZEP::Ok);
    EXPECT_EQ(s.GetVal(), value);
  }
}

TEST_F(IteratorTest, CallbackCanStopTheDumpAtOnce) {
  cls->rows = {Row(1, "a"), Row(2, "b")};
  ZEPIterator it = cls->GetIterator(0);
  std::ostringstream os;
  int asked = 0;
  const ZEPStatus result = it.Dump(os, ';', true, [&asked] {
    ++asked;
    return ZEPStatus(ZEP::Ok, ZEPMsg::AbortTransfer);
  });
  EXPECT_EQ(result.GetNbStatus(), 0u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(os.str(), "ID;NAME\n-- ----\n\n");
}

}  // namespace
