// comrt/bstr.h: BSTR, the length-prefixed UTF-8 string, and com::Bstr.
//
// A BSTR points at the first byte of the text; the 32-bit byte length sits
// just before it and a NUL just after the last byte, so a BSTR can be handed
// to C functions as text.  It may hold embedded NULs (byte arrays converted
// to BSTR do).  A null BSTR is valid everywhere and reads as "".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "comrt/types.h"

// Copies the NUL-terminated text psz; SysAllocString(nullptr) answers null.
BSTR SysAllocString(const OLECHAR* psz);
// Copies len bytes from pch, or leaves them zero when pch is null.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT len);
// Same as SysAllocStringLen for bytes; kept for code written against it.
BSTR SysAllocStringByteLen(const char* psz, UINT len);
// Replaces *pbstr with a copy of psz; 0 on failure (the old string stays).
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstr);
// Length in bytes; 0 for null.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace com {

// An owned BSTR in the manner of the platform's _bstr_t: copies on copy,
// frees on destruction, and reads a null string as "".
class Bstr {
 public:
  Bstr() noexcept = default;
  Bstr(const char* s) : b_(SysAllocString(s)) {}
  Bstr(std::string_view s);
  Bstr(const std::string& s) : Bstr(std::string_view(s)) {}
  // With copy false, adopts b (which must come from SysAllocString*).
  Bstr(BSTR b, bool copy);
  Bstr(const Bstr& o);
  Bstr(Bstr&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  ~Bstr() { SysFreeString(b_); }

  Bstr& operator=(const Bstr& o);
  Bstr& operator=(Bstr&& o) noexcept;
  Bstr& operator=(const char* s);
  Bstr& operator=(std::string_view s);
  Bstr& operator=(const std::string& s) { return *this = std::string_view(s); }

  Bstr& operator+=(const Bstr& o);
  friend Bstr operator+(const Bstr& a, const Bstr& b) {
    Bstr r(a);
    r += b;
    return r;
  }

  // Never null: "" for a null string.
  const char* c_str() const noexcept { return b_ ? b_ : ""; }
  operator const char*() const noexcept { return c_str(); }
  std::string str() const { return std::string(view()); }
  std::string_view view() const noexcept { return {c_str(), length()}; }
  UINT length() const noexcept { return SysStringLen(b_); }
  bool empty() const noexcept { return length() == 0; }
  bool operator!() const noexcept { return b_ == nullptr; }
  bool IsNull() const noexcept { return b_ == nullptr; }

  BSTR GetBSTR() const noexcept { return b_; }
  // A fresh copy for the caller to free.
  BSTR copy() const { return SysAllocStringLen(b_, length()); }
  void Attach(BSTR b) noexcept;
  BSTR Detach() noexcept {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }
  // Frees the current string and answers the slot an out parameter fills.
  BSTR* GetAddress() noexcept;

  friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Bstr& a, const char* b) noexcept {
    return a.view() == std::string_view(b ? b : "");
  }
  friend bool operator<(const Bstr& a, const Bstr& b) noexcept { return a.view() < b.view(); }

 private:
  BSTR b_ = nullptr;
};

}  // namespace com
