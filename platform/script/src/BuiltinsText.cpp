// The built-in functions of text: lengths, parts, search, replace, split
// and join, case, characters.  Texts are UTF-8; positions and lengths count
// characters.
#include <cctype>
#include <string>

#include "BuiltinSupport.h"
#include "Utf8.h"

namespace vbs::builtin {

// Byte position of needle in hay from byte `from`, or npos; text compare folds ASCII case.
size_t findText(const std::string& hay, const std::string& needle, size_t from, bool text) {
  // A binary compare is a plain byte search.
  if (!text) return hay.find(needle, from);
  if (from > hay.size()) return std::string::npos;
  // Only the part searched is folded.
  const size_t at = lowerAscii(hay.substr(from)).find(lowerAscii(needle));
  return at == std::string::npos ? at : at + from;
}

std::string lowerAscii(std::string s) {
  // The unsigned char cast keeps bytes above 0x7F out of tolower's undefined negative range.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The compare argument: 0 binary, 1 text; Null raises 94, anything else 5.
bool compareArg(Engine& e, Args a, int argc, int i) {
  // A missing compare argument means a binary compare.
  if (!given(a, argc, i)) return false;
  Variant v = val(e, a[i]);
  if (v.isNull()) throwError(94);
  int32_t c = toLong(v);
  if (c != 0 && c != 1) throwError(5);
  return c == 1;
}

Variant makeArray(std::vector<Variant> items) {
  auto arr = std::make_shared<Array>();
  // A bounds entry holds a lower bound and a count, so n items span 0..n-1 and an empty list has
  // UBound -1.
  arr->bounds.push_back({0, static_cast<int32_t>(items.size())});
  arr->data = std::move(items);
  return Variant::array(std::move(arr));
}

namespace {

// ---------------------------------------------------------------- UTF-8 helpers
// Strings are UTF-8; positions and lengths count characters.

bool isAscii(const std::string& s) {
  // Used by StrReverse to choose a byte-wise reversal when there are no multi-byte characters.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A value as a String, the same String when it is one (its characters'
// positions are kept with it).
Variant textOf(const Variant& v) { return v.isString() ? v : Variant::str(toString(v)); }

// Characters [start, start + count) of the String t (count npos: to its end).
Variant substrChars(const Variant& t, size_t start, size_t count) {
  const std::string& s = t.s();
  // textOffset maps a character index to a byte offset. A start past the end gives an empty
  // String.
  const size_t b = t.textOffset(start);
  if (b >= s.size()) return Variant::str(std::string());
  // Past the text's bytes is past its characters too: no walk.
  const size_t e = count >= s.size() - b ? s.size() : t.textOffset(start + count);
  // When the whole text is asked for, the same Variant is returned and its storage is shared.
  if (b == 0 && e == s.size()) return t;
  return Variant::str(s.data() + b, e - b);
}

std::string encodeUtf8(uint32_t cp) {
  std::string o;
  appendUtf8(o, cp);
  return o;
}

// Decodes only the leading UTF-8 sequence and does not validate its continuation bytes; a
// truncated sequence returns the lead byte. Callers must pass a non-empty string. The bytes C3 A9
// give (3 << 6) | 0x29 = 233.
uint32_t firstCodePoint(const std::string& s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80 || s.size() < 2) return c;
  if ((c & 0xE0) == 0xC0) return ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[1]) & 0x3Fu);
  if ((c & 0xF0) == 0xE0 && s.size() >= 3)
    return ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[2]) & 0x3Fu);
  if (s.size() >= 4)
    return ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[3]) & 0x3Fu);
  return c;
}



size_t rfindText(const std::string& hay, const std::string& needle, size_t from, bool text) {
  // from is the last byte offset at which a match may begin. The whole of hay is folded, because
  // rfind looks backwards from from.
  if (!text) return hay.rfind(needle, from);
  return lowerAscii(hay).rfind(lowerAscii(needle), from);
}

int32_t lengthArg(Engine& e, const Variant& v) {
  int32_t n = toLong(val(e, v));
  // Negative lengths raise 5.
  if (n < 0) throwError(5);
  return n;
}

// ---------------------------------------------------------------- strings

Variant fnLen(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) return v;
  // Non-strings are measured by their text form, so Len(123) is 3; the count is in characters, not
  // bytes.
  return Variant::lng(static_cast<int32_t>(textOf(v).textLength()));
}

Variant fnLeft(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  // The length is checked before the Null test, so Left(Null, -1) raises 5.
  int32_t n = lengthArg(e, a[1]);
  if (v.isNull()) return v;
  return substrChars(textOf(v), 0, static_cast<size_t>(n));
}

Variant fnRight(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  int32_t n = lengthArg(e, a[1]);
  if (v.isNull()) return v;
  const Variant t = textOf(v);
  const size_t len = t.textLength();
  const size_t k = static_cast<size_t>(n);
  // A count at or beyond the length returns the whole text. Right("abc", 2) starts at character 1
  // and gives "bc".
  return k >= len ? t : substrChars(t, len - k, k);
}

// Mid(text, start[, length]): a Null start or length is 94 before either
// is checked for its range.
Variant fnMid(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  Variant from = val(e, a[1]);
  Variant length = given(a, argc, 2) ? val(e, a[2]) : Variant::missing();
  if (from.isNull() || length.isNull()) throwError(94);
  int32_t start = toLong(from);
  if (start < 1) throwError(5);
  size_t count = std::string::npos;
  if (!length.isMissing()) count = static_cast<size_t>(lengthArg(e, length));
  if (v.isNull()) return v;
  // start is 1-based: Mid("abcdef", 3, 2) takes characters [2, 4), which is "cd".
  return substrChars(textOf(v), static_cast<size_t>(start - 1), count);
}

Variant fnInStr(Engine& e, Args a, int argc) {
  int i = 0;
  int32_t start = 1;
  // With three or four arguments the first one is the start position. The compare argument exists
  // only in the four-argument form.
  if (argc >= 3) {
    Variant s = val(e, a[0]);
    if (s.isNull()) throwError(94);
    start = toLong(s);
    if (start < 1) throwError(5);
    i = 1;
  }
  Variant h = val(e, a[i]), n = val(e, a[i + 1]);
  bool text = argc == 4 ? compareArg(e, a, argc, 3) : false;
  if (h.isNull() || n.isNull()) return Variant::null();
  const Variant ht = textOf(h), nt = textOf(n);
  const std::string& hs = ht.s();
  const std::string& ns = nt.s();
  const size_t from = ht.textOffset(static_cast<size_t>(start - 1));
  // A start past the end gives 0, even when the text to find is empty.
  if (from >= hs.size()) return Variant::lng(0);
  if (ns.empty()) return Variant::lng(start);
  size_t pos = findText(hs, ns, from, text);
  // The byte offset found is turned back into a 1-based character position.
  return Variant::lng(pos == std::string::npos ? 0 : static_cast<int32_t>(ht.textIndex(pos) + 1));
}

Variant fnInStrRev(Engine& e, Args a, int argc) {
  Variant h = val(e, a[0]), n = val(e, a[1]);
  const bool startGiven = given(a, argc, 2);
  int32_t start = startGiven ? toLong(val(e, a[2])) : -1;
  // The value -1 means search from the end. Start is checked, then compare, then the Null texts.
  if (start == 0 || start < -1) throwError(5);
  bool text = compareArg(e, a, argc, 3);
  if (h.isNull()) throwError(94);
  // A Null text to find answers Null only where no start is given.
  if (n.isNull()) {
    if (startGiven) throwError(94);
    return Variant::null();
  }
  const Variant ht = textOf(h), nt = textOf(n);
  const std::string& hs = ht.s();
  const std::string& ns = nt.s();
  size_t len = ht.textLength();
  if (start == -1) start = static_cast<int32_t>(len);
  if (static_cast<size_t>(start) > len) return Variant::lng(0);
  if (ns.empty()) return Variant::lng(start);
  size_t nlen = nt.textLength();
  if (static_cast<size_t>(start) < nlen) return Variant::lng(0);
  // A match must end at or before start. InStrRev("abcabc", "bc", 5) searches from character 3,
  // finds "bc" at 1 and returns 2.
  size_t from = ht.textOffset(static_cast<size_t>(start) - nlen);
  size_t pos = rfindText(hs, ns, from, text);
  return Variant::lng(pos == std::string::npos ? 0 : static_cast<int32_t>(ht.textIndex(pos) + 1));
}

Variant fnReplace(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v), find = str(e, a[1]), repl = str(e, a[2]);
  int32_t start = given(a, argc, 3) ? toLong(val(e, a[3])) : 1;
  int32_t count = given(a, argc, 4) ? toLong(val(e, a[4])) : -1;
  bool text = compareArg(e, a, argc, 5);
  if (start < 1 || count < -1) throwError(5);
  // The result starts at `start`, as the language defines it.
  if (start > 1) s = substrChars(Variant::str(std::move(s)), static_cast<size_t>(start - 1), std::string::npos).s();
  if (find.empty() || count == 0) return Variant::str(s);
  std::string out;
  std::string ls = text ? lowerAscii(s) : std::string();
  std::string lf = text ? lowerAscii(find) : std::string();
  const std::string& hay = text ? ls : s;
  const std::string& nd = text ? lf : find;
  size_t pos = 0;
  int32_t done = 0;
  for (;;) {
    size_t hit = hay.find(nd, pos);
    // A count of -1 replaces every match. Matches do not overlap: Replace("aaa", "aa", "b") gives
    // "ba".
    if (hit == std::string::npos || (count >= 0 && done >= count)) break;
    e.poll();
    // The growth of out is checked against the size limit before each append.
    checkTextSize(out.size() + (hit - pos) + repl.size());
    out.append(s, pos, hit - pos);
    out += repl;
    // The step uses find.size(), which equals nd.size() because folding keeps lengths.
    pos = hit + find.size();
    ++done;
  }
  out.append(s, pos, std::string::npos);
  return Variant::str(std::move(out));
}

// Only the space character is trimmed; tabs and line breaks stay.
bool isSpace(char c) { return c == ' '; }

// A text with nothing to trim comes back as it is, shared, not copied; one
// nothing else shares (an argument computed for the call) is trimmed in place.
Variant fnTrimImpl(Engine& e, Variant& arg, bool left, bool right) {
  Variant v = take(e, arg);
  if (v.isNull()) return v;
  if (!v.isString()) v = Variant::str(toString(v));
  const std::string& s = v.s();
  size_t b = 0, en = s.size();
  if (left)
    while (b < en && isSpace(s[b])) ++b;
  if (right)
    while (en > b && isSpace(s[en - 1])) --en;
  if (b == 0 && en == s.size()) return v;
  if (std::string* own = v.uniqueString()) {
    // The tail is erased first so that the byte offset b of the head is still valid when the head
    // is erased.
    own->erase(en);
    own->erase(0, b);
  } else {
    v = Variant::str(s.substr(b, en - b));
  }
  return v;  // the one value returned: made in the caller's place
}
Variant fnTrim(Engine& e, Args a, int) { return fnTrimImpl(e, a[0], true, true); }
Variant fnLTrim(Engine& e, Args a, int) { return fnTrimImpl(e, a[0], true, false); }
Variant fnRTrim(Engine& e, Args a, int) { return fnTrimImpl(e, a[0], false, true); }

// ASCII upper case, inline (the same as std::toupper in the C locale, without
// a library call for each character).
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

Variant fnUCase(Engine& e, Args a, int) {
  Variant v = take(e, a[0]);
  if (v.isNull()) return v;
  // A text nothing else shares is changed in place; any other value
  // becomes a text of its own first.
  std::string* own = v.uniqueString();
  if (!own) {
    v = Variant::str(toString(v));
    own = v.uniqueString();
  }
  // Multi-byte UTF-8 bytes are all 0x80 or above, so only ASCII letters change.
  for (auto& c : *own) c = upperAscii(c);
  return v;  // the one value returned: made in the caller's place
}

Variant fnLCase(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) return v;
  // Unlike UCase, LCase always builds a new String.
  return Variant::str(lowerAscii(toString(v)));
}

Variant fnSplit(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  std::string delim = given(a, argc, 1) ? str(e, a[1]) : " ";
  int32_t count = given(a, argc, 2) ? toLong(val(e, a[2])) : -1;
  bool text = compareArg(e, a, argc, 3);
  if (count < -1) throwError(5);
  std::vector<Variant> parts;
  // An empty text or a count of 0 gives an empty array with UBound -1. An empty delimiter gives a
  // single element holding the whole text.
  if (s.empty() || count == 0) return makeArray(std::move(parts));
  if (delim.empty()) {
    parts.push_back(Variant::str(s));
    return makeArray(std::move(parts));
  }
  std::string ls = text ? lowerAscii(s) : s;
  std::string ld = text ? lowerAscii(delim) : delim;
  size_t pos = 0;
  for (;;) {
    // Once count - 1 pieces are taken, the rest is the last piece: Split("a,b,c", ",", 2) gives
    // "a" and "b,c".
    if (count > 0 && static_cast<int32_t>(parts.size()) == count - 1) break;
    size_t hit = ls.find(ld, pos);
    if (hit == std::string::npos) break;
    e.poll();
    // The match is found in the folded copy, but the piece is cut from the original s; both have
    // the same length.
    parts.push_back(Variant::str(s.substr(pos, hit - pos)));
    pos = hit + delim.size();
  }
  parts.push_back(Variant::str(s.substr(pos)));
  return makeArray(std::move(parts));
}

// Join(list[, delimiter]): a Null list is 94, an object one read through its
// default member (438 without one), a Null item 13.
Variant fnJoin(Engine& e, Args a, int argc) {
  Variant arr = val(e, a[0]);
  if (arr.isNull()) throwError(94);
  if (!arr.isArray()) throwError(13);
  // Only one-dimensional arrays are joined; any other raises 5. No delimiter goes before the first
  // item.
  if (arr.arr().bounds.size() != 1) throwError(5);
  std::string delim = given(a, argc, 1) ? str(e, a[1]) : " ";
  std::string out;
  bool first = true;
  for (const auto& item : arr.arr().data) {
    e.poll();
    if (!first) out += delim;
    first = false;
    Variant v = val(e, item);
    if (v.isNull()) throwError(13);
    out += toString(v);
    checkTextSize(out.size());
  }
  return Variant::str(std::move(out));
}

Variant fnStrComp(Engine& e, Args a, int argc) {
  Variant x = val(e, a[0]), y = val(e, a[1]);
  // The compare argument is checked before the Null test, so a bad compare raises even when a text
  // is Null.
  bool text = compareArg(e, a, argc, 2);
  if (x.isNull() || y.isNull()) return Variant::null();
  return Variant::integer(static_cast<int16_t>(compareStrings(toString(x), toString(y), text)));
}

Variant fnSpace(Engine& e, Args a, int) {
  const size_t n = static_cast<size_t>(lengthArg(e, a[0]));
  // The size is checked before any memory is allocated.
  checkTextSize(n);
  return Variant::str(std::string(n, ' '));
}

Variant fnString(Engine& e, Args a, int) {
  int32_t n = lengthArg(e, a[0]);
  Variant c = val(e, a[1]);
  if (c.isNull()) return c;
  std::string ch;
  if (c.isString()) {
    if (c.s().empty()) throwError(5);
    ch = substrChars(c, 0, 1).s();
  } else {
    // A number is masked to its low byte: String(3, 321) uses 65 and gives "AAA". A text uses only
    // its first character, and an empty one raises 5.
    ch = encodeUtf8(static_cast<uint32_t>(toLong(c) & 0xFF));
  }
  checkTextSize(ch.size() * static_cast<size_t>(n));
  // A single-byte character is filled in one call; a multi-byte one is appended repeatedly, with a
  // poll on each pass.
  if (ch.size() == 1) return Variant::str(std::string(static_cast<size_t>(n), ch[0]));
  std::string out;
  out.reserve(ch.size() * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    e.poll();
    out += ch;
  }
  return Variant::str(std::move(out));
}

Variant fnAsc(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  if (s.empty()) throwError(5);
  // The result is the first character's code point, not its first byte.
  return Variant::integer(static_cast<int16_t>(firstCodePoint(s)));
}

Variant fnAscW(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  if (s.empty()) throwError(5);
  uint32_t cp = firstCodePoint(s);
  // Code points up to 0xFFFF go through uint16, so 0xFFFF gives Integer -1; anything larger comes
  // back as a Long.
  return cp <= 0xFFFF ? Variant::integer(static_cast<int16_t>(static_cast<uint16_t>(cp))) : Variant::lng(static_cast<int32_t>(cp));
}

Variant fnChr(Engine& e, Args a, int) {
  int32_t n = toLong(val(e, a[0]));
  if (n < 0 || n > 255) throwError(5);
  // The code becomes a code point, so values above 127 encode as two UTF-8 bytes.
  return Variant::str(encodeUtf8(static_cast<uint32_t>(n)));
}

Variant fnChrW(Engine& e, Args a, int) {
  int32_t n = toLong(val(e, a[0]));
  if (n < -32768 || n > 65535) throwError(5);
  // Values from -32768 to -1 wrap to 32768..65535: ChrW(-1) gives code point 65535.
  return Variant::str(encodeUtf8(static_cast<uint32_t>(n < 0 ? n + 65536 : n)));
}

Variant fnStrReverse(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  if (isAscii(s)) return Variant::str(std::string(s.rbegin(), s.rend()));
  std::vector<std::string> chars;
  for (size_t i = 0; i < s.size();) {
    size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    chars.push_back(s.substr(i, j - i));
    i = j;
  }
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
  return Variant::str(std::move(out));
}

}  // namespace

const Builtin kTextBuiltins[] = {
    {"len", 1, 1, fnLen},
    {"left", 2, 2, fnLeft},
    {"right", 2, 2, fnRight},
    {"mid", 2, 3, fnMid},
    {"instr", 2, 4, fnInStr},
    {"instrrev", 2, 4, fnInStrRev},
    {"replace", 3, 6, fnReplace},
    {"trim", 1, 1, fnTrim},
    {"ltrim", 1, 1, fnLTrim},
    {"rtrim", 1, 1, fnRTrim},
    {"ucase", 1, 1, fnUCase},
    {"lcase", 1, 1, fnLCase},
    {"split", 1, 4, fnSplit},
    {"join", 1, 2, fnJoin},
    {"strcomp", 2, 3, fnStrComp},
    {"space", 1, 1, fnSpace},
    {"string", 2, 2, fnString},
    {"asc", 1, 1, fnAsc},
    {"ascw", 1, 1, fnAscW},
    {"chr", 1, 1, fnChr},
    {"chrw", 1, 1, fnChrW},
    {"strreverse", 1, 1, fnStrReverse},
};
// The count is derived from the array, so a new entry needs no other change.
const size_t kTextBuiltinCount = sizeof(kTextBuiltins) / sizeof(kTextBuiltins[0]);

}  // namespace vbs::builtin
