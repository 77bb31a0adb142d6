// SqlRewrite: the SQL tokenizer and the rewrites that let the two server dialects run on SQLite.
//
// Only what the adapter's dialects need is rewritten: "delete <table> where ..." gets its
// FROM, and the date literals CONVERT(datetime, <text>, 120) and
// to_date(<text>, 'YYYY/MM/DD HH24:MI:SS') become SQLite date values (text of the form
// "YYYY-MM-DD HH:MM:SS") built from SQLite's own date functions, so the rewrite serves any
// connection to a SQLite database, whatever library opened it.  Quoted text, quoted names
// and comments are never touched.  A command text holds one statement.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ado::detail {

struct Token {
  enum Type { kSpace, kComment, kString, kQuotedName, kWord, kNumber, kPunct };
  Type type;
  std::size_t begin, end;  // byte range in the text
};

// Splits `sql` into tokens that cover it completely; unterminated quotes and comments run
// to the end of the text.
std::vector<Token> Tokenize(std::string_view sql);

// The text of a single-quoted SQL literal token with its doubled quotes undone.
std::string UnquoteString(std::string_view token);

// `text` as a single-quoted SQL literal.
std::string QuoteString(std::string_view text);

// "YYYY/MM/DD HH:MM:SS" or "YYYY-MM-DD HH:MM:SS" (the time may be left out) as
// "YYYY-MM-DD HH:MM:SS"; nullopt for any other text or an impossible date.
std::optional<std::string> NormaliseDateText(std::string_view text);

// Rewrites `sql` for SQLite.  Throws BackendError for text after the first statement
// (DB_E_ERRORSINCOMMAND) and for a date literal that is not a date (DB_E_CANTCONVERTVALUE).
std::string RewriteForSqlite(std::string_view sql);

}  // namespace ado::detail
