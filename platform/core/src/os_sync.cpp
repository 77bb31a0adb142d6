// The per-thread record of the ranked locks a thread holds.
#include "mvcore/os_sync.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace os_lock_order {
namespace {

struct Held {
  const void* lock;
  int rank;
};
// In the order taken; a recursive lock taken again is in it again.
thread_local std::vector<Held> tHeld;

}  // namespace

std::string Check(const void* prmLock, int prmRank, bool prmRecursive) {
  for (const Held& held : tHeld) {
    if (held.lock == prmLock) {
      // Taken again by its holder: the order was checked the first time.
      if (prmRecursive) return std::string();
      return "a lock of rank " + std::to_string(prmRank) + " taken again by the thread that holds it";
    }
  }
  for (const Held& held : tHeld) {
    if (held.rank >= prmRank) {
      return "a lock of rank " + std::to_string(prmRank) + " taken while holding one of rank " +
             std::to_string(held.rank) + " (locks are taken in rising rank)";
    }
  }
  return std::string();
}

void Taken(const void* prmLock, int prmRank) { tHeld.push_back(Held{prmLock, prmRank}); }

void Released(const void* prmLock) {
  // Locks are mostly released in reverse order; any order is allowed.
  for (auto it = tHeld.rbegin(); it != tHeld.rend(); ++it) {
    if (it->lock == prmLock) {
      tHeld.erase(std::next(it).base());
      return;
    }
  }
}

void Fail(const std::string& prmFault) {
  std::fprintf(stderr, "lock order: %s\n", prmFault.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace os_lock_order
