#include "SqliteMemory.h"

#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ado::detail {

#if defined(__SANITIZE_ADDRESS__)

bool KeepSqliteMemory() { return false; }
const sqlite3_mem_methods* KeptSqliteMemoryMethods() { return nullptr; }

#else

namespace {

// Every run of a statement makes its cursors' memory and the records it writes, and frees
// them when it ends: a handful of blocks per statement, of a few sizes, made and freed over
// and over. They go through the C library's allocator twice each, behind SQLite's own
// wrapper. Here a block of up to kLargest bytes comes in one of kClasses sizes (powers of
// two from kSmallest), and a freed one is kept by the thread that frees it, up to kKept per
// size, for that thread's next block of its size; larger blocks go to the C library at once.
// A block may be freed on another thread than the one that made it. The kept blocks are
// freed when the thread ends; a block freed after that (by an object ending with the
// thread) goes back at once.
//
// Every block starts with a header holding the size it was made with, which xSize answers.
// The header takes 16 bytes, so that blocks keep the C library's alignment: SQLite asks for
// 8, but its cursors placed 8 bytes off cost noticeably more cache misses.
constexpr int kClasses = 7;
constexpr std::size_t kSmallest = 32;
constexpr std::size_t kLargest = kSmallest << (kClasses - 1);  // 2048
constexpr unsigned kKept = 32;
constexpr std::size_t kHeader = 16;

struct KeptBlocks {
  void* head[kClasses];  // a list per size, threaded through the blocks' first bytes
  unsigned count[kClasses];
  bool cleanupSet;  // the thread frees what it keeps when it ends
  bool ended;
};
// Zero at the start of every thread, with nothing to construct. (The library is loaded with
// the database plug-in, after the program has started: its thread-local data takes the
// general model, not the static block.)
constinit thread_local KeptBlocks tKept{};

[[gnu::noinline]] void SetCleanup() {
  struct Cleanup {
    ~Cleanup() {
      tKept.ended = true;
      for (int c = 0; c < kClasses; ++c) {
        while (tKept.head[c]) {
          void* block = tKept.head[c];
          std::memcpy(&tKept.head[c], block, sizeof(void*));
          std::free(block);
        }
        tKept.count[c] = 0;
      }
    }
  };
  thread_local Cleanup cleanup;
  (void)cleanup;
  tKept.cleanupSet = true;
}

// The size class of a block of n bytes (n <= kLargest).
int ClassOf(std::size_t n) { return n <= kSmallest ? 0 : std::bit_width(n - 1) - 5; }

std::size_t Roundup(std::size_t n) {
  if (n <= kLargest) return kSmallest << ClassOf(n);
  return (n + 7) & ~std::size_t{7};
}

std::uint64_t SizeOf(void* payload) {
  std::uint64_t size;
  std::memcpy(&size, static_cast<char*>(payload) - kHeader, sizeof size);
  return size;
}

void* Malloc(int request) {
  if (request <= 0) return nullptr;
  const std::size_t size = Roundup(static_cast<std::size_t>(request));
  char* block = nullptr;
  if (size <= kLargest) {
    const int c = ClassOf(size);
    KeptBlocks& kept = tKept;
    if (kept.head[c]) {
      block = static_cast<char*>(kept.head[c]);
      std::memcpy(&kept.head[c], block, sizeof(void*));
      --kept.count[c];
    }
  }
  if (!block) block = static_cast<char*>(std::malloc(kHeader + size));
  if (!block) return nullptr;
  const std::uint64_t header = size;
  std::memcpy(block, &header, sizeof header);
  return block + kHeader;
}

void Free(void* payload) {
  if (!payload) return;
  char* block = static_cast<char*>(payload) - kHeader;
  const std::uint64_t size = SizeOf(payload);
  if (size <= kLargest) {
    const int c = ClassOf(size);
    KeptBlocks& kept = tKept;
    if (kept.count[c] < kKept && !kept.ended) {
      if (!kept.cleanupSet) SetCleanup();
      std::memcpy(block, &kept.head[c], sizeof(void*));
      kept.head[c] = block;
      ++kept.count[c];
      return;
    }
  }
  std::free(block);
}

int Size(void* payload) { return payload ? static_cast<int>(SizeOf(payload)) : 0; }

void* Realloc(void* payload, int request) {
  if (!payload) return Malloc(request);
  const std::size_t old = SizeOf(payload);
  if (request > 0 && Roundup(static_cast<std::size_t>(request)) == old) return payload;
  void* moved = Malloc(request);
  if (!moved) return nullptr;  // the old block stays as it was
  std::memcpy(moved, payload, old < static_cast<std::size_t>(request) ? old : static_cast<std::size_t>(request));
  Free(payload);
  return moved;
}

int RoundupMethod(int request) {
  if (request <= 0) return 0;
  return static_cast<int>(Roundup(static_cast<std::size_t>(request)));
}

int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

}  // namespace

const sqlite3_mem_methods* KeptSqliteMemoryMethods() {
  static const sqlite3_mem_methods methods = {Malloc, Free, Realloc, Size, RoundupMethod, Init, Shutdown, nullptr};
  return &methods;
}

bool KeepSqliteMemory() {
#if defined(__SANITIZE_THREAD__)
  // A thread's kept blocks are freed by its thread-local destructor, and the C library frees
  // that thread-local storage later, possibly on another thread (a detached thread's stack
  // taken for a new one): ThreadSanitizer cannot see the C library's own ordering of the two
  // and reports a race. SQLite keeps its own methods there; the tests still check these.
  return false;
#else
  return sqlite3_config(SQLITE_CONFIG_MALLOC, KeptSqliteMemoryMethods()) == SQLITE_OK;
#endif
}

#endif

}  // namespace ado::detail
