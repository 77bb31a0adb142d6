#include "ConnectionString.h"

#include <algorithm>
#include <string_view>

#include "ado/constants.h"
#include "comrt/errorinfo.h"

namespace ado::detail {

namespace {

constexpr const char* kSource = "ADODB.Connection";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of `key` in `text` from `from` on, without regard to case; npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view key, std::size_t from = 0) {
  for (std::size_t i = from; i + key.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < key.size() && Lower(text[i + k]) == Lower(key[k])) ++k;
    if (k == key.size()) return i;
  }
  return std::string_view::npos;
}

std::size_t RFindNoCase(std::string_view text, std::string_view key) {
  for (std::size_t i = text.size() >= key.size() ? text.size() - key.size() + 1 : 0; i-- > 0;)
    if (FindNoCase(text.substr(i, key.size()), key) == 0) return i;
  return std::string_view::npos;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && FindNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

ConnectTarget ParseConnectionString(const std::string& text) {
  ConnectTarget t;
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (!StartsNoCase(s, "Provider="))
    throw com::ComError(adErrProviderNotFound,
                        "The connection string names no provider: it must start with Provider=MSDAORA or "
                        "Provider=SQLOLEDB",
                        kSource);
  s.remove_prefix(9);
  const std::size_t semi = s.find(';');
  t.provider = Trim(s.substr(0, semi));
  const std::string_view rest = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);

  std::string_view value;
  bool named = false;
  if (FindNoCase(t.provider, "MSDAORA") == 0 && t.provider.size() == 7) {
    const std::size_t at = FindNoCase(rest, "Data Source=");
    if (at != std::string_view::npos) {
      value = rest.substr(at + 12);  // the rest of the text, ';' and '=' included
      named = true;
    }
  } else if (FindNoCase(t.provider, "SQLOLEDB") == 0 && t.provider.size() == 8) {
    const std::size_t at = FindNoCase(rest, "Server=");
    if (at != std::string_view::npos) {
      std::string_view server = rest.substr(at + 7);
      const std::size_t db = RFindNoCase(server, ";Database=");
      if (db != std::string_view::npos) {
        t.database = std::string(server.substr(db + 10));
        server = server.substr(0, db);
      }
      value = server;
      named = true;
    }
  } else {
    throw com::ComError(adErrProviderNotFound,
                        "Provider '" + t.provider + "' cannot be found: this database layer provides MSDAORA and "
                        "SQLOLEDB",
                        kSource);
  }
  std::string target = Trim(value);
  if (!named || target.empty())
    throw com::ComError(E_FAIL,
                        std::string("The connection string names no database: Provider=") + t.provider +
                            (t.provider.size() == 7 ? " needs 'Data Source=<database>'" : " needs 'Server=<database>'") +
                            "; no database is chosen by default",
                        kSource);
  if (StartsNoCase(target, "odbc:")) {
    t.kind = ConnectTarget::kOdbc;
    target.erase(0, 5);
  } else if (StartsNoCase(target, "sqlite:")) {
    target.erase(0, 7);
  }
  if (target.empty())
    throw com::ComError(E_FAIL, "The connection string names an empty " +
                                    std::string(t.kind == ConnectTarget::kOdbc ? "ODBC" : "SQLite") + " database",
                        kSource);
  t.target = std::move(target);
  return t;
}

namespace {

constexpr std::string_view kMask = "********";

// Where a key of a connection string may begin: at the start of the text,
// after a blank, a ';' or a '{' (a brace never closed), or after the
// quotation mark or bracket that a message quotes the string in. A key that
// continues a word or a path ("DSN=myPWD=", "/data/Password=") is none.
bool BeginsKey(std::string_view s, std::size_t at) {
  if (at == 0) return true;
  const char c = s[at - 1];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '{' || c == '(' || c == '[' ||
         c == '\'' || c == '"' || c == '`' || c == ',';
}

// The length of the password key (PASSWORD or PWD, any case) at `at`, or 0.
std::size_t PasswordKeyAt(std::string_view s, std::size_t at) {
  for (std::string_view key : {std::string_view("PASSWORD"), std::string_view("PWD")})
    if (at + key.size() <= s.size() && FindNoCase(s.substr(at, key.size()), key) == 0) return key.size();
  return 0;
}

// The end of a value that begins with the quotation mark at `at`: after its
// closing mark, where a doubled closing mark stands for itself ("}}" in
// braces, as in ODBC; "''" and '""' in quotes, as in OLE DB); the end of the
// text when it never closes.
std::size_t QuotedValueEnd(std::string_view s, std::size_t at) {
  const char close = s[at] == '{' ? '}' : s[at];
  std::size_t i = at + 1;
  while (i < s.size()) {
    if (s[i] != close) {
      ++i;
    } else if (i + 1 < s.size() && s[i + 1] == close) {
      i += 2;
    } else {
      return i + 1;
    }
  }
  return s.size();
}

}  // namespace

// A value runs to the next ';' or line end; a quoted one to its closing mark
// and, as a driver could read whatever follows that mark as part of it, on
// to the next ';' or line end. The blanks between '=' and the value go with
// the value.
std::string MaskPasswordValues(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t keyLength = BeginsKey(s, i) ? PasswordKeyAt(s, i) : 0;
    if (keyLength == 0) continue;
    std::size_t eq = i + keyLength;
    while (eq < s.size() && (s[eq] == ' ' || s[eq] == '\t')) ++eq;
    if (eq >= s.size() || s[eq] != '=') continue;
    std::size_t end = eq + 1;
    while (end < s.size() && (s[end] == ' ' || s[end] == '\t')) ++end;
    if (end < s.size() && (s[end] == '{' || s[end] == '"' || s[end] == '\'')) end = QuotedValueEnd(s, end);
    end = std::min(s.find_first_of(";\n\r", end), s.size());
    out.append(s.substr(copied, eq + 1 - copied));
    out += kMask;
    copied = end;
    i = end;
  }
  out.append(s.substr(std::min(copied, s.size())));
  return out;
}

void MaskSecret(std::string& text, const std::string& secret) {
  text = MaskPasswordValues(text);
  if (secret.empty()) return;
  // The password alone in a quotation: a driver's message that names it.
  const auto closing = [](char open) -> char {
    switch (open) {
      case '\'': return '\'';
      case '"': return '"';
      case '`': return '`';
      case '{': return '}';
      default: return '\0';
    }
  };
  std::size_t at = text.find(secret);
  while (at != std::string::npos) {
    const std::size_t end = at + secret.size();
    const char close = at > 0 ? closing(text[at - 1]) : '\0';
    if (close != '\0' && end < text.size() && text[end] == close) {
      text.replace(at, secret.size(), kMask);
      at = text.find(secret, at + kMask.size());
    } else {
      at = text.find(secret, at + 1);
    }
  }
}

}  // namespace ado::detail
