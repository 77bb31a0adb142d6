// BusyWriter: another writer that keeps a SQLite database busy with short
// transactions back to back, as a second server's job log or a loop in a
// shell does: it takes the write lock (BEGIN IMMEDIATE and a row into a
// table of its own), holds it 300 to 400 ms, commits, leaves the database
// free for 20 ms, and takes it again, until it is stopped. No lock is held
// longer than 0.4 s, yet another connection gets one only in those gaps.
//
//   servertest::BusyWriter writer(config);
//   ASSERT_TRUE(writer.WaitHolding());   // it holds the lock now
//   ... the run ...
//   writer.Stop();                       // the destructor does it too
//   EXPECT_GT(writer.Holds(), 1);
//
// The writer is a thread of the test with a connection of its own. Its
// holds and gaps are timed from the moment it took or let go the lock, so a
// busy machine can only lengthen them, never shorten a gap; when another
// connection has taken the lock in a gap, the writer waits for it as long as
// it takes. Header only; needs adodb.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "ado/ado.h"

namespace servertest {

class BusyWriter {
 public:
  static constexpr std::chrono::milliseconds kShortestHold{300};
  static constexpr std::chrono::milliseconds kLongestHold{400};
  static constexpr std::chrono::milliseconds kGap{20};

  explicit BusyWriter(const std::string& prmFile) {
    ado::CreateConnection(&connection);
    // Its own waits for the lock end only when the lock is free.
    connection->Open("Provider=SQLOLEDB;Server=file:" + prmFile + "?busy_timeout=600000;Database=main");
    connection->Execute("CREATE TABLE IF NOT EXISTS BUSY_WRITER (HOLD INTEGER)");
    thread = std::thread([this] { Loop(); });
  }
  ~BusyWriter() { Stop(); }
  BusyWriter(const BusyWriter&) = delete;
  BusyWriter& operator=(const BusyWriter&) = delete;

  // Waits (at most 60 s) until the writer holds the lock; false when it
  // failed.
  bool WaitHolding() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return holding || failed; }) && holding;
  }

  // Lets the lock go for good and ends the thread.
  void Stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      changed.notify_all();
    }
    if (thread.joinable()) thread.join();
  }

  // The transactions the writer committed.
  int Holds() const { return holds.load(); }
  // Why the writer stopped by itself ("" when it did not).
  std::string Failure() {
    std::lock_guard lock(mutex);
    return failure;
  }

 private:
  void Loop() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> holdMs(static_cast<int>(kShortestHold.count()),
                                              static_cast<int>(kLongestHold.count()));
    try {
      for (;;) {
        connection->Execute("BEGIN IMMEDIATE");
        connection->Execute("INSERT INTO BUSY_WRITER VALUES (" + std::to_string(holds.load()) + ")");
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs(random));
        {
          std::unique_lock lock(mutex);
          holding = true;
          changed.notify_all();
          changed.wait_until(lock, until, [this] { return stopping; });
          holding = false;
        }
        connection->Execute("COMMIT");
        ++holds;
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, kGap, [this] { return stopping; })) return;
      }
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex);
      failed = true;
      failure = e.what();
      changed.notify_all();
    }
  }

  ado::ConnectionPtr connection;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool stopping = false;
  bool failed = false;
  std::string failure;
  std::atomic<int> holds{0};
};

}  // namespace servertest
