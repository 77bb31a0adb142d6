// Tests of the output streams: pieces, auto-flush, dropped text, handlers
// and the routing of statuses.
#include "ZEPOutStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZEPStatus.h"

namespace {

class Recorder : public ZEPOutStream::Handler {
 public:
  explicit Recorder(ZEPOutStream& prmStream) : Handler(prmStream) {}
  void OnOutput(const char* prmText) override { pieces.push_back(prmText); }
  std::vector<std::string> pieces;
};

std::vector<size_t> Sizes(const std::vector<std::string>& prmPieces) {
  std::vector<size_t> sizes;
  for (const std::string& p : prmPieces) sizes.push_back(p.size());
  return sizes;
}

TEST(ZEPOutStreamTest, FlushHandsOutPiecesOfAtMost4096Bytes) {
  ZEPOutStream stream(10000);
  Recorder rec(stream);
  stream << std::string(5000, 'x');
  EXPECT_TRUE(rec.pieces.empty());
  stream << std::endl;
  EXPECT_EQ(Sizes(rec.pieces), (std::vector<size_t>{4096, 905}));
  EXPECT_EQ(rec.pieces[1].back(), '\n');
}

TEST(ZEPOutStreamTest, GlobalOutStreamFlushesOnTheWriteThatReaches1024) {
  Recorder rec(OutStream);
  OutStream << std::string(5000, 'y');
  EXPECT_EQ(Sizes(rec.pieces), (std::vector<size_t>{4096, 904}));
  OutStream << std::endl;
  ASSERT_EQ(rec.pieces.size(), 3u);
  EXPECT_EQ(rec.pieces[2], "\n");
}

TEST(ZEPOutStreamTest, TextWrittenWhileClosedIsDropped) {
  ZEPOutStream stream(10000);
  stream << "before any handler";
  Recorder rec(stream);
  EXPECT_TRUE(stream.IsOpen());
  stream.Pause();
  EXPECT_FALSE(stream.IsOpen());
  stream << "while paused" << std::endl;
  stream.UnPause();
  stream << "after" << std::endl;
  EXPECT_EQ(rec.pieces, std::vector<std::string>{"after\n"});
}

TEST(ZEPOutStreamTest, AutoFlushSizes) {
  ZEPOutStream everyWrite(0);
  EXPECT_EQ(everyWrite.GetAutoFlushSize(), 0u);
  Recorder rec(everyWrite);
  everyWrite << "a" << 42;
  EXPECT_EQ(rec.pieces, (std::vector<std::string>{"a", "42"}));

  everyWrite.SetAutoFlushSize(0);
  EXPECT_EQ(everyWrite.GetAutoFlushSize(), 1024u);
  everyWrite << "b";
  EXPECT_EQ(rec.pieces.size(), 2u);
}

TEST(ZEPOutStreamTest, NullTextDoesNotSilenceTheStream) {
  ZEPOutStream stream(10000);
  Recorder rec(stream);
  const char* nothing = nullptr;
  stream << nothing << "still here" << std::endl;
  EXPECT_EQ(rec.pieces, std::vector<std::string>{"still here\n"});
}

TEST(ZEPOutStreamTest, TextLeftByTheLastHandlerGoesToTheNextOne) {
  ZEPOutStream stream(10000);
  {
    Recorder first(stream);
    stream << "pending";
  }
  Recorder second(stream);
  stream << std::flush;
  EXPECT_EQ(second.pieces, std::vector<std::string>{"pending"});
}

TEST(ZEPOutStreamTest, StdHandlerDeliversPendingTextWhenDestroyed) {
  ZEPOutStream stream(10000);
  Recorder rec(stream);
  std::ostringstream out;
  {
    ZEPOutStreamStd std(stream, out);
    stream << "abc";
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(out.str(), "abc");
  EXPECT_EQ(rec.pieces, std::vector<std::string>{"abc"});
}

// A handler that detaches another one from inside a flush.
class Detacher : public ZEPOutStream::Handler {
 public:
  Detacher(ZEPOutStream& prmStream, ZEPOutStream::Handler& prmVictim) : Handler(prmStream), victim(prmVictim) {}
  void OnOutput(const char*) override { GetStream().Detach(&victim); }
  ZEPOutStream::Handler& victim;
};

TEST(ZEPOutStreamTest, HandlerDetachedDuringAFlushIsNotCalled) {
  ZEPOutStream stream(10000);
  Recorder victim(stream);
  Detacher detacher(stream, victim);
  // Whichever runs first, the victim is called at most for the first piece
  // only if it came before the detacher; after the flush it is detached.
  stream << std::string(5000, 'z') << std::flush;
  EXPECT_LE(victim.pieces.size(), 1u);
  stream << "later" << std::flush;
  EXPECT_LE(victim.pieces.size(), 1u);
}

// Counts the bytes it receives; several writers may call it at once (the
// stream calls its handlers outside its lock). Detaches in its own
// destructor and attaches at the end of its constructor, as a handler must
// when other threads write.
class Counter : public ZEPOutStream::Handler {
 public:
  explicit Counter(ZEPOutStream& prmStream) : Handler(prmStream, false) { AttachToStream(); }
  ~Counter() override { DetachFromStream(); }
  void OnOutput(const char* prmText) override { bytes += std::string(prmText).size(); }
  std::atomic<std::size_t> bytes{0};
};

TEST(ZEPOutStreamTest, HandlersComeAndGoWhileOtherThreadsWrite) {
  ZEPOutStream stream(16);
  Counter steady(stream);
  std::atomic<int> running{3};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&stream, &running] {
      for (int i = 0; i < 2000; ++i) stream << "0123456789";
      --running;
    });
  }
  while (running > 0) {
    Counter transient(stream);
  }
  for (std::thread& w : writers) w.join();
  stream << std::flush;
  // The steady handler was attached throughout: it got every byte.
  EXPECT_EQ(steady.bytes, 3u * 2000u * 10u);
}

// Holds the first call on its stream until released, so that a writer is
// inside the handler while another thread writes, detaches or locks what
// the handler needs.
class Holder : public ZEPOutStream::Handler {
 public:
  explicit Holder(ZEPOutStream& prmStream) : Handler(prmStream, false) { AttachToStream(); }
  ~Holder() override { DetachFromStream(); }
  void OnOutput(const char* prmText) override {
    std::unique_lock<std::mutex> guard(mutex);
    if (!held) {
      held = true;
      inside.notify_all();
      wake.wait_for(guard, std::chrono::seconds(10), [this] { return released; });
    }
    text += prmText;
  }
  bool WaitInside() {
    std::unique_lock<std::mutex> guard(mutex);
    return inside.wait_for(guard, std::chrono::seconds(10), [this] { return held; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex);
    released = true;
    wake.notify_all();
  }
  std::string Text() {
    std::lock_guard<std::mutex> guard(mutex);
    return text;
  }

 private:
  std::mutex mutex;
  std::condition_variable inside, wake;
  bool held = false;
  bool released = false;
  std::string text;
};

// A handler runs outside the stream's lock: while one writer is inside it,
// another thread writes to the same stream and its text reaches the other
// handlers; a handler may take a lock that a writer holds while it writes.
TEST(ZEPOutStreamTest, AWriterInsideAHandlerHoldsUpNoOtherWriter) {
  ZEPOutStream stream(0);
  Holder holder(stream);
  Counter counter(stream);
  std::thread first([&] { stream << "first"; });
  ASSERT_TRUE(holder.WaitInside());
  auto second = std::async(std::launch::async, [&] { stream << "second"; });
  const bool ended = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  holder.Release();
  first.join();
  EXPECT_TRUE(ended) << "a write waited for another writer's handler";
  EXPECT_EQ(counter.bytes, 11u);
  EXPECT_EQ(holder.Text(), "secondfirst");
}

// A handler detached while another thread is inside it is not destroyed
// under that call: Detach waits for the call to end, and the handler is
// not called again.
TEST(ZEPOutStreamTest, DetachWaitsForACallInProgress) {
  ZEPOutStream stream(0);
  auto holder = std::make_unique<Holder>(stream);
  std::thread writer([&] { stream << "one"; });
  ASSERT_TRUE(holder->WaitInside());
  Holder* raw = holder.get();
  std::atomic<bool> detached{false};
  std::thread detacher([&] {
    holder.reset();
    detached = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(detached) << "the handler went while a call was in it";
  raw->Release();  // the destructor waits in its Detach, the object still whole
  writer.join();
  detacher.join();
  EXPECT_TRUE(detached);
  stream << "two";  // reaches nobody, and touches no freed handler
}

TEST(ZEPOutStreamTest, StreamStatusGoesToTheStreamOfItsSeverity) {
  struct Case {
    ZEPStatus status;
    ZEPOutStream* expected;
  };
  const Case cases[] = {
      {ZEPStatus(), &OutStream},
      {ZEPStatus(ZEP::Warning, 5), &WrnStream},
      {ZEPStatus(ZEP::Error, 5), &ErrStream},
      {ZEPStatus(ZEP::Fatal, 5), &ErrStream},
  };
  for (const Case& c : cases) {
    Recorder out(OutStream);
    Recorder wrn(WrnStream);
    Recorder err(ErrStream);
    ZEPStreamStatus(c.status);
    OutStream.flush();
    std::ostringstream expected;
    expected << c.status << '\n';
    const std::vector<std::string> want{expected.str()};
    EXPECT_EQ(out.pieces, c.expected == &OutStream ? want : std::vector<std::string>());
    EXPECT_EQ(wrn.pieces, c.expected == &WrnStream ? want : std::vector<std::string>());
    EXPECT_EQ(err.pieces, c.expected == &ErrStream ? want : std::vector<std::string>());
  }
}

}  // namespace
