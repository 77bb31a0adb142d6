// Syntax tree of a block of VBScript code (one AddCode call).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vbs/Object.h"
#include "vbs/Variant.h"

namespace vbs {

struct Builtin;
struct Procedure;
struct ClassDef;
struct Symbol;
struct ModuleImpl;

namespace ast {

struct Pos {
  int line = 0;
  int column = 0;
};

enum class EK : uint8_t { Literal, Ident, Member, Call, Unary, Binary, New, Me, Paren, Nothing };

enum class Op : uint8_t {
  Pow, Neg, Mul, Div, IntDiv, Mod, Add, Sub, Concat,
  Eq, Ne, Lt, Gt, Le, Ge, Is, Not, And, Or, Xor, Eqv, Imp
};

struct Expr {
  EK kind;
  Pos pos;
  explicit Expr(EK k) : kind(k) {}
  virtual ~Expr() = default;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Literal : Expr {
  Variant value;
  Literal() : Expr(EK::Literal) {}
};

inline bool isLiteral(const Expr* e) { return e && e->kind == EK::Literal; }

// How an identifier was last resolved; checked against the control's
// generation counter, so new definitions invalidate it.
struct Resolution {
  enum Kind : uint8_t { Unresolved, Local, MeField, MeMember, Global, Implicit } kind = Unresolved;
  uint32_t generation = 0;
  int slot = -1;
  Symbol* sym = nullptr;
};

struct Ident : Expr {
  std::string name;  // lower case
  std::string text;  // as written
  Resolution res;
  Ident() : Expr(EK::Ident) {}
};

struct Member : Expr {
  ExprPtr base;  // null: the object of the innermost With
  std::string name;  // lower case
  std::string text;
  // The member this access called last (see Object::InvokeAt).
  MemberSite site;
  Member() : Expr(EK::Member) {}
};

struct Call : Expr {
  ExprPtr callee;  // Ident, Member or another Call
  std::vector<ExprPtr> args;  // null entries are omitted arguments
  Call() : Expr(EK::Call) {}
};

struct Unary : Expr {
  Op op;
  ExprPtr operand;
  Unary() : Expr(EK::Unary) {}
};

struct Binary : Expr {
  Op op;
  ExprPtr left, right;
  Binary() : Expr(EK::Binary) {}
};

struct New : Expr {
  std::string name;  // lower case
  std::string text;
  New() : Expr(EK::New) {}
};

struct Paren : Expr {
  ExprPtr inner;
  Paren() : Expr(EK::Paren) {}
};

enum class SK : uint8_t {
  Call, Assign, Dim, ReDim, Erase, Const, If, Select, For, ForEach, Do, While, Exit, OnError, With, Nop,
  Randomize
};

struct Stmt {
  SK kind;
  Pos pos;
  explicit Stmt(SK k) : kind(k) {}
  virtual ~Stmt() = default;
};
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct CallStmt : Stmt {
  ExprPtr call;
  CallStmt() : Stmt(SK::Call) {}
};

struct Assign : Stmt {
  ExprPtr target, value;
  bool isSet = false;
  Assign() : Stmt(SK::Assign) {}
};

struct DimVar {
  std::string name;  // lower case
  std::string text;
  std::unique_ptr<Ident> target;
  std::vector<ExprPtr> dims;  // Dim a(3, 4)
  bool isArray = false;       // a() or a(n)
};

struct Dim : Stmt {
  std::vector<DimVar> vars;
  Dim() : Stmt(SK::Dim) {}
};

struct ReDim : Stmt {
  bool preserve = false;
  std::vector<DimVar> vars;
  ReDim() : Stmt(SK::ReDim) {}
};

struct Erase : Stmt {
  std::unique_ptr<Ident> target;
  Erase() : Stmt(SK::Erase) {}
};

struct Const : Stmt {
  std::vector<std::pair<std::unique_ptr<Ident>, ExprPtr>> items;
  Const() : Stmt(SK::Const) {}
};

struct If : Stmt {
  std::vector<std::pair<ExprPtr, Block>> arms;
  Block elseBlock;
  If() : Stmt(SK::If) {}
};

struct Select : Stmt {
  ExprPtr subject;
  std::vector<std::pair<std::vector<ExprPtr>, Block>> cases;
  Block elseBlock;
  bool hasElse = false;
  Select() : Stmt(SK::Select) {}
};

struct For : Stmt {
  ExprPtr var;  // an Ident
  ExprPtr from, to, step;
  Block body;
  For() : Stmt(SK::For) {}
};

struct ForEach : Stmt {
  ExprPtr var;
  ExprPtr collection;
  Block body;
  ForEach() : Stmt(SK::ForEach) {}
};

struct Do : Stmt {
  ExprPtr cond;  // null: no condition
  bool isUntil = false;
  bool atTop = true;
  Block body;
  Do() : Stmt(SK::Do) {}
};

struct While : Stmt {
  ExprPtr cond;
  Block body;
  While() : Stmt(SK::While) {}
};

enum class ExitKind : uint8_t { For, Do, Sub, Function, Property };
struct Exit : Stmt {
  ExitKind what;
  Exit() : Stmt(SK::Exit) {}
};

struct OnError : Stmt {
  bool resumeNext = false;
  OnError() : Stmt(SK::OnError) {}
};

struct With : Stmt {
  ExprPtr object;
  Block body;
  With() : Stmt(SK::With) {}
};

struct Randomize : Stmt {
  ExprPtr seed;
  Randomize() : Stmt(SK::Randomize) {}
};

}  // namespace ast

enum class ProcKind : uint8_t { Sub, Function, PropertyGet, PropertyLet, PropertySet };

struct Param {
  std::string name;  // lower case
  bool byVal = false;
  bool isArray = false;
};

// A Sub, Function or Property of a module or class.
struct Procedure {
  std::string name;  // lower case
  std::string text;  // as declared
  ProcKind kind = ProcKind::Sub;
  bool isPublic = true;
  bool isDefault = false;
  std::vector<Param> params;
  // Slots: 0 = the return value, 1..n = parameters, then the Dim'd locals.
  std::unordered_map<std::string, int> locals;
  int slotCount = 1;
  std::unordered_set<std::string> consts;  // locals declared with Const
  ast::Block body;
  ast::Pos pos;
  ClassDef* owner = nullptr;
  ModuleImpl* module = nullptr;  // set when the block is defined
  bool optionExplicit = false;
};

// A Class ... End Class.
struct ClassDef {
  std::string name;  // lower case
  std::string text;
  struct Field {
    std::string name;
    std::string text;
    bool isPublic = true;
    std::vector<ast::ExprPtr> dims;
    bool isArray = false;
  };
  std::vector<Field> fields;
  std::unordered_map<std::string, int> fieldIndex;
  // Members by name: methods and the Get/Let/Set of each property.
  struct MemberSet {
    Procedure* method = nullptr;  // Sub / Function
    Procedure* get = nullptr;
    Procedure* let = nullptr;
    Procedure* set = nullptr;
  };
  std::vector<std::unique_ptr<Procedure>> procs;
  std::unordered_map<std::string, MemberSet> members;
  std::string defaultMember;  // lower case; empty when none
  Procedure* initialize = nullptr;
  Procedure* terminate = nullptr;
  ModuleImpl* module = nullptr;
};

// One compiled block of code: its procedures, classes and top-level code.
struct Program {
  std::vector<std::unique_ptr<Procedure>> procs;
  std::vector<std::unique_ptr<ClassDef>> classes;
  ast::Block top;
  bool optionExplicit = false;
  std::vector<std::pair<std::string, std::string>> topNames;  // Dim'd at top level (lower, text)
  ast::ExprPtr expression;  // set when the block is a single expression (Eval)
};

}  // namespace vbs
