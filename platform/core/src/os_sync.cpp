// The per-thread record of the ranked locks a thread holds.
#include "mvcore/os_sync.h"

#include <cstdio>
#include <cstdlib>

namespace os_lock_order {
namespace {

struct Held {
  const void* lock;
  int rank;
};
// In the order taken; a recursive lock taken again is in it again. A plain
// array, not a vector: a thread's destructors of thread_local objects run
// before the process's static destructors, and a static object (a stream)
// may still take a ranked lock on the main thread after them. Past
// kMaxHeld locks at once, the deeper ones are not tracked.
constexpr int kMaxHeld = 64;
thread_local Held tHeld[kMaxHeld];
thread_local int tCount = 0;
thread_local int tUntracked = 0;

}  // namespace

std::string Check(const void* prmLock, int prmRank, bool prmRecursive) {
  for (int i = 0; i < tCount; ++i) {
    const Held& held = tHeld[i];
    if (held.lock == prmLock) {
      // Taken again by its holder: the order was checked the first time.
      if (prmRecursive) return std::string();
      return "a lock of rank " + std::to_string(prmRank) + " taken again by the thread that holds it";
    }
  }
  for (int i = 0; i < tCount; ++i) {
    const Held& held = tHeld[i];
    if (held.rank >= prmRank) {
      return "a lock of rank " + std::to_string(prmRank) + " taken while holding one of rank " +
             std::to_string(held.rank) + " (locks are taken in rising rank)";
    }
  }
  return std::string();
}

void Taken(const void* prmLock, int prmRank) {
  if (tCount < kMaxHeld) {
    tHeld[tCount++] = Held{prmLock, prmRank};
  } else {
    ++tUntracked;
  }
}

void Released(const void* prmLock) {
  // Locks are mostly released in reverse order; any order is allowed.
  for (int i = tCount - 1; i >= 0; --i) {
    if (tHeld[i].lock == prmLock) {
      for (int j = i + 1; j < tCount; ++j) tHeld[j - 1] = tHeld[j];
      --tCount;
      return;
    }
  }
  if (tUntracked > 0) --tUntracked;
}

void Fail(const std::string& prmFault) {
  std::fprintf(stderr, "lock order: %s\n", prmFault.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace os_lock_order
