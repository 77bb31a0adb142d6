// MVCoreAlloc: C allocation through operator new and delete.
#include "MVCoreAlloc.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Each block starts with a header that holds its size, padded so that the
// caller's part keeps the strictest fundamental alignment.
union Header {
  std::size_t size;
  std::max_align_t align;
};

Header* HeaderOf(void* prmBlock) { return static_cast<Header*>(prmBlock) - 1; }

}  // namespace

extern "C" void* MVCoreMalloc(size_t prmSize) {
  if (prmSize > static_cast<std::size_t>(-1) - sizeof(Header)) return nullptr;
  auto* header = static_cast<Header*>(::operator new(sizeof(Header) + prmSize, std::nothrow));
  if (!header) return nullptr;
  header->size = prmSize;
  return header + 1;
}

extern "C" void* MVCoreCalloc(size_t prmCount, size_t prmSize) {
  if (prmSize != 0 && prmCount > static_cast<std::size_t>(-1) / prmSize) return nullptr;
  void* block = MVCoreMalloc(prmCount * prmSize);
  if (block) std::memset(block, 0, prmCount * prmSize);
  return block;
}

extern "C" void* MVCoreRealloc(void* prmBlock, size_t prmSize) {
  if (!prmBlock) return MVCoreMalloc(prmSize);
  void* block = MVCoreMalloc(prmSize);
  if (!block) return nullptr;
  const std::size_t old = HeaderOf(prmBlock)->size;
  std::memcpy(block, prmBlock, old < prmSize ? old : prmSize);
  MVCoreFree(prmBlock);
  return block;
}

extern "C" void MVCoreFree(void* prmBlock) {
  if (prmBlock) ::operator delete(HeaderOf(prmBlock));
}
