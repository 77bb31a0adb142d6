// Tests of com::Object: what QueryInterface answers, one identity, and the
// reference count.
#include "comrt/object.h"

#include <gtest/gtest.h>

#include "comrt/com.h"
#include "testobjects.h"

namespace {

using comtest::IProbe;

// An IID that neither listed interface carries; QueryExtra answers it, so the test shows
// QueryInterface falling back to QueryExtra for other IIDs.
inline constexpr IID kIID_Private = {0x6A1F0C2E, 0x1D44, 0x4F0B, {0x9E, 0x21, 0x55, 0x10, 0x3C, 0x7A, 0x02, 0x99}};

// Counts live TwoFaced objects: the constructor adds one and the destructor takes one away, so the
// test can see when the destructor ran.
int gLive = 0;

class TwoFaced final : public com::Object<IProbe, ISupportErrorInfo> {
 public:
  TwoFaced() { ++gLive; }
  ~TwoFaced() override { --gLive; }
  int Value() override { return 5; }
  HRESULT Fail(const char*) override { return E_FAIL; }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 protected:
  // Answers the object's own address for kIID_Private and null for anything else, which the case
  // table expects.
  void* QueryExtra(REFIID riid) override { return riid == kIID_Private ? this : nullptr; }
};

TEST(ComObject, AnswersItsInterfacesWithOneIdentityAndCounts) {
  auto* object = new TwoFaced;
  IUnknown* identity = nullptr;
  // This IUnknown pointer is the identity every later IUnknown query must equal; it holds a second
  // reference until the end of the test.
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  const struct {
    IID iid;
    void* expected;  // null: not answered
  } cases[] = {
      {IID_IUnknown, identity},
      {comtest::IID_IProbe, static_cast<IProbe*>(object)},
      {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(object)},
      {kIID_Private, object},
      {IID_IDispatch, nullptr},
  };
  for (const auto& c : cases) {
    // Preset to a non-null value, so a refused query is seen to write null rather than leave the
    // slot as it was.
    void* answer = reinterpret_cast<void*>(1);
    const HRESULT hr = object->QueryInterface(c.iid, &answer);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(hr, c.expected != nullptr ? S_OK : E_NOINTERFACE);
    // Each answered query added a reference; releasing it keeps the count at two, the one new gave
    // and identity's.
    if (hr == S_OK) object->Release();
  }
  // IUnknown from another interface is the same object.
  ISupportErrorInfo* other = static_cast<ISupportErrorInfo*>(object);
  IUnknown* again = nullptr;
  ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, identity);
  again->Release();
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Dropping identity's reference leaves the one new gave, so the object still lives.
  EXPECT_EQ(identity->Release(), 1u);
  EXPECT_EQ(gLive, 1);
  EXPECT_EQ(object->AddRef(), 2u);
  object->Release();
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(gLive, 0);
}

// An object that, like a table holding it without a reference, asks for a
// reference while it is being destroyed.
class Handed final : public com::Object<IProbe> {
 public:
  explicit Handed(bool* refusedAtEnd) : refusedAtEnd_(refusedAtEnd) {}
  // Runs after the count has reached zero; the result of TryAddRef_ is recorded through the flag.
  ~Handed() override { *refusedAtEnd_ = !TryAddRef_(); }
  int Value() override { return 1; }
  HRESULT Fail(const char*) override { return E_FAIL; }
  bool TryAddRef() { return TryAddRef_(); }

 private:
  bool* refusedAtEnd_;
};

TEST(ComObject, TryAddRefAddsWhileReferencedAndRefusesOnceTheLastIsGone) {
  bool refusedAtEnd = false;
  auto* object = new Handed(&refusedAtEnd);
  // Succeeds while a reference is held and raises the count to 2, hence the two Releases that
  // follow.
  EXPECT_TRUE(object->TryAddRef());
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(refusedAtEnd);
}

}  // namespace
