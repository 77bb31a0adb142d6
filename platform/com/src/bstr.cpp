// BSTR allocation: a 32-bit byte count, the bytes, and a closing NUL.
#include "comrt/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

char* Block(BSTR b) { return b - kPrefix; }

uint32_t Length(BSTR b) {
  uint32_t n;
  std::memcpy(&n, Block(b), kPrefix);
  return n;
}

// Short texts are made and dropped at nearly every call that hands a value
// over (a field read, a property put): their blocks, all of one size, are
// kept by the thread that drops them for its next short texts, up to
// kKept of them.  A block may be dropped on another thread than the one
// that made it.  The kept blocks are freed when the thread ends; a text
// dropped after that (by another thread-local object ending) is freed at
// once.  Under AddressSanitizer every block goes straight back to the heap,
// so that a use after SysFreeString is still caught.
constexpr size_t kSmallBlock = 40;  // the heap's usual smallest chunk holds 40 bytes
constexpr size_t kSmallText = kSmallBlock - kPrefix - 1;

#if defined(__SANITIZE_ADDRESS__)
void* TakeSmall() { return std::malloc(kSmallBlock); }
void GiveSmall(void* block) { std::free(block); }
#else
constexpr unsigned kKept = 16;

// Zero at the start of every thread, with nothing to construct, so that
// reaching it is one load from the thread pointer (initial-exec: the
// shared library's usual model costs a call per access).
struct SpareSmall {
  void* blocks[kKept];
  unsigned count;
  bool cleanupSet;  // the thread frees what it keeps when it ends
  bool ended;
};
[[gnu::tls_model("initial-exec")]] constinit thread_local SpareSmall tSpare{};

// Set up at a thread's first kept block: frees the kept blocks at its end.
[[gnu::noinline]] void SetCleanup() {
  struct Cleanup {
    ~Cleanup() {
      tSpare.ended = true;
      while (tSpare.count) std::free(tSpare.blocks[--tSpare.count]);
    }
  };
  thread_local Cleanup cleanup;
  (void)cleanup;
  tSpare.cleanupSet = true;
}

void* TakeSmall() {
  SpareSmall& spare = tSpare;
  return spare.count ? spare.blocks[--spare.count] : std::malloc(kSmallBlock);
}

void GiveSmall(void* block) {
  SpareSmall& spare = tSpare;
  if (spare.count == kKept || spare.ended) {
    std::free(block);
    return;
  }
  if (!spare.cleanupSet) SetCleanup();
  spare.blocks[spare.count++] = block;
}
#endif

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* pch, UINT len) {
  if (len > std::numeric_limits<uint32_t>::max() - kPrefix - 1) return nullptr;
  // A short text gets a block of the one kept size, whatever its length, so
  // that SysFreeString can tell it by its length alone.
  char* block = static_cast<char*>(len <= kSmallText ? TakeSmall() : std::malloc(kPrefix + len + 1));
  if (!block) return nullptr;
  const uint32_t n = len;
  std::memcpy(block, &n, kPrefix);
  BSTR b = block + kPrefix;
  if (pch)
    std::memcpy(b, pch, len);
  else
    std::memset(b, 0, len);
  b[len] = '\0';
  return b;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(std::strlen(psz)));
}

BSTR SysAllocStringByteLen(const char* psz, UINT len) { return SysAllocStringLen(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return 0;
  BSTR b = SysAllocStringLen(psz, len);
  if (!b) return 0;
  SysFreeString(*pbstr);
  *pbstr = b;
  return 1;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  return SysReAllocStringLen(pbstr, psz, psz ? static_cast<UINT>(std::strlen(psz)) : 0);
}

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  if (Length(bstr) <= kSmallText)
    GiveSmall(Block(bstr));
  else
    std::free(Block(bstr));
}

UINT SysStringLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t n;
  std::memcpy(&n, Block(bstr), kPrefix);
  return n;
}

UINT SysStringByteLen(BSTR bstr) { return SysStringLen(bstr); }

namespace com {

Bstr::Bstr(std::string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}

Bstr::Bstr(BSTR b, bool copy) : b_(copy && b ? SysAllocStringLen(b, SysStringLen(b)) : (copy ? nullptr : b)) {}

Bstr::Bstr(const Bstr& o) : b_(o.b_ ? SysAllocStringLen(o.b_, o.length()) : nullptr) {}

Bstr& Bstr::operator=(const Bstr& o) {
  if (this != &o) Attach(o.b_ ? SysAllocStringLen(o.b_, o.length()) : nullptr);
  return *this;
}

Bstr& Bstr::operator=(Bstr&& o) noexcept {
  if (this != &o) {
    SysFreeString(b_);
    b_ = o.b_;
    o.b_ = nullptr;
  }
  return *this;
}

Bstr& Bstr::operator=(const char* s) {
  Attach(SysAllocString(s));
  return *this;
}

Bstr& Bstr::operator=(std::string_view s) {
  Attach(SysAllocStringLen(s.data(), static_cast<UINT>(s.size())));
  return *this;
}

Bstr& Bstr::operator+=(const Bstr& o) {
  const UINT a = length(), b = o.length();
  BSTR r = SysAllocStringLen(nullptr, a + b);
  if (!r) return *this;
  if (a) std::memcpy(r, b_, a);
  if (b) std::memcpy(r + a, o.b_, b);
  Attach(r);
  return *this;
}

void Bstr::Attach(BSTR b) noexcept {
  if (b == b_) return;
  SysFreeString(b_);
  b_ = b;
}

BSTR* Bstr::GetAddress() noexcept {
  SysFreeString(b_);
  b_ = nullptr;
  return &b_;
}

}  // namespace com
