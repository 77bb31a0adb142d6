// ZEPAsynchronousIterator: order and bound of the prefetched objects, the
// end and failures, reset, destruction and the switch to pass-through while
// the producer runs, and a failing apartment hook.
#include "ZEPAsynchronousIterator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPThreadApartment.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;
using zeptest::TestClass;

// What the fake iterator saw, shared with the test (it outlives the fake).
struct Record {
  std::atomic<int> calls{0};         // GetNext calls
  std::atomic<int> resets{0};
  std::atomic<bool> deleted{false};  // the fake's destructor ran
  std::atomic<bool> callAfterDelete{false};
  std::atomic<bool> inCall{false};   // a GetNext is running
  std::thread::id lastCaller;        // written by the caller of GetNext
  // A gate that blocks GetNext while closed, and the test's word that it
  // has let go of its iterator.
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool gateOpen = true;
  bool letGo = false;

  void Close() {
    std::lock_guard<std::mutex> g(gateMutex);
    gateOpen = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> g(gateMutex);
      gateOpen = true;
    }
    gateCv.notify_all();
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> g(gateMutex);
      letGo = true;
    }
    gateCv.notify_all();
  }
  // Opens the gate once the test has let go of its iterator.
  void OpenOnLetGo() {
    {
      std::unique_lock<std::mutex> g(gateMutex);
      gateCv.wait(g, [this] { return letGo; });
      gateOpen = true;
    }
    gateCv.notify_all();
  }
};

// Yields the objects given; fails with prmFailure on call prmFailAt
// (1-based; 0 never).
class FakeIterator : public ZEPInternalIterator {
 public:
  FakeIterator(ZEPClass& prmClass, std::vector<ZEPObject> prmObjects, Record& prmRecord,
               ZEPStatus prmFailure = ZEPStatus(), int prmFailAt = 0)
      : ZEPInternalIterator(prmClass),
        objects(std::move(prmObjects)),
        record(prmRecord),
        failure(prmFailure),
        failAt(prmFailAt) {}

 protected:
  ~FakeIterator() override {
    EXPECT_FALSE(record.inCall.load());
    record.deleted = true;
  }
  ZEPStatus vGetNext() override {
    if (record.deleted) record.callAfterDelete = true;
    record.inCall = true;
    const int call = ++record.calls;
    record.lastCaller = std::this_thread::get_id();
    {
      std::unique_lock<std::mutex> g(record.gateMutex);
      record.gateCv.wait(g, [this] { return record.gateOpen; });
    }
    current = ZEPObject();
    ZEPStatus result;
    if (call == failAt) {
      result = failure;
    } else if (position >= objects.size()) {
      result = ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
    } else {
      current = objects[position++];
    }
    record.inCall = false;
    return result;
  }
  ZEPData vGetData(unsigned prmOrder) const override { return current.GetData(prmOrder); }
  ZEPObject vGetObject() const override { return current; }
  ZEPStatus vReset() override {
    ++record.resets;
    position = 0;
    current = ZEPObject();
    return ZEPStatus();
  }

 private:
  std::vector<ZEPObject> objects;
  Record& record;
  ZEPStatus failure;
  int failAt;
  size_t position = 0;
  ZEPObject current;
};

// An apartment hook that refuses to enter.
class RefusingApartment : public ZEPThreadApartment {
 public:
  ZEPStatus Enter() override {
    ++entered;
    return ZEPFatalStr(__FILE__, __LINE__, 4242, "apartment refused");
  }
  void Leave() override { ++left; }
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
};

class AsyncIteratorTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    cls = world.MakeClass("ITEMS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  std::vector<ZEPObject> Objects(int prmCount) {
    std::vector<ZEPObject> result;
    for (int i = 0; i < prmCount; ++i) result.push_back(cls->Load(Row(i, "n")));
    return result;
  }
  // A prefetching iterator handle over prmCount objects; the wrapper's
  // address in asyncP.
  ZEPIterator Make(int prmCount, unsigned prmReadSize, ZEPStatus prmFailure = ZEPStatus(), int prmFailAt = 0) {
    auto* fake = new FakeIterator(*cls, Objects(prmCount), record, prmFailure, prmFailAt);
    asyncP = new ZEPAsynchronousIterator(fake, prmReadSize);
    return asyncP->NewIterator();
  }
  static int Id(const ZEPObject& prmObject) { return static_cast<int>(prmObject.GetData(0u).AsInteger()); }

  // Waits (without a time limit: the test's own timeout is the bound) until
  // prmReady holds.
  template <class F>
  static void WaitFor(F prmReady) {
    while (!prmReady()) std::this_thread::yield();
  }

  zeptest::World world;
  TestClass* cls = nullptr;
  Record record;
  ZEPAsynchronousIterator* asyncP = nullptr;
};

// ---------------------------------------------------------------------------

TEST_F(AsyncIteratorTest, YieldsEveryObjectInOrderWithinTheBoundThenTheEnd) {
  struct Case {
    int objects;
    unsigned readSize;
  };
  const Case cases[] = {{10, 4}, {10, 1}, {10, 0}, {0, 4}, {3, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.objects << " objects, read size " << c.readSize);
    record.calls = 0;
    {
      ZEPIterator it = Make(c.objects, c.readSize);
      for (int i = 0; i < c.objects; ++i) {
        ASSERT_TRUE(it.GetNext().IsOk());
        EXPECT_EQ(Id(it.GetObject()), i);
        EXPECT_EQ(it.GetData(0u).AsInteger(), i);
        EXPECT_EQ(it.GetData("ID").AsInteger(), i);
        // Whatever the producer did meanwhile, it never ran more than the
        // read size ahead of the objects taken.
        if (c.readSize != 0) {
          EXPECT_LE(record.calls.load() - (i + 1), static_cast<int>(c.readSize));
        }
      }
      const ZEPStatus end = it.GetNext();
      EXPECT_TRUE(end.Is(ZEPMsg::EndOfIteration));
      EXPECT_TRUE(it.GetNext().Is(ZEPMsg::EndOfIteration));  // stays at the end
    }
    EXPECT_TRUE(record.deleted);
    record.deleted = false;
    EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
  }
}

TEST_F(AsyncIteratorTest, BeforeTheFirstObjectGetDataIsUndefinedAndTheSlotStaysClean) {
  ZEPIterator it = Make(2, 4);
  EXPECT_EQ(it.GetData(0u).GetType(), ZEP::Undefined);
  EXPECT_EQ(it.GetObject().GetInternalObjectP(), nullptr);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

TEST_F(AsyncIteratorTest, AFailureOfTheWrappedIteratorEndsAfterTheObjectsReadBeforeIt) {
  ZEPIterator it = Make(10, 4, ZEPErrorStr(__FILE__, __LINE__, 4711, "backend lost"), 3);
  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(Id(it.GetObject()), 0);
  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(Id(it.GetObject()), 1);
  const ZEPStatus end = it.GetNext();
  EXPECT_TRUE(end.Is(ZEPMsg::EndOfIteration));
  EXPECT_FALSE(end.Is(4711));
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(slot.Is(4711));
  EXPECT_FALSE(slot.Is(ZEPMsg::EndOfIteration));
}

TEST_F(AsyncIteratorTest, ResetWhileTheProducerWaitsForRoomStartsOver) {
  ZEPIterator it = Make(10, 2);
  ASSERT_TRUE(it.GetNext().IsOk());
  // One taken, two queued: the producer now waits for room.
  WaitFor([&] { return record.calls.load() == 3 && !record.inCall; });
  ASSERT_TRUE(it.Reset().IsOk());
  EXPECT_EQ(record.resets.load(), 1);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(Id(it.GetObject()), i);
  }
  EXPECT_TRUE(it.GetNext().Is(ZEPMsg::EndOfIteration));
}

TEST_F(AsyncIteratorTest, DestructionWaitsForTheProducerBeforeDeletingTheWrappedIterator) {
  // Waiting for room.
  {
    ZEPIterator it = Make(10, 2);
    WaitFor([&] { return record.calls.load() == 2 && !record.inCall; });
  }
  EXPECT_TRUE(record.deleted);
  EXPECT_FALSE(record.callAfterDelete);

  // In the middle of a fetch: the gate holds the producer inside GetNext
  // until the test lets go of the iterator, whose destruction then waits
  // for the producer.
  record.deleted = false;
  record.calls = 0;
  record.Close();
  std::thread opener([&] { record.OpenOnLetGo(); });
  {
    ZEPIterator it = Make(10, 2);
    WaitFor([&] { return record.inCall.load(); });
    record.LetGo();
  }
  opener.join();
  EXPECT_TRUE(record.deleted);
  EXPECT_FALSE(record.callAfterDelete);
}

TEST_F(AsyncIteratorTest, SwitchingToPassThroughStopsTheProducerAndStartsOver) {
  ZEPIterator it = Make(10, 4);
  ASSERT_TRUE(it.GetNext().IsOk());
  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(Id(it.GetObject()), 1);

  ASSERT_TRUE(asyncP->SetAsynchronous(false).IsOk());
  EXPECT_FALSE(asyncP->IsAsynchronous());
  const int callsBefore = record.calls.load();  // no producer changes it now
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(record.lastCaller, std::this_thread::get_id());
    EXPECT_EQ(Id(it.GetObject()), i);
    EXPECT_EQ(it.GetData(0u).AsInteger(), i);
  }
  EXPECT_EQ(record.calls.load(), callsBefore + 10);
  EXPECT_TRUE(it.GetNext().Is(ZEPMsg::EndOfIteration));

  // And back: prefetching from the start again.
  ASSERT_TRUE(asyncP->SetAsynchronous(true).IsOk());
  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(Id(it.GetObject()), 0);
}

TEST_F(AsyncIteratorTest, ARefusedApartmentEndsTheProducerWithItsFailureInTheSlot) {
  RefusingApartment refusing;
  ZEPThreadApartment* previous = ZEPThreadApartment::gSet(&refusing);
  {
    ZEPIterator it = Make(5, 4);
    EXPECT_TRUE(it.GetNext().Is(ZEPMsg::EndOfIteration));
  }
  ZEPThreadApartment::gSet(previous);
  EXPECT_EQ(record.calls.load(), 0);
  EXPECT_EQ(refusing.entered.load(), 1);
  EXPECT_EQ(refusing.left.load(), 0);  // never entered, never left
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(4242));
}

}  // namespace
