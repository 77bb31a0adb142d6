// VBScript.RegExp with its Matches, Match and SubMatches collections, on PCRE2.
//
// PCRE2's syntax is a superset of the JScript-style expressions VBScript
// accepts; the options below close the gaps where the same pattern would
// mean something else:
//  - without Multiline, `$` matches only at the very end (PCRE2 would also
//    match before a final newline);
//  - CR, LF and CRLF all end a line for `^`, `$` and `.` (PCRE2's default is
//    LF alone);
//  - `\uXXXX` is a character and `\xHH` takes exactly two digits;
//  - `[]` matches nothing and `[^]` any character;
//  - a back reference to a group that has not matched matches the empty
//    string instead of failing;
//  - a backslash before a letter with no special meaning stands for the
//    letter (`\y` is "y"), where PCRE2 would refuse the pattern.
// Escapes only PCRE2 knows (\A, \z, \h, \R, \K ...) keep PCRE2's meaning,
// and PCRE2's extra group syntax is accepted where VBScript would refuse it.
// Positions and lengths count characters, as the string functions do; a
// subject that is not valid UTF-8 is matched byte by byte.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <vector>

#include "Library.h"
#include "vbs/Object.h"
#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"

namespace vbs {

namespace {

constexpr int32_t kMemberNotFound = static_cast<int32_t>(0x80020003u);

bool isPut(InvokeKind k) { return k == InvokeKind::PropPut || k == InvokeKind::PropPutRef; }

bool validUtf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) more = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) more = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) more = 3, cp = c & 0x07;
    else return false;
    for (int k = 1; k <= more; ++k) {
      if (i + static_cast<size_t>(k) >= n) return false;
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// Characters before byte offset b (continuation bytes do not count), the
// way the string functions count.
int32_t charsBefore(const std::string& s, size_t b) {
  int32_t n = 0;
  for (size_t i = 0; i < b && i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// Counts characters up to increasing byte offsets without starting over,
// so that the positions of many matches cost one pass over the subject.
struct CharCursor {
  size_t byte = 0;
  int32_t chars = 0;
  int32_t charsBefore(const std::string& s, size_t b) {
    if (b < byte) byte = 0, chars = 0;
    for (; byte < b && byte < s.size(); ++byte)
      if ((static_cast<unsigned char>(s[byte]) & 0xC0) != 0x80) ++chars;
    return chars;
  }
};

// The error a pattern PCRE2 refuses raises, by what is wrong with it.
[[noreturn]] void patternError(int code, size_t offset, const std::string& pattern) {
  PCRE2_UCHAR msg[256];
  pcre2_get_error_message(code, msg, sizeof msg);
  std::string detail = " (" + std::string(reinterpret_cast<const char*>(msg)) + " at offset " +
                       std::to_string(offset) + " of '" + pattern + "')";
  switch (code) {
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET: throwError(5019, "Expected ']' in regular expression" + detail);
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS: throwError(5020, "Expected ')' in regular expression" + detail);
    case PCRE2_ERROR_QUANTIFIER_INVALID:
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER: throwError(5018, "Unexpected quantifier" + detail);
    default: throwError(5017, "Syntax error in regular expression" + detail);
  }
}

// A pattern compiled with one set of flags; the byte-mode form is made
// only when a subject needs it.
class Compiled {
 public:
  Compiled(std::string pattern, bool ignoreCase, bool multiline)
      : pattern_(std::move(pattern)), ignoreCase_(ignoreCase), multiline_(multiline) {
    utf_ = compile(true);
  }
  ~Compiled() {
    pcre2_code_free(utf_);
    pcre2_code_free(bytes_);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  bool sameAs(const std::string& p, bool ic, bool ml) const {
    return p == pattern_ && ic == ignoreCase_ && ml == multiline_;
  }
  // The code to run on subject (null utf_ means the pattern itself is no
  // valid UTF-8).
  pcre2_code* codeFor(const std::string& subject) {
    if (utf_ && validUtf8(subject)) return utf_;
    if (!bytes_) bytes_ = compile(false);
    return bytes_;
  }
  uint32_t groups(pcre2_code* code) const {
    uint32_t n = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
  }

 private:
  pcre2_code* compile(bool utf) {
    uint32_t opts = PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF;
    if (utf) opts |= PCRE2_UTF;
    if (ignoreCase_) opts |= PCRE2_CASELESS;
    opts |= multiline_ ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
    std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> ctx(
        pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_compile_extra_options(ctx.get(), PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
    // A lone backslash at the end escapes nothing (the option above would
    // take it literally).
    size_t slashes = 0;
    while (slashes < pattern_.size() && pattern_[pattern_.size() - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2) patternError(PCRE2_ERROR_END_BACKSLASH, pattern_.size(), pattern_);
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), opts, &code,
                                   &offset, ctx.get());
    if (!re) {
      // A pattern that is itself no UTF-8 can still match bytes.
      if (utf && code <= PCRE2_ERROR_UTF8_ERR1 && code >= PCRE2_ERROR_UTF8_ERR21) return nullptr;
      patternError(code, offset, pattern_);
    }
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is missing
    return re;
  }

  std::string pattern_;
  bool ignoreCase_, multiline_;
  pcre2_code* utf_ = nullptr;
  pcre2_code* bytes_ = nullptr;
};

// One match as a script sees it.
struct MatchData {
  std::string value;
  int32_t firstIndex = 0;
  int32_t length = 0;
  std::vector<Variant> subMatches;  // Empty for a group that took no part
};

class VectorEnumerator : public Enumerator {
 public:
  explicit VectorEnumerator(std::vector<Variant> items) : items_(std::move(items)) {}
  bool Next(Variant& out) override {
    if (i_ >= items_.size()) return false;
    out = items_[i_++];
    return true;
  }

 private:
  std::vector<Variant> items_;
  size_t i_ = 0;
};

// Item(i) of a 0-based list; out of range raises 5.
const Variant& itemAt(const std::vector<Variant>& items, const Variant* a, int argc) {
  if (argc != 1) throwError(450);
  int32_t i = toLong(plainValue(a[0]));
  if (i < 0 || static_cast<size_t>(i) >= items.size()) throwError(5);
  return items[static_cast<size_t>(i)];
}

class SubMatches : public Object {
 public:
  explicit SubMatches(std::vector<Variant> items) : items_(std::move(items)) {}
  std::string TypeName() const override { return "ISubMatches"; }
  int32_t GetDispId(const std::string& name) override {
    std::string l = lowerName(name);
    if (l == "item") return 0;
    if (l == "count") return 1;
    return kDispIdUnknown;
  }
  int32_t Invoke(int32_t id, InvokeKind kind, Variant* a, int argc, Variant& result, ExcepInfo&) override {
    if (isPut(kind)) return kMemberNotFound;
    if (id == 0) result = itemAt(items_, a, argc);
    else if (id == 1 && argc == 0) result = Variant::lng(static_cast<int32_t>(items_.size()));
    else if (id == 1) throwError(450);
    else return kMemberNotFound;
    return 0;
  }
  std::unique_ptr<Enumerator> NewEnum() override { return std::make_unique<VectorEnumerator>(items_); }

 private:
  std::vector<Variant> items_;
};

class Match : public Object {
 public:
  explicit Match(MatchData d) : d_(std::move(d)) {}
  std::string TypeName() const override { return "IMatch2"; }
  int32_t GetDispId(const std::string& name) override {
    static const char* const names[] = {"value", "firstindex", "length", "submatches"};
    std::string l = lowerName(name);
    for (int i = 0; i < 4; ++i)
      if (l == names[i]) return i;
    return kDispIdUnknown;
  }
  int32_t Invoke(int32_t id, InvokeKind kind, Variant* a, int argc, Variant& result, ExcepInfo& ex) override {
    if (isPut(kind)) return kMemberNotFound;
    if (id == 3) {
      ObjectPtr subs(new SubMatches(d_.subMatches));
      // m.SubMatches(i) indexes the collection at once.
      if (argc > 0) return subs->Invoke(0, InvokeKind::PropGet, a, argc, result, ex);
      result = Variant::object(subs);
      return 0;
    }
    if (argc != 0) throwError(450);
    switch (id) {
      case 0: result = Variant::str(d_.value); return 0;
      case 1: result = Variant::lng(d_.firstIndex); return 0;
      case 2: result = Variant::lng(d_.length); return 0;
      default: return kMemberNotFound;
    }
  }

 private:
  MatchData d_;
};

class Matches : public Object {
 public:
  explicit Matches(std::vector<Variant> items) : items_(std::move(items)) {}
  std::string TypeName() const override { return "IMatchCollection2"; }
  int32_t GetDispId(const std::string& name) override {
    std::string l = lowerName(name);
    if (l == "item") return 0;
    if (l == "count") return 1;
    return kDispIdUnknown;
  }
  int32_t Invoke(int32_t id, InvokeKind kind, Variant* a, int argc, Variant& result, ExcepInfo&) override {
    if (isPut(kind)) return kMemberNotFound;
    if (id == 0) result = itemAt(items_, a, argc);
    else if (id == 1 && argc == 0) result = Variant::lng(static_cast<int32_t>(items_.size()));
    else if (id == 1) throwError(450);
    else return kMemberNotFound;
    return 0;
  }
  std::unique_ptr<Enumerator> NewEnum() override { return std::make_unique<VectorEnumerator>(items_); }

 private:
  std::vector<Variant> items_;
};

class RegExp : public Object {
 public:
  std::string TypeName() const override { return "IRegExp2"; }

  int32_t GetDispId(const std::string& name) override {
    static const char* const names[] = {"pattern", "ignorecase", "global", "multiline", "test", "execute", "replace"};
    std::string l = lowerName(name);
    for (int i = 0; i < 7; ++i)
      if (l == names[i]) return i + 1;
    return kDispIdUnknown;
  }

  int32_t Invoke(int32_t id, InvokeKind kind, Variant* a, int argc, Variant& result, ExcepInfo&) override {
    const bool put = isPut(kind);
    switch (id) {
      case 1:
        if (put) {
          if (argc != 1) throwError(450);
          pattern_ = toString(plainValue(a[0]));
        } else {
          if (argc != 0) throwError(450);
          result = Variant::str(pattern_);
        }
        return 0;
      case 2: return flag(ignoreCase_, put, a, argc, result);
      case 3: return flag(global_, put, a, argc, result);
      case 4: return flag(multiline_, put, a, argc, result);
      case 5:
      case 6: {
        if (put) return kMemberNotFound;
        if (argc != 1) throwError(450);
        std::string subject = toString(plainValue(a[0]));
        if (id == 5) {
          bool hit = false;
          scan(subject, false, [&](const PCRE2_SIZE*, int, uint32_t) { hit = true; });
          result = Variant::boolean(hit);
        } else {
          std::vector<Variant> found;
          CharCursor cursor;
          scan(subject, global_, [&](const PCRE2_SIZE* ov, int pairs, uint32_t groups) {
            found.push_back(Variant::object(ObjectPtr(new Match(matchData(subject, ov, pairs, groups, cursor)))));
          });
          result = Variant::object(ObjectPtr(new Matches(std::move(found))));
        }
        return 0;
      }
      case 7: {
        if (put) return kMemberNotFound;
        if (argc != 2) throwError(450);
        std::string subject = toString(plainValue(a[0]));
        if (a[1].isObject() && a[1].obj() && isProcedureRef(a[1].obj())) {
          result = Variant::str(replaceByFunction(subject, a[1].obj()));
          return 0;
        }
        // The replacement is converted as automation converts to text: a
        // Boolean is its number (True: "-1").
        Variant withValue = plainValue(a[1]);
        if (withValue.type() == vtBoolean) withValue = Variant::integer(withValue.i2());
        std::string with = toString(withValue);
        std::string out;
        size_t last = 0;
        scan(subject, global_, [&](const PCRE2_SIZE* ov, int pairs, uint32_t groups) {
          out.append(subject, last, ov[0] - last);
          expand(out, with, subject, ov, pairs, groups);
          last = ov[1];
        });
        out.append(subject, last, std::string::npos);
        result = Variant::str(std::move(out));
        return 0;
      }
      default: return kMemberNotFound;
    }
  }

 private:
  static int32_t flag(bool& f, bool put, Variant* a, int argc, Variant& result) {
    if (put) {
      if (argc != 1) throwError(450);
      f = toBool(plainValue(a[0]));
    } else {
      if (argc != 0) throwError(450);
      result = Variant::boolean(f);
    }
    return 0;
  }

  Compiled& compiled() {
    if (!compiled_ || !compiled_->sameAs(pattern_, ignoreCase_, multiline_))
      compiled_ = std::make_unique<Compiled>(pattern_, ignoreCase_, multiline_);
    return *compiled_;
  }

  // Calls onMatch(ovector, pairs, groups) for the first match, or for every
  // match when all is set.  After an empty match the search goes on one
  // character further, so that an empty match never repeats.
  template <typename F>
  void scan(const std::string& subject, bool all, F onMatch) {
    Compiled& c = compiled();
    pcre2_code* code = c.codeFor(subject);
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
        pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
    const bool utf = validUtf8(subject);
    const uint32_t groups = c.groups(code);
    auto data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    size_t pos = 0;
    while (pos <= subject.size()) {
      int rc = pcre2_match(code, data, subject.size(), pos, 0, md.get(), nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(rc, msg, sizeof msg);
        throwError(5, "Regular expression could not be matched: " + std::string(reinterpret_cast<const char*>(msg)));
      }
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      PCRE2_SIZE start = ov[0], end = ov[1] < ov[0] ? ov[0] : ov[1];
      onMatch(ov, rc, groups);
      if (!all) break;
      if (end > start) {
        pos = end;
        continue;
      }
      if (end >= subject.size()) break;
      pos = end + 1;
      if (utf)
        while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
    }
  }

  static MatchData matchData(const std::string& subject, const PCRE2_SIZE* ov, int pairs, uint32_t groups,
                             CharCursor& cursor) {
    MatchData d;
    d.value = subject.substr(ov[0], ov[1] - ov[0]);
    d.firstIndex = cursor.charsBefore(subject, ov[0]);
    d.length = charsBefore(d.value, d.value.size());
    for (uint32_t g = 1; g <= groups; ++g) {
      if (static_cast<int>(g) < pairs && ov[2 * g] != PCRE2_UNSET)
        d.subMatches.push_back(Variant::str(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
      else
        d.subMatches.push_back(Variant());
    }
    return d;
  }

  // Replace with a GetRef function: it is called for each match with the
  // match, each group's text, the match's position and the whole subject,
  // and its result takes the match's place.
  std::string replaceByFunction(const std::string& subject, Object* fn) {
    ObjectPtr keep(fn);
    std::string out;
    size_t last = 0;
    CharCursor cursor;
    scan(subject, global_, [&](const PCRE2_SIZE* ov, int pairs, uint32_t groups) {
      MatchData d = matchData(subject, ov, pairs, groups, cursor);
      std::vector<Variant> args;
      args.reserve(d.subMatches.size() + 3);
      args.push_back(Variant::str(d.value));
      for (auto& sm : d.subMatches) args.push_back(sm);
      args.push_back(Variant::lng(static_cast<int32_t>(d.firstIndex)));
      args.push_back(Variant::str(subject));
      Variant r;
      ExcepInfo ex;
      int32_t hr = fn->Invoke(kDispIdValue, InvokeKind::Method, args.data(), static_cast<int>(args.size()), r, ex);
      if (hr < 0) throwError(5, ex.description.empty() ? std::string(errorText(5)) : ex.description);
      out.append(subject, last, ov[0] - last);
      out += toString(plainValue(r));
      last = ov[1];
    });
    out.append(subject, last, std::string::npos);
    return out;
  }

  // Appends the replacement text for one match: $1..$9 a group's text
  // ("" when it took no part), $& the whole match, $` the text before it,
  // $' the text after it, $$ a dollar sign; a reference to a group the
  // pattern does not have stays as written.
  static void expand(std::string& out, const std::string& with, const std::string& subject, const PCRE2_SIZE* ov,
                     int pairs, uint32_t groups) {
    for (size_t i = 0; i < with.size(); ++i) {
      char c = with[i];
      if (c != '$' || i + 1 >= with.size()) {
        out += c;
        continue;
      }
      char n = with[i + 1];
      if (n == '$') {
        out += '$';
        ++i;
      } else if (n == '&') {
        out.append(subject, ov[0], ov[1] - ov[0]);
        ++i;
      } else if (n == '`') {
        out.append(subject, 0, ov[0]);
        ++i;
      } else if (n == '\'') {
        out.append(subject, ov[1], std::string::npos);
        ++i;
      } else if (n >= '1' && n <= '9' && static_cast<uint32_t>(n - '0') <= groups) {
        int g = n - '0';
        if (g < pairs && ov[2 * g] != PCRE2_UNSET) out.append(subject, ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
        ++i;
      } else {
        out += c;
      }
    }
  }

  std::string pattern_;
  bool ignoreCase_ = false;
  bool global_ = false;
  bool multiline_ = false;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace

ObjectPtr createRegExp() { return ObjectPtr(new RegExp()); }

}  // namespace vbs
