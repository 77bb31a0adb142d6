// Statuses: severities, lists answered by their most severe member,
// contexts, member access and the text form.
#include "ZEPStatus.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZEPError.h"
#include "mvcore/MVDebug.h"

namespace {

std::string Text(const ZEPStatus& prmStatus) {
  std::ostringstream out;
  out << prmStatus;
  return out.str();
}

std::vector<int> Values(const ZEPStatus& prmStatus) {
  std::vector<int> values;
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i)
    values.push_back(prmStatus.Get(static_cast<int>(i)).GetVal());
  return values;
}

ZEPStatus List(std::initializer_list<ZEPStatus> prmMembers) {
  ZEPStatus list;
  for (const ZEPStatus& s : prmMembers) list.Add(s);
  return list;
}

ZEPStatus Msg(ZEP::StatusType prmType, int prmValue, const char* prmMessage) {
  return ZEPErrorCondition(prmType, prmValue, nullptr, 0, prmMessage);
}

}  // namespace

TEST(ZEPStatus, EmptyAndSingle) {
  ZEPStatus empty(ZEP::Ok, 0);
  EXPECT_TRUE(empty.IsOk());
  EXPECT_EQ(empty.GetNbStatus(), 0u);
  EXPECT_FALSE(empty.Is(0));
  EXPECT_STREQ(empty.GetMsg(), "");
  EXPECT_FALSE(empty.IsContainer());
  EXPECT_TRUE(empty.GetContext().empty());

  ZEPStatus ok5(ZEP::Ok, 5);
  EXPECT_EQ(ok5.GetNbStatus(), 1u);
  EXPECT_TRUE(ok5.IsOk());
  EXPECT_TRUE(ok5.Is(5));

  struct Case {
    ZEP::StatusType type;
    bool ok, warning, error, fatal;
  } cases[] = {{ZEP::Warning, false, true, false, false},
               {ZEP::Error, false, false, true, false},
               {ZEP::Fatal, false, false, true, true}};
  for (const Case& c : cases) {
    ZEPStatus s(c.type, 1);
    EXPECT_EQ(s.IsOk(), c.ok);
    EXPECT_EQ(s.IsWarning(), c.warning);
    EXPECT_EQ(s.IsError(), c.error);
    EXPECT_EQ(s.IsFatal(), c.fatal);
  }
}

TEST(ZEPStatus, AddIgnoresStatusesThatCarryNothing) {
  ZEPStatus s(ZEP::Error, 3);
  s.Add(ZEPStatus());
  s.Add(ZEPErrorCondition(ZEP::Ok, 0, "file", 1, nullptr));  // a source alone carries nothing
  EXPECT_FALSE(s.IsContainer(true));

  ZEPStatus fromEmpty;
  fromEmpty.Add(ZEPStatus(ZEP::Warning, 7));
  EXPECT_EQ(fromEmpty.GetNbStatus(), 1u);
  EXPECT_TRUE(fromEmpty.IsContainer(true));
  EXPECT_EQ(fromEmpty.GetVal(), 7);

  ZEPStatus withText;
  withText.Add(Msg(ZEP::Ok, 0, "note"));  // a message is something
  EXPECT_EQ(withText.GetNbStatus(), 1u);
}

TEST(ZEPStatus, ListAnswersForItsFirstMostSevereMember) {
  ZEPStatus s = List({ZEPStatus(ZEP::Warning, 1), ZEPStatus(ZEP::Error, 2), ZEPStatus(ZEP::Error, 3),
                      ZEPStatus(ZEP::Warning, 4)});
  EXPECT_EQ(s.GetVal(), 2);
  EXPECT_EQ(s.GetSeverity(), ZEP::Error);
  EXPECT_TRUE(s.Is(4));
  EXPECT_FALSE(s.Is(5));
  s.Delete(1);
  EXPECT_EQ(s.GetVal(), 3);
  s.Delete(ZEPStatus::Last);
  EXPECT_EQ(Values(s), (std::vector<int>{1, 3}));
  s.Delete(7);  // outside the list: nothing
  EXPECT_EQ(s.GetNbStatus(), 2u);
  s.Delete(1);
  EXPECT_EQ(s.GetVal(), 1);
  EXPECT_EQ(s.GetSeverity(), ZEP::Warning);
}

TEST(ZEPStatus, ListsStayFlat) {
  ZEPStatus one(ZEP::Error, 1);
  one.Add(List({ZEPStatus(ZEP::Warning, 2), ZEPStatus(ZEP::Fatal, 3), ZEPStatus(ZEP::Error, 4)}));
  EXPECT_EQ(Values(one), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(one.GetVal(), 3);
  for (unsigned i = 0; i < 4; ++i) EXPECT_FALSE(one.Get(static_cast<int>(i)).IsContainer());
}

TEST(ZEPStatus, AddingAStatusToItselfEnds) {
  ZEPStatus single(ZEP::Error, 1);
  single.Add(single);
  EXPECT_EQ(Values(single), (std::vector<int>{1, 1}));

  ZEPStatus list = List({ZEPStatus(ZEP::Warning, 1), ZEPStatus(ZEP::Error, 2)});
  list.Add(list);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(list.GetVal(), 2);
}

TEST(ZEPStatus, WrappingChangesOnlyThisHandle) {
  ZEPStatus a(ZEP::Error, 5);
  ZEPStatus b = a;
  a.SetContext("k", ZEPData(1));
  a.Add(ZEPStatus(ZEP::Warning, 6));
  EXPECT_TRUE(a.HasContext());
  EXPECT_EQ(a.GetNbStatus(), 2u);
  EXPECT_FALSE(b.HasContext());
  EXPECT_FALSE(b.IsContainer());

  // A list is shared: adding through one handle shows through the other.
  ZEPStatus list = List({ZEPStatus(ZEP::Error, 1)});
  ZEPStatus shared = list;
  list.Add(ZEPStatus(ZEP::Error, 2));
  EXPECT_EQ(shared.GetNbStatus(), 2u);
}

TEST(ZEPStatus, Contexts) {
  ZEPStatus s(ZEP::Error, 9);
  EXPECT_TRUE(s.SetContext("A", ZEPData(1)));
  EXPECT_TRUE(s.SetContext("A", ZEPData(2)));  // the first value stays
  EXPECT_TRUE(s.SetContext("B", ZEPData("x")));
  EXPECT_EQ(s.GetContext("A").AsInteger(), 1);
  EXPECT_EQ(s.GetContext("unknown").GetType(), ZEP::Undefined);
  EXPECT_EQ(s.GetContext().size(), 2u);
  EXPECT_TRUE(s.HasContext(true));
  EXPECT_EQ(s.GetVal(), 9);  // the wrapper answers for the wrapped status
  EXPECT_EQ(s.GetNbStatus(), 1u);
  EXPECT_TRUE(s.DelContext("B"));
  EXPECT_FALSE(s.DelContext("B"));

  ZEPStatus empty;
  EXPECT_FALSE(empty.DelContext("A"));
  empty.SetContext("A", ZEPData(1));
  EXPECT_TRUE(empty.IsOk());
  EXPECT_TRUE(empty.HasContext());
  EXPECT_EQ(empty.GetNbStatus(), 1u);
}

TEST(ZEPStatus, ContextOfAListLivesOnItsMostSevereMember) {
  ZEPStatus s = List({ZEPStatus(ZEP::Warning, 1), ZEPStatus(ZEP::Error, 2)});
  s.SetContext("A", ZEPData(1));
  EXPECT_FALSE(s.HasContext(true));
  EXPECT_TRUE(s.HasContext(false));
  EXPECT_TRUE(s.Get(1).HasContext(true));
  EXPECT_FALSE(s.Get(0).HasContext(false));
  EXPECT_EQ(s.GetContext("A").AsInteger(), 1);
  EXPECT_EQ(s.GetContext().size(), 1u);
  EXPECT_TRUE(s.DelContext("A"));

  // A context wrapper around a list passes additions to the list.
  ZEPStatus wrapped;
  wrapped.SetContext("W", ZEPData(1));
  wrapped.Add(ZEPStatus(ZEP::Error, 1));
  EXPECT_EQ(wrapped.GetNbStatus(), 2u);
}

TEST(ZEPStatus, GetAndDeleteOnSingleAndList) {
  ZEPStatus single(ZEP::Error, 4);
  EXPECT_EQ(single.Get(5).GetVal(), 4);
  single.Delete(3);
  EXPECT_EQ(single.GetNbStatus(), 0u);

  ZEPStatus list = List({ZEPStatus(ZEP::Error, 1), ZEPStatus(ZEP::Error, 2)});
  EXPECT_EQ(list.Get(ZEPStatus::Last).GetVal(), 2);
  try {
    list.Get(5);
    FAIL() << "no throw";
  } catch (const ZEPStatus& thrown) {
    EXPECT_EQ(thrown.GetSeverity(), ZEP::Error);
    EXPECT_EQ(thrown.GetVal(), -1);
    EXPECT_EQ(thrown.GetLine(), 140u);
    EXPECT_STREQ(thrown.GetMsg(), "ZEPStatus out of bound (5/2d)");
  }
  EXPECT_THROW(list.Get(-2), ZEPStatus);

  ZEPStatus one = List({ZEPStatus(ZEP::Error, 1)});
  one.Delete(0);
  EXPECT_EQ(one.GetNbStatus(), 0u);

  // Deleting the only member clears the status, the member's context with it.
  ZEPStatus wrapped = List({ZEPStatus(ZEP::Error, 1)});
  wrapped.SetContext("k", ZEPData(1));
  wrapped.Delete(0);
  EXPECT_EQ(wrapped.GetNbStatus(), 0u);
}

// Copies share a list: when one handle deletes the last member, the others
// hold an empty list, which answers as the empty status and takes new members.
TEST(ZEPStatus, ListEmptiedThroughAnotherHandle) {
  ZEPStatus list = List({ZEPStatus(ZEP::Error, 1)});
  list.SetContext("k", ZEPData(1));
  ZEPStatus other = list;
  list.Delete(0);
  EXPECT_EQ(list.GetNbStatus(), 0u);
  EXPECT_EQ(other.GetNbStatus(), 0u);
  EXPECT_TRUE(other.IsOk());
  EXPECT_EQ(other.GetVal(), 0);
  EXPECT_STREQ(other.GetMsg(), "");
  EXPECT_EQ(other.GetLine(), 0u);
  EXPECT_FALSE(other.HasContext(false));
  EXPECT_TRUE(other.GetContext().empty());
  EXPECT_EQ(other.GetContext("k").GetType(), ZEP::Undefined);
  EXPECT_FALSE(other.DelContext("k"));
  EXPECT_FALSE(other.Is(1));
  EXPECT_THROW(other.Get(0), ZEPStatus);
  EXPECT_EQ(Text(other), "OK");
  other.Add(ZEPStatus(ZEP::Warning, 2));
  EXPECT_EQ(other.GetNbStatus(), 1u);
  EXPECT_EQ(other.GetVal(), 2);
}

TEST(ZEPStatus, DeleteByValue) {
  ZEPStatus s = List({ZEPStatus(ZEP::Ok, 3049), ZEPStatus(ZEP::Error, 3021), ZEPStatus(ZEP::Error, 3088),
                      ZEPStatus(ZEP::Error, 3049)});
  ZEPStatus markers = List({ZEPStatus(ZEP::Error, 3049), ZEPStatus(ZEP::Error, 3088)});
  EXPECT_EQ(s.Delete(markers), 3u);
  EXPECT_EQ(Values(s), (std::vector<int>{3021}));

  ZEPStatus single(ZEP::Error, 3088);
  EXPECT_EQ(single.Delete(ZEPStatus(ZEP::Error, 3088)), 1u);
  EXPECT_EQ(single.GetNbStatus(), 0u);

  ZEPStatus self = List({ZEPStatus(ZEP::Error, 1), ZEPStatus(ZEP::Error, 2)});
  EXPECT_EQ(self.Delete(self), 2u);
  EXPECT_EQ(self.GetNbStatus(), 0u);

  ZEPStatus bySeverityNumber = List({ZEPStatus(ZEP::Warning, 2), ZEPStatus(ZEP::Error, 5)});
  EXPECT_EQ(bySeverityNumber.Delete(ZEP::Error), 1u);  // removes the value 2
  EXPECT_EQ(Values(bySeverityNumber), (std::vector<int>{5}));
}

TEST(ZEPStatus, TextForm) {
  ZEPStatus withContext;
  withContext.SetContext("A", ZEPData(1));
  withContext.SetContext("B", ZEPData("two"));
  ZEPStatus errorWithContext = Msg(ZEP::Error, 7, "bad");
  errorWithContext.SetContext("Name", ZEPData("x"));
  struct Case {
    const char* name;
    ZEPStatus status;
    const char* text;
  } cases[] = {
      {"empty", ZEPStatus(), "OK"},
      {"value and message", Msg(ZEP::Error, 3011, "Not found"), "Error (3011): Not found"},
      {"-1 hides the value", Msg(ZEP::Error, -1, "X"), "Error: X"},
      {"Ok -1 keeps it", ZEPStatus(ZEP::Ok, -1), "OK (-1)"},
      {"Ok 5", ZEPStatus(ZEP::Ok, 5), "OK (5)"},
      {"fatal", ZEPStatus(ZEP::Fatal, 2), "Fatal Error (2)"},
      {"warning", Msg(ZEP::Warning, 4, "w"), "Warning (4): w"},
      {"context", withContext, "OK\nContext:\n\tA = 1\n\tB = two\n"},
      {"list", List({Msg(ZEP::Warning, 1, "a"), errorWithContext}),
       "Warning (1): a\nError (7): bad\nContext:\n\tName = x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.status), c.text) << c.name;
}

TEST(ZEPStatus, TextShowsTheSourceOnlyInTheDevelopmentEnvironment) {
  ZEPStatus s = ZEPErrorCondition(ZEP::Error, 3, "src/File.cpp", 12, "m");
  EXPECT_EQ(Text(s), "Error (3): m");
  MVSetInDevelopmentEnvironment(true);
  std::string text = Text(s);
  std::string noLine = Text(ZEPErrorCondition(ZEP::Error, 3, "f", 0, nullptr));
  MVSetInDevelopmentEnvironment(false);
  EXPECT_EQ(text, "Error (3): m\nSource: src/File.cpp(12)");
  EXPECT_EQ(noLine, "Error (3)\nSource: f");
  EXPECT_EQ(std::string(s.GetSource()), "src/File.cpp");
}

// Bodies are counted atomically: copies made and dropped on several
// threads at once leave the status intact.
TEST(ZEPStatus, CopiesOnSeveralThreads) {
  ZEPStatus s = List({ZEPStatus(ZEP::Error, 1), ZEPStatus(ZEP::Warning, 2)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&s] {
      for (int i = 0; i < 20000; ++i) {
        ZEPStatus copy = s;
        ZEPStatus member = copy.Get(1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Values(s), (std::vector<int>{1, 2}));
}
