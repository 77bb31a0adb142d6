// BSTR allocation: a 32-bit byte count, the bytes, and a closing NUL.
#include "comrt/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

char* Block(BSTR b) { return b - kPrefix; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* pch, UINT len) {
  if (len > std::numeric_limits<uint32_t>::max() - kPrefix - 1) return nullptr;
  char* block = static_cast<char*>(std::malloc(kPrefix + len + 1));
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
  if (bstr) std::free(Block(bstr));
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
