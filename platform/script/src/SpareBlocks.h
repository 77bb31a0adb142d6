// SpareBlocks: a thread's heap blocks of one size kept for reuse, for the
// small objects the engine makes and drops at every step (the shared texts
// of values, the wrappers of host objects).
#pragma once

#include <cstddef>
#include <new>

namespace vbs {

// Blocks of Size bytes.  Take answers a kept block or a new one; Give keeps
// a block for this thread's next Take, up to Kept of them, or frees it.  A
// block may be given back on another thread than the one it was taken on.
// The kept blocks are freed when the thread ends; a block given back after
// that (by another object ending with the thread) is freed at once.
// Under AddressSanitizer every block goes straight back to the heap, so
// that a use after the end of an object is still caught.
template <size_t Size, size_t Kept>
class SpareBlocks {
 public:
#if defined(__SANITIZE_ADDRESS__)
  static void* Take() { return ::operator new(Size); }
  static void Give(void* block) noexcept { ::operator delete(block); }
#else
  static void* Take() {
    List& list = Spare();
    if (list.count == 0) return ::operator new(Size);
    return list.blocks[--list.count];
  }
  static void Give(void* block) noexcept {
    List& list = Spare();
    if (list.count == Kept || list.closed) {
      ::operator delete(block);
      return;
    }
    list.blocks[list.count++] = block;
  }

 private:
  struct List {
    void* blocks[Kept];
    size_t count = 0;
    bool closed = false;
    ~List() {
      closed = true;
      while (count) ::operator delete(blocks[--count]);
    }
  };
  static List& Spare() {
    thread_local List list;
    return list;
  }
#endif
};

}  // namespace vbs
