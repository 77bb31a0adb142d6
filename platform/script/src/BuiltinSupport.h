// What the groups of built-in functions share: argument helpers and their tables.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Engine.h"
#include "vbs/Ops.h"

namespace vbs::builtin {

using Args = Variant*;

// An argument with an object read through its default member.
inline Variant val(Engine& e, const Variant& v) { return v.isObject() ? e.defaultValue(v) : v; }
// The same, taking the argument's own value: a text nothing else shares
// stays unshared, for a built-in to change in place.
inline Variant take(Engine& e, Variant& v) { return v.isObject() ? e.defaultValue(v) : std::move(v); }
inline bool given(Args a, int argc, int i) { return i < argc && !a[i].isMissing(); }
inline std::string str(Engine& e, const Variant& v) {
  if (v.isString()) return v.s();
  return toString(val(e, v));
}

// The compare argument of the text functions at index i (absent: binary).
bool compareArg(Engine& e, Args a, int argc, int i);
// A one-dimensional array of the items.
Variant makeArray(std::vector<Variant> items);
std::string lowerAscii(std::string s);
// Byte position of needle in hay from byte `from`, or npos; text compare folds ASCII case.
size_t findText(const std::string& hay, const std::string& needle, size_t from, bool text);

// The built-ins of text (BuiltinsText.cpp) and of dates (BuiltinsDates.cpp).
extern const Builtin kTextBuiltins[];
extern const size_t kTextBuiltinCount;
extern const Builtin kDateBuiltins[];
extern const size_t kDateBuiltinCount;

}  // namespace vbs::builtin
