#include "ConnectionString.h"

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

// A character that words are made of: a letter, a digit, '_', or a byte of a UTF-8 sequence.
bool InWord(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

}  // namespace

void MaskSecret(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  static constexpr std::string_view kMask = "********";
  const bool wordAtStart = InWord(secret.front());
  const bool wordAtEnd = InWord(secret.back());
  std::size_t at = text.find(secret);
  while (at != std::string::npos) {
    const std::size_t end = at + secret.size();
    const bool continuesBefore = wordAtStart && at > 0 && InWord(text[at - 1]);
    const bool continuesAfter = wordAtEnd && end < text.size() && InWord(text[end]);
    if (continuesBefore || continuesAfter) {
      at = text.find(secret, at + 1);
      continue;
    }
    text.replace(at, secret.size(), kMask);
    at = text.find(secret, at + kMask.size());
  }
}

}  // namespace ado::detail
