#include "ZEPNoCase.h"

namespace {

// Plain C-library upper-casing: a-z only, the byte taken as signed.
inline signed char Upper(char c) {
  signed char s = static_cast<signed char>(c);
  return (s >= 'a' && s <= 'z') ? static_cast<signed char>(s - 'a' + 'A') : s;
}

}  // namespace

bool ZEPNoCase::Less(const std::string& x, const std::string& y) {
  std::string::size_type n = x.size() < y.size() ? x.size() : y.size();
  for (std::string::size_type i = 0; i < n; ++i) {
    signed char a = Upper(x[i]);
    signed char b = Upper(y[i]);
    if (a != b) return a < b;
  }
  return x.size() < y.size();
}

bool ZEPNoCase::IsEqual(const std::string& x, const std::string& y) {
  if (x.size() != y.size()) return false;
  for (std::string::size_type i = 0; i < x.size(); ++i) {
    if (Upper(x[i]) != Upper(y[i])) return false;
  }
  return true;
}
