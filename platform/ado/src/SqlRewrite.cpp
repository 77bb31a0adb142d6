#include "SqlRewrite.h"

#include <cstdint>

#include "Backend.h"

namespace ado::detail {

namespace {

constexpr std::int32_t kHrCantConvertValue = static_cast<std::int32_t>(0x80040E07u);  // DB_E_CANTCONVERTVALUE

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsWordPart(char c) { return IsWordStart(c) || IsDigit(c) || c == '$'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Runs from an opening quote `q` to its closing quote; a doubled quote stays inside.
std::size_t SkipQuoted(std::string_view s, std::size_t i, char close) {
  ++i;
  while (i < s.size()) {
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

[[noreturn]] void Refuse(std::int32_t number, std::string text, const char* sqlState) {
  Diagnostic d;
  d.number = number;
  d.description = std::move(text);
  d.sqlState = sqlState;
  throw BackendError(std::move(d));
}

// The significant tokens (no space, no comment) of a text, with the text they cover.
struct Sig {
  const Token* tok;
  std::string_view text;
};

bool IsWord(const Sig& s, std::string_view word) {
  return s.tok->type == Token::kWord && EqualsNoCase(s.text, word);
}
bool IsPunct(const Sig& s, char c) { return s.tok->type == Token::kPunct && s.text.size() == 1 && s.text[0] == c; }

// Finds the end of one argument starting at sig index `i`: the index of the ',' or ')' at
// nesting depth 0 that ends it, or sig.size() when there is none.
std::size_t ArgumentEnd(const std::vector<Sig>& sig, std::size_t i) {
  int depth = 0;
  for (; i < sig.size(); ++i) {
    if (IsPunct(sig[i], '(')) {
      ++depth;
    } else if (IsPunct(sig[i], ')')) {
      if (depth == 0) return i;
      --depth;
    } else if (IsPunct(sig[i], ',') && depth == 0) {
      return i;
    } else if (IsPunct(sig[i], ';')) {
      return sig.size();
    }
  }
  return sig.size();
}

enum class DateForm { kOracle, kSqlServer };

// The SQLite expression that stands for one of the two date functions applied to `arg`.
// A literal is checked here, so a bad one is refused with its own text; any other
// expression is checked by SQLite as it runs: the json_extract in the ELSE branch raises an
// SQL error naming the bad text, which no built-in date function would do (they give NULL).
std::string DateExpression(DateForm form, std::string_view argText, bool argIsLiteral) {
  const char* fn = form == DateForm::kOracle ? "to_date" : "CONVERT";
  const char* empty = form == DateForm::kOracle ? "NULL" : "'1900-01-01 00:00:00'";
  if (argIsLiteral) {
    std::string text = UnquoteString(argText);
    std::size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    if (b == e) return empty;
    auto normal = NormaliseDateText(std::string_view(text).substr(b, e - b));
    if (!normal)
      Refuse(kHrCantConvertValue,
             std::string("Conversion failed: the text '") + text + "' given to " + fn +
                 " is not a date of the form YYYY/MM/DD HH24:MI:SS",
             "22007");
    return "'" + *normal + "'";
  }
  std::string expr = "(SELECT CASE WHEN v IS NULL THEN NULL WHEN v = '' THEN ";
  expr += empty;
  expr +=
      " WHEN (v GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'"
      " OR v GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')"
      " AND date(v, '+0 days') = substr(v, 1, 10) AND datetime(v) IS NOT NULL"
      " THEN datetime(v) ELSE json_extract('{}', 'not a date for ";
  expr += fn;
  expr += ": ' || v) END FROM (SELECT replace(trim(CAST((";
  expr += argText;
  expr += ") AS TEXT)), '/', '-') AS v))";
  return expr;
}

struct Replacement {
  std::size_t begin, end;
  std::string text;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t b = i;
    const char c = s[i];
    Token::Type t;
    if (IsSpace(c)) {
      while (i < s.size() && IsSpace(s[i])) ++i;
      t = Token::kSpace;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      t = Token::kComment;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t close = s.find("*/", i + 2);
      i = close == std::string_view::npos ? s.size() : close + 2;
      t = Token::kComment;
    } else if (c == '\'') {
      i = SkipQuoted(s, i, '\'');
      t = Token::kString;
    } else if (c == '"' || c == '`' || c == '[') {
      i = SkipQuoted(s, i, c == '[' ? ']' : c);
      t = Token::kQuotedName;
    } else if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      while (i < s.size()) {
        if ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E')) {
          ++i;
        } else if (IsWordPart(s[i]) || s[i] == '.') {
          ++i;
        } else {
          break;
        }
      }
      t = Token::kNumber;
    } else if (IsWordStart(c)) {
      while (i < s.size() && IsWordPart(s[i])) ++i;
      t = Token::kWord;
    } else {
      ++i;
      t = Token::kPunct;
    }
    out.push_back({t, b, i});
  }
  return out;
}

std::string UnquoteString(std::string_view token) {
  std::string out;
  if (token.size() < 2) return out;
  std::string_view body = token.substr(1, token.back() == '\'' ? token.size() - 2 : token.size() - 1);
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    out += body[i];
    if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
  }
  return out;
}

std::string QuoteString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::optional<std::string> NormaliseDateText(std::string_view t) {
  // YYYY?MM?DD[ HH:MM:SS], '?' being '/' or '-' (the same one twice).
  if (t.size() != 10 && t.size() != 19) return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t k = at; k < at + n; ++k)
      if (!IsDigit(t[k])) return false;
    return true;
  };
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t k = at; k < at + n; ++k) v = v * 10 + (t[k] - '0');
    return v;
  };
  const char sep = t[4];
  if ((sep != '/' && sep != '-') || t[7] != sep || !digits(0, 4) || !digits(5, 2) || !digits(8, 2)) return std::nullopt;
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || mo < 1 || mo > 12 || d < 1) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  std::string out(t.substr(0, 10));
  out[4] = out[7] = '-';
  if (t.size() == 10) return out + " 00:00:00";
  if (t[10] != ' ' || t[13] != ':' || t[16] != ':' || !digits(11, 2) || !digits(14, 2) || !digits(17, 2))
    return std::nullopt;
  if (num(11, 2) > 23 || num(14, 2) > 59 || num(17, 2) > 59) return std::nullopt;
  return out + std::string(t.substr(10));
}

namespace {

// SQL Server writes a ']' inside a bracketed name as "]]", which SQLite cannot read; and a
// quote inside a bracketed name misleads an ODBC driver that counts the '?' markers of a
// statement outside quotes.  Each such name in its double-quoted form, everything else as
// it stands.
std::string QuoteBracketedNames(std::string_view sql) {
  std::string out;
  for (const Token& t : Tokenize(sql)) {
    const std::string_view text = sql.substr(t.begin, t.end - t.begin);
    const bool odd = text.find("]]") != std::string_view::npos || text.find_first_of("\"'") != std::string_view::npos;
    if (t.type != Token::kQuotedName || text[0] != '[' || !odd) {
      out.append(text);
      continue;
    }
    const std::string_view body = text.substr(1, text.back() == ']' ? text.size() - 2 : text.size() - 1);
    out += '"';
    for (std::size_t k = 0; k < body.size(); ++k) {
      if (body[k] == '"') out += '"';
      out += body[k];
      if (body[k] == ']' && k + 1 < body.size() && body[k + 1] == ']') ++k;
    }
    out += '"';
  }
  return out;
}

}  // namespace

std::string RewriteForSqlite(std::string_view sql) {
  if (sql.find("]]") != std::string_view::npos ||
      (sql.find('[') != std::string_view::npos && sql.find_first_of("\"'") != std::string_view::npos)) {
    const std::string named = QuoteBracketedNames(sql);
    if (named != sql) return RewriteForSqlite(named);
  }
  const std::vector<Token> tokens = Tokenize(sql);
  std::vector<Sig> sig;
  for (const Token& t : tokens)
    if (t.type != Token::kSpace && t.type != Token::kComment)
      sig.push_back({&t, sql.substr(t.begin, t.end - t.begin)});

  // One statement: after the first ';' only further ';', blanks and comments may follow.
  // The body of CREATE TRIGGER holds statements of its own between BEGIN and END.
  const bool trigger = sig.size() > 2 && IsWord(sig[0], "create") &&
                       (IsWord(sig[1], "trigger") ||
                        ((IsWord(sig[1], "temp") || IsWord(sig[1], "temporary")) && IsWord(sig[2], "trigger")));
  int blockDepth = 0;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    if (trigger && (IsWord(sig[i], "begin") || IsWord(sig[i], "case"))) ++blockDepth;
    if (trigger && IsWord(sig[i], "end") && blockDepth > 0) --blockDepth;
    if (!IsPunct(sig[i], ';') || blockDepth > 0) continue;
    for (std::size_t k = i + 1; k < sig.size(); ++k)
      if (!IsPunct(sig[k], ';'))
        Refuse(kHrErrorsInCommand,
               "Only one SQL statement per command is allowed; the text after the first ';' was refused",
               "42000");
    sig.resize(i);
    break;
  }

  std::vector<Replacement> reps;
  // "delete T where ..." is valid on both servers; SQLite needs "delete from T ...".
  if (sig.size() >= 2 && IsWord(sig[0], "delete") && !IsWord(sig[1], "from"))
    reps.push_back({sig[0].tok->end, sig[0].tok->end, " FROM"});

  for (std::size_t i = 0; i + 1 < sig.size(); ++i) {
    if (!IsPunct(sig[i + 1], '(')) continue;
    std::size_t argBegin, argEnd, close;
    DateForm form;
    if (IsWord(sig[i], "convert")) {
      // CONVERT ( datetime , <arg> , 120 )
      if (i + 3 >= sig.size() || !IsWord(sig[i + 2], "datetime") || !IsPunct(sig[i + 3], ',')) continue;
      argBegin = i + 4;
      argEnd = ArgumentEnd(sig, argBegin);
      if (argEnd == argBegin || argEnd + 2 >= sig.size() || !IsPunct(sig[argEnd], ',')) continue;
      if (sig[argEnd + 1].text != "120" || !IsPunct(sig[argEnd + 2], ')')) continue;
      close = argEnd + 2;
      form = DateForm::kSqlServer;
    } else if (IsWord(sig[i], "to_date")) {
      // to_date ( <arg> , 'YYYY/MM/DD HH24:MI:SS' )
      argBegin = i + 2;
      argEnd = ArgumentEnd(sig, argBegin);
      if (argEnd == argBegin || argEnd + 2 >= sig.size() || !IsPunct(sig[argEnd], ',')) continue;
      const Sig& fmt = sig[argEnd + 1];
      if (fmt.tok->type != Token::kString || !IsPunct(sig[argEnd + 2], ')')) continue;
      std::string f = UnquoteString(fmt.text);
      for (char& c : f) c = c == '-' ? '/' : Upper(c);
      if (f != "YYYY/MM/DD HH24:MI:SS") continue;
      close = argEnd + 2;
      form = DateForm::kOracle;
    } else {
      continue;
    }
    const std::size_t from = sig[argBegin].tok->begin, to = sig[argEnd - 1].tok->end;
    const bool literal = argEnd == argBegin + 1 && sig[argBegin].tok->type == Token::kString;
    reps.push_back({sig[i].tok->begin, sig[close].tok->end, DateExpression(form, sql.substr(from, to - from), literal)});
    i = close;
  }

  std::string out;
  out.reserve(sql.size() + 16);
  std::size_t at = 0;
  for (const Replacement& r : reps) {
    out.append(sql.substr(at, r.begin - at));
    out += r.text;
    at = r.end;
  }
  out.append(sql.substr(at));
  return out;
}

}  // namespace ado::detail
