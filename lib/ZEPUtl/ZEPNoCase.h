// ZEPNoCase: the case-insensitive order of names used by every name map.
//
// Only the letters a-z are folded (to A-Z); every other byte compares as a
// signed char, so bytes of 128 and above order before all ASCII. The rule
// is part of how names are sorted everywhere, so it must not follow the
// locale.
#ifndef ZEPUTL_ZEPNOCASE_H
#define ZEPUTL_ZEPNOCASE_H

#include <string>

struct ZEPNoCase {
  // x orders before y ignoring case; a prefix orders before the longer text.
  bool operator()(const std::string& x, const std::string& y) const { return Less(x, y); }

  static bool Less(const std::string& x, const std::string& y);
  // Same length and the same characters ignoring case.
  static bool IsEqual(const std::string& x, const std::string& y);
};

#endif  // ZEPUTL_ZEPNOCASE_H
