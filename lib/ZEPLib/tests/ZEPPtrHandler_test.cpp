// Value holders: the factory, text counts, user-type identity, element
// copies and the delete forms of adopted buffers.
#include "ZEPPtrHandler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// An element that records its copies and destructions, standing in for
// vectors and object handles.
struct Tracked {
  static std::vector<int> destroyed;
  static int live;
  int id;
  explicit Tracked(int prmId = 0) : id(prmId) { ++live; }
  Tracked(const Tracked& prmOther) : id(prmOther.id + 100) { ++live; }
  ~Tracked() {
    --live;
    destroyed.push_back(id);
  }
};
std::vector<int> Tracked::destroyed;
int Tracked::live = 0;

std::ostream& operator<<(std::ostream& prmStream, const Tracked& prmElm) {
  return prmStream << "T" << prmElm.id;
}

ZEPPtrHandler* Holder(void* prmPtr) { return static_cast<ZEPPtrHandler*>(prmPtr); }

class TrackedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::destroyed.clear();
    Tracked::live = 0;
  }
};

}  // namespace

TEST(ZEPPtrHandler, TextHoldersByAllocType) {
  static const char* const kUserType = "MyKind";
  struct Case {
    ZEP::AllocType alloc;
    unsigned n;
    const char* userType;
    const char* text;     // expected text
    unsigned count;       // expected element count
  } cases[] = {
      {ZEP::Duplicate, 4, nullptr, "abc", 3},
      {ZEP::Duplicate, 2, nullptr, "a", 1},  // the count cuts the copy
      {ZEP::Duplicate, 1, nullptr, "", 0},
      {ZEP::Duplicate, 4, kUserType, "abc", 3},
      {ZEP::Duplicate, 10, nullptr, "abc", 3},  // strlen, not n
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    ZEPPtrHandler* h = Holder(GetPtrHandler<char>("abc", c.n, c.alloc, c.userType));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->NbRef(), 0u);
    h->AddRef();
    EXPECT_STREQ(static_cast<const char*>(h->vGetPointer()), c.text);
    EXPECT_EQ(h->vGetNbElement(), c.count);
    EXPECT_EQ(h->vGetElementSize(), 1u);
    EXPECT_EQ(h->vGetAllocType(), c.alloc);
    EXPECT_EQ(h->vGetUserType(), c.userType);  // the very pointer, not a copy
    EXPECT_EQ(h->Release(), 0u);
  }
}

TEST(ZEPPtrHandler, ReferenceAndUnknownAlloc) {
  const char* text = "abc";
  EXPECT_EQ(GetPtrHandler<char>(text, 4, ZEP::Reference, nullptr), text);
  EXPECT_EQ(GetPtrHandler<char>(text, 4, static_cast<ZEP::AllocType>(7), nullptr), nullptr);
}

TEST(ZEPPtrHandler, AdoptedTextIsFreedAndCounted) {
  char* buffer = new char[4]{'x', 'y', 'z', '\0'};
  ZEPPtrHandler* h = Holder(GetPtrHandler<char>(buffer, 4, ZEP::TakeOwnership, nullptr));
  h->AddRef();
  EXPECT_EQ(h->vGetPointer(), buffer);
  EXPECT_EQ(h->vGetNbElement(), 3u);
  EXPECT_EQ(h->vGetAllocType(), ZEP::TakeOwnership);
  h->Release();  // frees the array (checked by the sanitizers and valgrind)

  ZEPPtrHandler* empty = Holder(GetPtrHandler<char>(nullptr, 0, ZEP::TakeOwnership, nullptr));
  empty->AddRef();
  EXPECT_EQ(empty->vGetNbElement(), 0u);
  empty->Release();
}

TEST(ZEPPtrHandler, DumpWritesOneElementPerLine) {
  ZEPPtrHandler* h = Holder(GetPtrHandler<char>("ab", 3, ZEP::Duplicate, nullptr));
  h->AddRef();
  std::ostringstream out;
  h->vDump(out);
  EXPECT_EQ(out.str(), "a\nb");
  h->Release();
}

TEST_F(TrackedTest, DuplicateCopiesElementsAndDestroysThemLastFirst) {
  Tracked source[3] = {Tracked(1), Tracked(2), Tracked(3)};
  ZEPPtrHandler* h = Holder(GetPtrHandler<Tracked>(source, 3, ZEP::Duplicate, nullptr));
  h->AddRef();
  EXPECT_EQ(Tracked::live, 6);
  const Tracked* held = static_cast<const Tracked*>(h->vGetPointer());
  EXPECT_NE(held, source);
  EXPECT_EQ(held[0].id, 101);  // copy-constructed, never copied bytewise
  EXPECT_EQ(h->vGetNbElement(), 3u);
  EXPECT_EQ(h->vGetElementSize(), sizeof(Tracked));
  std::ostringstream out;
  h->vDump(out);
  EXPECT_EQ(out.str(), "T101\nT102\nT103");

  h->AddRef();
  EXPECT_EQ(h->Release(), 1u);
  EXPECT_EQ(Tracked::live, 6);  // still referenced
  EXPECT_EQ(h->Release(), 0u);
  EXPECT_EQ(Tracked::live, 3);
  EXPECT_EQ(Tracked::destroyed, (std::vector<int>{103, 102, 101}));
}

TEST_F(TrackedTest, TakeOwnershipDeleteForms) {
  // Three elements: array delete; one: single delete; none: nothing.
  struct Case {
    unsigned n;
    int live;  // live elements after release
  } cases[] = {{3, 0}, {1, 0}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Tracked::live = 0;
    Tracked* adopted = c.n == 3 ? new Tracked[3] : new Tracked(7);
    ZEPPtrHandler* h = Holder(GetPtrHandler<Tracked>(adopted, c.n, ZEP::TakeOwnership, "T"));
    h->AddRef();
    EXPECT_EQ(h->vGetPointer(), adopted);
    EXPECT_EQ(h->vGetNbElement(), c.n);
    EXPECT_STREQ(h->vGetUserType(), "T");
    h->Release();
    EXPECT_EQ(Tracked::live, c.live);
    if (c.live != 0) delete adopted;  // a holder of 0 elements left it alone
  }
}
