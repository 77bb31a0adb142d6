// Expressions: operators by a table of precedence levels, calls, members
// and literals.
#include <cmath>

#include "ParserBase.h"
#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"

namespace vbs::parse {

// Built once, on the first call, and shared: primary() refuses these words as plain names
// (Randomize excepted), and statement() refuses them as the start of an assignment or call (Me
// excepted).
const std::unordered_set<std::string>& reserved() {
  static const std::unordered_set<std::string> r = {
      "and",   "byref",  "byval",    "call",  "case",   "class",    "const",   "dim",    "do",     "each",
      "else",  "elseif", "empty",    "end",   "eqv",    "erase",    "exit",    "false",  "for",    "function",
      "get",   "goto",   "if",       "imp",   "in",     "is",       "let",     "loop",   "mod",    "new",
      "next",  "not",    "nothing",  "null",  "on",     "option",   "or",      "preserve", "private", "public",
      "redim", "resume", "select",   "set",   "sub",    "then",     "to",      "true",   "until",  "wend",
      "while", "with",   "xor",      "me",    "stop",   "randomize"};
  return r;
}

// Binary operators by precedence, loosest first; each level is left
// associative.  `Not` prefixes the comparison level; negation binds
// tighter than every binary operator, `^` included (-3 ^ 2 is 9).
struct BinaryOp {
  // When set, the operator is a word matched with isKw; otherwise it is punctuation matched with
  // isP.
  bool keyword;
  const char* text;
  Op op;
};
struct Level {
  // Seven slots fit the largest level, the comparisons; count says how many of them are filled.
  BinaryOp ops[7];
  int count;
};
// level(i) takes its operands from level(i + 1), so a later row binds tighter. For example, a Or b
// And c parses as Or(a, And(b, c)), and 1 + 2 * 3 as Add(1, Mul(2, 3)).
constexpr Level kLevels[] = {
    {{{true, "imp", Op::Imp}}, 1},
    {{{true, "eqv", Op::Eqv}}, 1},
    {{{true, "xor", Op::Xor}}, 1},
    {{{true, "or", Op::Or}}, 1},
    {{{true, "and", Op::And}}, 1},
    {{{false, "=", Op::Eq},
      {false, "<>", Op::Ne},
      {false, "<", Op::Lt},
      {false, ">", Op::Gt},
      {false, "<=", Op::Le},
      {false, ">=", Op::Ge},
      {true, "is", Op::Is}},
     7},
    {{{false, "&", Op::Concat}}, 1},
    {{{false, "+", Op::Add}, {false, "-", Op::Sub}}, 2},
    {{{true, "mod", Op::Mod}}, 1},
    {{{false, "\\", Op::IntDiv}}, 1},
    {{{false, "*", Op::Mul}, {false, "/", Op::Div}}, 2},
    {{{false, "^", Op::Pow}}, 1},
};
// With these rows this is 12; level(12) hands off to unaryExpr.
constexpr size_t kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);
// This must stay the comparisons' index in kLevels. Because of that, Not a = b parses as Not(a =
// b), and a And Not b still works, since the operands of And descend through this level.
constexpr size_t kNotLevel = 5;  // the comparisons

ExprPtr ParserBase::binary(Op op, ExprPtr l, ExprPtr r, Pos at) {
  auto b = std::make_unique<Binary>();
  b->op = op;
  b->pos = at;
  b->left = std::move(l);
  b->right = std::move(r);
  return b;
}
ExprPtr ParserBase::unary(Op op, ExprPtr e, Pos at) {
  auto u = std::make_unique<Unary>();
  u->op = op;
  u->pos = at;
  u->operand = std::move(e);
  return u;
}


// Parentheses re-enter here through primary(), so this guard bounds the nesting of ( ( ( ... as
// well.
ExprPtr ParserBase::expr() {
  NestGuard g(*this);
  return level(0);
}


// Returns the first entry of the level whose text matches the current token, or nullptr. The token
// is not consumed.
const BinaryOp* ParserBase::matchOp(const Level& lv) const {
  for (int i = 0; i < lv.count; ++i) {
    const BinaryOp& o = lv.ops[i];
    if (o.keyword ? isKw(o.text) : isP(o.text)) return &o;
  }
  return nullptr;
}

// Parses one precedence level. The Not prefix is tried only at the comparison level; the other
// levels parse an operand and then fold matching operators.
ExprPtr ParserBase::level(size_t i) {
  if (i == kLevelCount) return unaryExpr();
  if (i == kNotLevel && isKw("not")) {
    // Each prefix counts as a level of nesting: a long chain of them
    // must end in a compile error, not in a stack overflow.
    NestGuard g(*this);
    Pos at = pos();
    next();
    // The operand is parsed at the same level, so Not Not x nests, and Not x = y covers the whole
    // comparison.
    return unary(Op::Not, level(i), at);
  }
  ExprPtr l = level(i + 1);
  // Folding into l makes each level left associative: a - b - c becomes Sub(Sub(a, b), c).
  while (const BinaryOp* o = matchOp(kLevels[i])) {
    Pos at = pos();
    next();
    l = binary(o->op, std::move(l), level(i + 1), at);
  }
  return l;
}

// A binary minus has already been consumed by the level loop, so a "-" here is always a prefix.
// Recursing into unaryExpr rather than level() is what makes negation bind tighter than ^.
ExprPtr ParserBase::unaryExpr() {
  if (isP("-")) {
    NestGuard g(*this);
    Pos at = pos();
    next();
    ExprPtr e = unaryExpr();
    // Fold negative numeric literals; the type stays the literal's
    // (-32768 is a Long, as 32768 is).
    if (e->kind == EK::Literal) {
      auto* lit = static_cast<Literal*>(e.get());
      VarType t = lit->value.type();
      // Only numeric literals fold. For example, -"5" stays a Neg node over the string literal,
      // and -x stays a Neg node.
      if (t == vtInteger || t == vtLong || t == vtDouble) {
        lit->value = opNeg(lit->value);
        return e;
      }
    }
    return unary(Op::Neg, std::move(e), at);
  }
  // Unary plus builds no node: +x yields x itself.
  if (isP("+")) {
    NestGuard g(*this);
    next();
    return unaryExpr();
  }
  return postfix();
}

// An omitted argument is stored as nullptr. For example, f(,x) gives [null, x], f(x,) gives [x,
// null], f(,) gives [null, null], and f() gives an empty list.
std::vector<ExprPtr> ParserBase::argList() {
  // at "(": parses up to and including ")"
  next();
  std::vector<ExprPtr> args;
  if (isP(")")) {
    next();
    return args;
  }
  for (;;) {
    if (isP(",")) {
      args.push_back(nullptr);
      next();
      continue;
    }
    if (isP(")")) {
      args.push_back(nullptr);
      break;
    }
    args.push_back(expr());
    if (isP(",")) {
      next();
      continue;
    }
    break;
  }
  expectP(")", 1006);
  return args;
}

// Chains calls and member accesses from left to right: a.b(1).c becomes Member(Call(Member(a, b),
// [1]), c). The chain ends at the first token that is neither "(" nor a usable ".".
ExprPtr ParserBase::postfix() {
  ExprPtr e = primary();
  for (;;) {
    if (isP("(") ) {
      Pos at = pos();
      auto c = std::make_unique<ast::Call>();
      c->pos = e->pos;
      (void)at;
      c->callee = std::move(e);
      c->args = argList();
      e = std::move(c);
    } else if (isP(".") && (e->kind != EK::Literal)) {
      next();
      auto m = std::make_unique<Member>();
      m->pos = e->pos;
      auto [name, text] = memberName();
      m->name = name;
      m->text = text;
      m->base = std::move(e);
      e = std::move(m);
    } else {
      return e;
    }
  }
}

// Reads one operand. Number, string and date tokens become Literals carrying the token's value;
// "(" starts a Paren; a word becomes a constant, a special node, New, or an identifier.
ExprPtr ParserBase::primary() {
  Pos at = pos();
  const Token& tk = cur();
  switch (tk.type) {
    case T::Number:
    case T::String:
    case T::Date: {
      auto l = std::make_unique<Literal>();
      l->pos = at;
      l->value = tk.value;
      next();
      return l;
    }
    case T::Punct:
      if (tk.text == "(") {
        next();
        auto p = std::make_unique<Paren>();
        p->pos = at;
        p->inner = expr();
        expectP(")", 1006);
        return p;
      }
      // A leading "." with nothing before it produces a Member whose base is left unset.
      if (tk.text == ".") {
        next();
        auto m = std::make_unique<Member>();
        m->pos = at;
        auto [name, text] = memberName();
        m->name = name;
        m->text = text;
        return m;
      }
      fail(1002);
    case T::Ident: {
      const std::string& w = tk.text;
      auto lit = [&](Variant v) {
        auto l = std::make_unique<Literal>();
        l->pos = at;
        l->value = std::move(v);
        next();
        return l;
      };
      // These four words fold into literal values. Nothing and Me get node kinds of their own
      // instead.
      if (w == "true") return lit(Variant::boolean(true));
      if (w == "false") return lit(Variant::boolean(false));
      if (w == "empty") return lit(Variant());
      if (w == "null") return lit(Variant::null());
      if (w == "nothing") {
        auto n = std::make_unique<Expr>(EK::Nothing);
        n->pos = at;
        next();
        return n;
      }
      if (w == "me") {
        auto n = std::make_unique<Expr>(EK::Me);
        n->pos = at;
        next();
        return n;
      }
      if (w == "new") {
        next();
        auto n = std::make_unique<New>();
        n->pos = at;
        auto [name, text] = identifier();
        n->name = name;
        n->text = text;
        return n;
      }
      // Randomize is a statement; as a value it fails when it runs.
      if (reserved().count(w) && w != "randomize") fail(1002);
      // makeIdent receives both tk.text and tk.raw, so the identifier node keeps both forms of the
      // spelling.
      auto id = makeIdent(tk.text, tk.raw, at);
      next();
      return id;
    }
    default: fail(1002);
  }
}

}  // namespace vbs::parse
