// The token cursor and the expression parser under the statement parser.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Ast.h"
#include "Lexer.h"
#include "Parser.h"
#include "vbs/RuntimeError.h"

namespace vbs::parse {

using namespace ast;
using T = TokenType;

// Words that cannot be used as a variable name.
const std::unordered_set<std::string>& reserved();

struct Level;
struct BinaryOp;

// Walks the tokens of a block and parses expressions; the statements are
// the statement parser's.
class ParserBase {
 protected:
  explicit ParserBase(std::vector<Token> toks) : t_(std::move(toks)) {}

  // ---------------------------------------------------------------- tokens
  const Token& cur() const { return t_[p_]; }
  const Token& peekTok(size_t k = 1) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  bool at(T type) const { return cur().type == type; }
  bool isKw(const char* kw) const { return cur().type == T::Ident && cur().text == kw; }
  bool isP(const char* p) const { return cur().type == T::Punct && cur().text == p; }
  void next() {
    if (p_ + 1 < t_.size()) ++p_;
  }
  Pos pos() const { return Pos{cur().line, cur().column}; }
  [[noreturn]] void fail(int number) { throw CompileError{number, errorText(number), cur().line, cur().column, {}}; }
  void expectKw(const char* kw, int err) {
    if (!isKw(kw)) fail(err);
    next();
  }
  void expectP(const char* p, int err) {
    if (!isP(p)) fail(err);
    next();
  }
  bool atEndOfStatement() const { return at(T::NewLine) || at(T::Colon) || at(T::End); }
  void endStatement() {
    if (!atEndOfStatement()) fail(1025);
  }
  void skipNewLines() {
    while (at(T::NewLine) || at(T::Colon)) next();
  }
  std::pair<std::string, std::string> identifier() {
    if (!at(T::Ident) || reserved().count(cur().text)) fail(1010);
    auto r = std::make_pair(cur().text, cur().raw);
    next();
    return r;
  }
  // Member names after "." may be keywords (obj.Class, dict.Item, x.End).
  std::pair<std::string, std::string> memberName() {
    if (!at(T::Ident)) fail(1010);
    auto r = std::make_pair(cur().text, cur().raw);
    next();
    return r;
  }

  // A Sub, Function or Property Get/Let/Set starts here ("Property" alone is a name).
  bool atProcedure() const {
    if (isKw("sub") || isKw("function")) return true;
    if (!isKw("property") || peekTok().type != T::Ident) return false;
    const std::string& w = peekTok().text;
    return w == "get" || w == "let" || w == "set";
  }
  // "Default" after Public declares the default member, unless it is the
  // member's own name.
  bool atDefaultSpec() const {
    if (!isKw("default") || peekTok().type != T::Ident) return false;
    const std::string& w = peekTok().text;
    return w == "sub" || w == "function" || w == "property";
  }
  // An "End Sub", "End Function", "End Property" or "End Class" may follow a
  // statement on the same line without a separator.
  bool atEndOfBody() const {
    if (!isKw("end") || peekTok().type != T::Ident) return false;
    const std::string& w = peekTok().text;
    return w == "sub" || w == "function" || w == "property" || w == "class";
  }
  void endStatementOrBody() {
    if (!atEndOfStatement() && !atEndOfBody()) fail(1025);
  }

  std::unique_ptr<Ident> makeIdent(const std::string& name, const std::string& text, Pos at) {
    auto id = std::make_unique<Ident>();
    id->name = name;
    id->text = text;
    id->pos = at;
    return id;
  }

  // Nesting is bounded so that a pathological block cannot exhaust the
  // stack of the parser or, later, of the evaluator.
  struct NestGuard {
    ParserBase& p;
    explicit NestGuard(ParserBase& parser) : p(parser) {
      if (++p.nesting_ > kMaxNesting) p.fail(1002);
    }
    ~NestGuard() { --p.nesting_; }
  };
  static constexpr int kMaxNesting = 400;

  // ---------------------------------------------------------------- expressions
  ExprPtr binary(Op op, ExprPtr l, ExprPtr r, Pos at);
  ExprPtr unary(Op op, ExprPtr e, Pos at);
  ExprPtr expr();
  // The binary operators of precedence level i and tighter.
  ExprPtr level(size_t i);
  const BinaryOp* matchOp(const Level& lv) const;
  ExprPtr unaryExpr();
  // At "(": the arguments up to and including ")".
  std::vector<ExprPtr> argList();
  ExprPtr postfix();
  ExprPtr primary();

  std::vector<Token> t_;
  size_t p_ = 0;
  int nesting_ = 0;
};

}  // namespace vbs::parse
