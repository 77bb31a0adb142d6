// Recursive-descent parser of VBScript: the statements, procedures and
// classes of a block (expressions are ParserBase's).
#include "Parser.h"

#include <cctype>
#include <cstdlib>
#include <unordered_set>

#include "ParserBase.h"
#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"

namespace vbs {

namespace {

using namespace ast;
using parse::reserved;
using T = TokenType;

// Consumes the token stream in one pass. The fields below track the enclosing procedure, the names
// declared so far, the loop and block depths, and where hoisted Consts go. All of these are saved
// or counted around nested constructs so that they are restored on the way out.
class Parser : public parse::ParserBase {
 public:
  // pre may be empty; constStmt tests it before calling it.
  Parser(std::vector<Token> toks, IsPredefinedFn pre) : ParserBase(std::move(toks)), isPredefined_(pre) {}

  // Option Explicit is accepted only before the first statement; a later Option fails in
  // topStatement. Top-level Consts hoisted out of compound statements are placed in front of all
  // top-level statements once parsing ends.
  std::unique_ptr<Program> program() {
    prog_ = std::make_unique<Program>();
    skipNewLines();
    if (isKw("option")) {
      next();
      expectKw("explicit", 1002);
      prog_->optionExplicit = true;
      endStatement();
      skipNewLines();
    }
    while (!at(T::End)) {
      topStatement();
      skipNewLines();
    }
    prog_->top.insert(prog_->top.begin(), std::make_move_iterator(topHoisted_.begin()),
                      std::make_move_iterator(topHoisted_.end()));
    return std::move(prog_);
  }

  // The whole input must be a single expression. The only tokens allowed after it are a newline or
  // the end of input.
  std::unique_ptr<Program> expressionOnly() {
    prog_ = std::make_unique<Program>();
    prog_->expression = expr();
    if (!at(T::End) && !at(T::NewLine)) fail(1025);
    return std::move(prog_);
  }

 private:
  // ---------------------------------------------------------------- names
  void declareModuleName(const std::string& name, const std::string& text, const Pos& at) {
    // Classes, module procedures and top-level Dim and Const names all share this one set. A
    // repeat throws at the position of the later declaration.
    if (!moduleNames_.insert(name).second) throw CompileError{1041, errorText(1041), at.line, at.column, {}};
    prog_->topNames.emplace_back(name, text);
  }
  void declareLocal(const std::string& name, const Pos& at) {
    // Each local gets the next slot number from slotCount. A repeated name in the same procedure
    // throws instead of taking a new slot.
    if (proc_->locals.count(name)) throw CompileError{1041, errorText(1041), at.line, at.column, {}};
    proc_->locals.emplace(name, proc_->slotCount++);
  }

  // ---------------------------------------------------------------- statements
  void topStatement() {
    // Reads an optional Public or Private, then an optional Default. Default is accepted only
    // before a Sub or Function, and an access word is accepted only before a procedure, Const or
    // variable list.
    Pos at = pos();
    bool isPublic = true, hasAccess = false, isDefault = false;
    if (isKw("public") || isKw("private")) {
      isPublic = isKw("public");
      hasAccess = true;
      next();
      if (atDefaultSpec()) {
        next();
        isDefault = true;
      }
    }
    if (atProcedure()) {
      // Property procedures are accepted only inside a class.
      if (isKw("property")) fail(1048);
      procedure(isPublic, isDefault, nullptr, prog_->procs);
      return;
    }
    if (isDefault) fail(1002);
    if (isKw("class")) {
      if (hasAccess) fail(1002);
      classDef();
      return;
    }
    if (hasAccess) {
      if (isKw("const")) {
        prog_->top.push_back(constStmt());
        return;
      }
      // Public x or Private x with no Dim is parsed as a variable list; dimList skips a Dim only
      // if one is present.
      prog_->top.push_back(dimList(at));
      return;
    }
    if (isKw("option")) fail(1002);
    prog_->top.push_back(statement());
    endStatement();
  }

  // Parses Sub, Function or Property Get/Let/Set through its End line and appends the procedure to
  // into. cls is null for module procedures, and only those register their name in the module
  // scope.
  void procedure(bool isPublic, bool isDefault, ClassDef* cls, std::vector<std::unique_ptr<Procedure>>& into) {
    auto pr = std::make_unique<Procedure>();
    pr->pos = pos();
    pr->isPublic = isPublic;
    pr->isDefault = isDefault;
    pr->owner = cls;
    pr->optionExplicit = prog_->optionExplicit;
    const char* endWord = nullptr;
    if (isKw("sub")) {
      pr->kind = ProcKind::Sub;
      endWord = "sub";
    } else if (isKw("function")) {
      pr->kind = ProcKind::Function;
      endWord = "function";
    } else {
      endWord = "property";
      next();
      if (isKw("get")) pr->kind = ProcKind::PropertyGet;
      else if (isKw("let")) pr->kind = ProcKind::PropertyLet;
      else if (isKw("set")) pr->kind = ProcKind::PropertySet;
      else fail(1049);
    }
    next();
    Pos namePos = pos();
    auto [name, text] = identifier();
    pr->name = name;
    pr->text = text;
    // A second procedure of a name replaces the first.
    if (!cls && !(moduleNames_.count(name) && procNames_.count(name))) {
      declareModuleName(name, text, namePos);
      procNames_.insert(name);
    }
    // The procedure's own name holds slot 0. A parameter may reuse that name and then overwrites
    // its slot; any other repeated parameter throws.
    pr->locals.emplace(name, 0);
    if (isP("(")) {
      next();
      while (!isP(")")) {
        Param prm;
        if (isKw("byval")) {
          prm.byVal = true;
          next();
        } else if (isKw("byref")) {
          next();
        }
        Pos ppos = pos();
        // Only the normalised name of a parameter is kept; its text is dropped.
        prm.name = identifier().first;
        if (isP("(")) {
          next();
          expectP(")", 1006);
          prm.isArray = true;
        }
        if (pr->locals.count(prm.name) && prm.name != name) throw CompileError{1041, errorText(1041), ppos.line, ppos.column, {}};
        pr->locals[prm.name] = pr->slotCount++;
        pr->params.push_back(prm);
        if (isP(",")) {
          next();
          continue;
        }
        if (!isP(")")) fail(1006);
      }
      next();
    }
    // A Property Let or Set must declare at least one parameter.
    if ((pr->kind == ProcKind::PropertyLet || pr->kind == ProcKind::PropertySet) && pr->params.empty()) fail(1054);
    // The body may start on the same line: Sub S() x = 1 End Sub.
    Procedure* saved = proc_;
    std::vector<StmtPtr>* savedHoist = hoisted_;
    const int savedBase = constBase_;
    std::vector<StmtPtr> consts;
    proc_ = pr.get();
    hoisted_ = &consts;
    constBase_ = blockDepth_ + 1;
    pr->body = block({"end"});
    proc_ = saved;
    hoisted_ = savedHoist;
    constBase_ = savedBase;
    // Hoisted Consts go before the first statement of the body.
    pr->body.insert(pr->body.begin(), std::make_move_iterator(consts.begin()), std::make_move_iterator(consts.end()));
    expectKw("end", 1018);
    expectKw(endWord, 1002);
    into.push_back(std::move(pr));
  }

  void classDef() {
    next();
    Pos namePos = pos();
    auto cls = std::make_unique<ClassDef>();
    auto [name, text] = identifier();
    cls->name = name;
    cls->text = text;
    declareModuleName(name, text, namePos);
    endStatement();
    skipNewLines();
    // Each member is a procedure, a field list, or an error. Blank lines between members are
    // skipped at the bottom of the loop.
    while (!isKw("end")) {
      if (at(T::End)) fail(1018);
      bool isPublic = true, isDefault = false, hasAccess = false;
      if (isKw("public") || isKw("private")) {
        isPublic = isKw("public");
        hasAccess = true;
        next();
        if (atDefaultSpec()) {
          if (!isPublic) fail(1057);
          isDefault = true;
          next();
        }
      }
      if (atProcedure()) {
        procedure(isPublic, isDefault, cls.get(), cls->procs);
        Procedure* pr = cls->procs.back().get();
        // Each name has one Get, one Let, one Set and one method slot. A member throws if its slot
        // is already taken, if it mixes a method with property procedures, or if its name is
        // already a field.
        auto& ms = cls->members[pr->name];
        Procedure** slot = pr->kind == ProcKind::PropertyGet ? &ms.get
                           : pr->kind == ProcKind::PropertyLet ? &ms.let
                           : pr->kind == ProcKind::PropertySet ? &ms.set
                                                               : &ms.method;
        if (*slot || (ms.method && pr->kind != ProcKind::Sub && pr->kind != ProcKind::Function) ||
            ((ms.get || ms.let || ms.set) && (pr->kind == ProcKind::Sub || pr->kind == ProcKind::Function)) ||
            cls->fieldIndex.count(pr->name))
          throw CompileError{1041, errorText(1041), pr->pos.line, pr->pos.column, {}};
        *slot = pr;
        if (isDefault) {
          // Only one member name may be the default. The Get and Let of that same name may both
          // carry Default.
          if (!cls->defaultMember.empty() && cls->defaultMember != pr->name) fail(1052);
          cls->defaultMember = pr->name;
        }
        if (pr->name == "class_initialize" || pr->name == "class_terminate") {
          // These two procedures must take no parameters. They are also recorded as the class's
          // initialize and terminate hooks.
          if (!pr->params.empty()) fail(1053);
          (pr->name == "class_initialize" ? cls->initialize : cls->terminate) = pr;
        }
      } else if (isKw("dim") || hasAccess) {
        if (isKw("dim")) next();
        for (;;) {
          Pos fpos = pos();
          ClassDef::Field f;
          auto [fname, ftext] = identifier();
          f.name = fname;
          f.text = ftext;
          f.isPublic = isPublic;
          if (isP("(")) {
            next();
            f.isArray = true;
            while (!isP(")")) {
              f.dims.push_back(expr());
              if (isP(",")) next();
              else if (!isP(")")) fail(1006);
            }
            next();
          }
          // A field clashing with an earlier field or procedure throws here. The procedure branch
          // checks fields, so the clash is caught in either order.
          if (cls->fieldIndex.count(fname) || cls->members.count(fname))
            throw CompileError{1041, errorText(1041), fpos.line, fpos.column, {}};
          cls->fieldIndex[fname] = static_cast<int>(cls->fields.size());
          cls->fields.push_back(std::move(f));
          if (!isP(",")) break;
          next();
        }
        endStatementOrBody();
      } else {
        fail(1024);
      }
      skipNewLines();
    }
    // Consumes End, then requires Class after it.
    next();
    expectKw("class", 1002);
    prog_->classes.push_back(std::move(cls));
  }

  // Statements up to (not including) one of the terminator words at the
  // start of a statement.
  Block block(std::initializer_list<const char*> terminators) {
    // The terminator word is not consumed; each caller expects it next. DepthCount makes every
    // statement parsed inside count one level deeper.
    NestGuard g(*this);
    DepthCount d(blockDepth_);
    Block b;
    for (;;) {
      skipNewLines();
      if (at(T::End)) return b;
      for (const char* term : terminators)
        if (isKw(term)) return b;
      if (atProcedure() && !proc_ && !isKw("property")) {
        // A Sub or Function inside a block of top-level code is defined
        // with the module's procedures, whether the block runs or not.
        procedure(true, false, nullptr, prog_->procs);
        continue;
      }
      // Inside a procedure, any nested procedure or class fails. Property and Class also fail
      // inside top-level blocks.
      if (atProcedure() || isKw("class")) fail(1024);
      if (isKw("public") || isKw("private")) fail(1024);
      b.push_back(statement());
      endStatementOrBody();
    }
  }
  // Adjusts the counter by one on entry and undoes it on scope exit, so every return and thrown
  // error restores it.
  struct DepthCount {
    int& d;
    explicit DepthCount(int& depth) : d(depth) { ++d; }
    ~DepthCount() { --d; }
  };

  // Dispatches on the first word of the statement. Unreserved words, Me, and a leading "." all
  // become an assignment or a call.
  StmtPtr statement() {
    Pos at = pos();
    StmtPtr s;
    if (at_(T::Ident)) {
      const std::string& w = cur().text;
      if (w == "dim") s = dimList(at);
      else if (w == "const") {
        s = constStmt();
        // A Const inside a compound statement is defined whether that
        // statement's code runs or not: it moves to the front.
        if (blockDepth_ > constBase_) {
          s->pos = at;
          if (hoisted_) hoisted_->push_back(std::move(s));
          else topHoisted_.push_back(std::move(s));
          s = std::make_unique<Stmt>(SK::Nop);
        }
      }
      else if (w == "redim") s = redim();
      else if (w == "erase") s = erase();
      else if (w == "set") s = setStmt();
      else if (w == "let") { next(); s = assignOrCall(); }
      else if (w == "call") s = callStmt();
      else if (w == "if") s = ifStmt();
      else if (w == "select") s = selectStmt();
      else if (w == "for") s = forStmt();
      else if (w == "do") s = doStmt();
      else if (w == "while") s = whileStmt();
      else if (w == "exit") s = exitStmt();
      else if (w == "on") s = onError();
      else if (w == "with") s = withStmt();
      else if (w == "stop") { next(); s = std::make_unique<Stmt>(SK::Nop); }
      else if (w == "randomize") {
        next();
        auto r = std::make_unique<Randomize>();
        // The seed is optional. Stopping at Else lets Randomize end the Then part of a one-line
        // If.
        if (!atEndOfStatement() && !isKw("else")) r->seed = expr();
        s = std::move(r);
      } else if (w == "option") fail(1002);
      else if (w == "me" || !reserved().count(w)) s = assignOrCall();
      else fail(1024);
    } else if (isP(".")) {
      s = assignOrCall();
    } else {
      fail(1024);
    }
    s->pos = at;
    return s;
  }
  // Inside statement() the local Pos named at hides the member at(), so this forwarder is needed
  // there.
  bool at_(T type) const { return at(type); }

  // Empty parentheses, as in Dim a(), give an array with no dims. Each name is declared as a local
  // inside a procedure, or as a module name otherwise, so a repeat throws.
  StmtPtr dimList(Pos at) {
    if (isKw("dim")) next();
    auto d = std::make_unique<Dim>();
    for (;;) {
      Pos vp = pos();
      DimVar v;
      auto [name, text] = identifier();
      v.name = name;
      v.text = text;
      if (isP("(")) {
        next();
        v.isArray = true;
        while (!isP(")")) {
          v.dims.push_back(expr());
          if (isP(",")) next();
          else if (!isP(")")) fail(1006);
        }
        next();
      }
      if (proc_) declareLocal(name, vp);
      else declareModuleName(name, text, vp);
      v.target = makeIdent(name, text, vp);
      d->vars.push_back(std::move(v));
      if (!isP(",")) break;
      next();
    }
    d->pos = at;
    return d;
  }

  StmtPtr constStmt() {
    next();
    auto c = std::make_unique<Const>();
    for (;;) {
      Pos vp = pos();
      auto [name, text] = identifier();
      // A Const may not reuse a name that isPredefined_ reports as predefined.
      if (isPredefined_ && isPredefined_(name)) throw CompileError{1041, errorText(1041), vp.line, vp.column, {}};
      expectP("=", 1011);
      ExprPtr value = expr();
      if (proc_) {
        declareLocal(name, vp);
        // The local is also marked in consts, which distinguishes it from a Dim variable of the
        // same scope.
        proc_->consts.insert(name);
      } else {
        declareModuleName(name, text, vp);
      }
      c->items.emplace_back(makeIdent(name, text, vp), std::move(value));
      if (!isP(",")) break;
      next();
    }
    return c;
  }

  // Parentheses are required after each name. The names are not declared, unlike Dim.
  StmtPtr redim() {
    next();
    auto r = std::make_unique<ReDim>();
    if (isKw("preserve")) {
      r->preserve = true;
      next();
    }
    for (;;) {
      Pos vp = pos();
      DimVar v;
      auto [name, text] = identifier();
      v.name = name;
      v.text = text;
      v.isArray = true;
      expectP("(", 1005);
      while (!isP(")")) {
        v.dims.push_back(expr());
        if (isP(",")) next();
        else if (!isP(")")) fail(1006);
      }
      next();
      v.target = makeIdent(name, text, vp);
      r->vars.push_back(std::move(v));
      if (!isP(",")) break;
      next();
    }
    return r;
  }

  // Only one name is read after Erase.
  StmtPtr erase() {
    next();
    auto e = std::make_unique<Erase>();
    Pos vp = pos();
    auto [name, text] = identifier();
    e->target = makeIdent(name, text, vp);
    return e;
  }

  StmtPtr setStmt() {
    next();
    auto a = std::make_unique<Assign>();
    a->isSet = true;
    a->target = postfix();
    expectP("=", 1011);
    a->value = expr();
    return a;
  }

  // Call x without parentheses is wrapped in a Call with no arguments, so c->call is always a Call
  // node.
  StmtPtr callStmt() {
    next();
    auto c = std::make_unique<CallStmt>();
    ExprPtr e = postfix();
    if (e->kind != EK::Call) {
      auto call = std::make_unique<ast::Call>();
      call->pos = e->pos;
      call->callee = std::move(e);
      e = std::move(call);
    }
    c->call = std::move(e);
    return c;
  }

  // A following "=" makes an assignment; anything else is a call. Parentheses around a statement's
  // arguments wrap them as values rather than forming the argument list.
  StmtPtr assignOrCall() {
    Pos at = pos();
    ExprPtr target = postfix();
    if (isP("=")) {
      next();
      auto a = std::make_unique<Assign>();
      a->target = std::move(target);
      a->value = expr();
      return a;
    }
    auto c = std::make_unique<CallStmt>();
    std::unique_ptr<ast::Call> call;
    if (atEndOfStatement() || isKw("else")) {
      if (target->kind == EK::Call) {
        // Foo(x) as a statement: the parentheses belong to the argument,
        // which is therefore passed by value.
        auto* cl = static_cast<ast::Call*>(target.get());
        // Only a single argument that is present and not already parenthesised is wrapped.
        // Foo((x)) is left as it is, and Foo(a, b) keeps its arguments unchanged.
        if (cl->args.size() == 1 && cl->args[0] && cl->args[0]->kind != EK::Paren) {
          auto pe = std::make_unique<Paren>();
          pe->pos = cl->args[0]->pos;
          pe->inner = std::move(cl->args[0]);
          cl->args[0] = std::move(pe);
        }
        c->call = std::move(target);
        return c;
      }
      call = std::make_unique<ast::Call>();
      call->callee = std::move(target);
    } else {
      call = std::make_unique<ast::Call>();
      // postfix read Foo (a) as a call. Its one argument becomes the parenthesised first argument,
      // and Foo (a, b), c fails.
      if (target->kind == EK::Call && isP(",")) {
        // Foo (a), b: the first argument was parenthesised.
        auto* cl = static_cast<ast::Call*>(target.get());
        if (cl->args.size() != 1) fail(1025);
        auto pe = std::make_unique<Paren>();
        pe->inner = std::move(cl->args[0]);
        call->callee = std::move(cl->callee);
        call->args.push_back(std::move(pe));
        next();
      } else {
        call->callee = std::move(target);
      }
      // A leading or doubled comma stores nullptr (Foo , x gives [null, x]). A trailing comma at
      // the end of the statement fails.
      for (;;) {
        if (isP(",")) {
          call->args.push_back(nullptr);
          next();
          continue;
        }
        call->args.push_back(expr());
        if (!isP(",")) break;
        next();
        if (atEndOfStatement()) fail(1023);
      }
    }
    call->pos = at;
    c->call = std::move(call);
    return c;
  }

  // Statements of a one-line If: up to the end of the line or "Else".
  Block inlineBlock() {
    // Colons separate the statements. An End If on the line is consumed and ends the block, while
    // Else is left for ifStmt.
    DepthCount d(blockDepth_);
    Block b;
    for (;;) {
      if (at(T::NewLine) || at(T::End) || isKw("else")) return b;
      if (at(T::Colon)) {
        next();
        continue;
      }
      if (isKw("end") && peekTok().type == T::Ident && peekTok().text == "if") {
        next();
        next();
        return b;
      }
      b.push_back(statement());
      if (!atEndOfStatement() && !isKw("else") && !(isKw("end") && peekTok().type == T::Ident && peekTok().text == "if"))
        fail(1025);
    }
  }

  StmtPtr ifStmt() {
    next();
    auto s = std::make_unique<If>();
    ExprPtr cond = expr();
    expectKw("then", 1002);
    // Anything but a comment after Then on its line makes a one-line If: a
    // statement, and a colon alone too (its statements are then none).
    if (!at(T::NewLine) && !at(T::End)) {
      Block then = inlineBlock();
      s->arms.emplace_back(std::move(cond), std::move(then));
      if (isKw("else")) {
        next();
        s->elseBlock = inlineBlock();
      }
      return s;
    }
    Block then = block({"elseif", "else", "end"});
    s->arms.emplace_back(std::move(cond), std::move(then));
    for (;;) {
      if (isKw("elseif")) {
        next();
        ExprPtr c = expr();
        expectKw("then", 1002);
        Block b = block({"elseif", "else", "end"});
        s->arms.emplace_back(std::move(c), std::move(b));
        continue;
      }
      if (isKw("else")) {
        next();
        s->elseBlock = block({"end"});
      }
      break;
    }
    expectKw("end", 1018);
    expectKw("if", 1012);
    return s;
  }

  StmtPtr selectStmt() {
    next();
    expectKw("case", 1002);
    auto s = std::make_unique<Select>();
    s->subject = expr();
    endStatement();
    skipNewLines();
    // Each Case holds one or more comma-separated values. Case Else must come last, since a Case
    // after its block fails.
    while (isKw("case")) {
      next();
      if (isKw("else")) {
        next();
        s->hasElse = true;
        s->elseBlock = block({"end", "case"});
        if (isKw("case")) fail(1022);
        break;
      }
      std::vector<ExprPtr> values;
      for (;;) {
        values.push_back(expr());
        if (!isP(",")) break;
        next();
      }
      Block b = block({"case", "end"});
      s->cases.emplace_back(std::move(values), std::move(b));
    }
    expectKw("end", 1018);
    expectKw("select", 1022);
    return s;
  }

  StmtPtr forStmt() {
    next();
    if (isKw("each")) {
      next();
      auto s = std::make_unique<ForEach>();
      Pos vp = pos();
      auto [name, text] = identifier();
      s->var = makeIdent(name, text, vp);
      expectKw("in", 1046);
      s->collection = expr();
      endStatement();
      // loopDepth_ counts For and For Each loops for Exit For; While is not counted.
      ++loopDepth_;
      s->body = block({"next"});
      --loopDepth_;
      expectKw("next", 1020);
      // A name after Next is consumed without being compared to the loop variable, unless that
      // name is Else.
      if (at(T::Ident) && !isKw("else")) next();
      return s;
    }
    auto s = std::make_unique<For>();
    Pos vp = pos();
    auto [name, text] = identifier();
    s->var = makeIdent(name, text, vp);
    expectP("=", 1011);
    s->from = expr();
    expectKw("to", 1013);
    s->to = expr();
    if (isKw("step")) {
      next();
      s->step = expr();
    }
    endStatement();
    ++loopDepth_;
    s->body = block({"next"});
    --loopDepth_;
    expectKw("next", 1020);
    if (at(T::Ident) && !isKw("else")) next();
    return s;
  }

  StmtPtr doStmt() {
    next();
    auto s = std::make_unique<Do>();
    if (isKw("while") || isKw("until")) {
      s->isUntil = isKw("until");
      next();
      s->cond = expr();
    }
    endStatement();
    // doDepth_ makes Exit Do valid only inside a Do block.
    ++doDepth_;
    s->body = block({"loop"});
    --doDepth_;
    expectKw("loop", 1019);
    if (isKw("while") || isKw("until")) {
      // A condition is allowed at the top or at the bottom, but not both.
      if (s->cond) fail(1025);
      s->isUntil = isKw("until");
      s->atTop = false;
      next();
      s->cond = expr();
    }
    return s;
  }

  StmtPtr whileStmt() {
    next();
    auto s = std::make_unique<While>();
    s->cond = expr();
    endStatement();
    // Neither depth counter changes here, so Exit For or Exit Do inside a While still needs an
    // enclosing For or Do.
    s->body = block({"wend"});
    expectKw("wend", 1021);
    return s;
  }

  StmtPtr exitStmt() {
    next();
    auto s = std::make_unique<Exit>();
    if (isKw("for")) {
      if (!loopDepth_) fail(1032);
      s->what = ExitKind::For;
    } else if (isKw("do")) {
      if (!doDepth_) fail(1032);
      s->what = ExitKind::Do;
    } else if (isKw("sub") || isKw("function") || isKw("property")) {
      // Exit Property is accepted in a Get, Let or Set alike. Outside any procedure, every Exit
      // Sub, Function or Property fails.
      s->what = isKw("sub") ? ExitKind::Sub : isKw("function") ? ExitKind::Function : ExitKind::Property;
      ProcKind k = proc_ ? proc_->kind : ProcKind::Sub;
      bool ok = proc_ && ((s->what == ExitKind::Sub && k == ProcKind::Sub) ||
                          (s->what == ExitKind::Function && k == ProcKind::Function) ||
                          (s->what == ExitKind::Property && k != ProcKind::Sub && k != ProcKind::Function));
      if (!ok) fail(1032);
    } else {
      fail(1032);
    }
    next();
    return s;
  }

  StmtPtr onError() {
    next();
    expectKw("error", 1002);
    auto s = std::make_unique<OnError>();
    if (isKw("resume")) {
      next();
      expectKw("next", 1002);
      s->resumeNext = true;
    } else if (isKw("goto")) {
      next();
      // Only the Integer literal 0 is accepted after GoTo. That form leaves resumeNext unset.
      if (!(at(T::Number) && cur().value.type() == vtInteger && cur().value.i2() == 0)) fail(1002);
      next();
    } else {
      fail(1002);
    }
    return s;
  }

  StmtPtr withStmt() {
    next();
    auto s = std::make_unique<With>();
    s->object = expr();
    endStatement();
    s->body = block({"end"});
    expectKw("end", 1018);
    expectKw("with", 1002);
    return s;
  }

  IsPredefinedFn isPredefined_;
  std::unique_ptr<Program> prog_;
  // Null outside procedure bodies; procedure() sets it while a body is parsed.
  Procedure* proc_ = nullptr;
  std::unordered_set<std::string> moduleNames_;
  // Holds the module-level procedure names, a subset of moduleNames_, so that a repeat Sub or
  // Function can be told apart from other clashes.
  std::unordered_set<std::string> procNames_;
  int loopDepth_ = 0;
  int doDepth_ = 0;
  int blockDepth_ = 0;  // compound statements around the current statement
  int constBase_ = 0;   // blockDepth_ of the current body's own statements
  std::vector<StmtPtr>* hoisted_ = nullptr;  // Consts moved to the procedure's front
  std::vector<StmtPtr> topHoisted_;          // ... to the front of top-level code
};

std::string lineOf(const std::string& src, int line) {
  int l = 1;
  size_t i = 0;
  while (i < src.size() && l < line) {
    if (src[i] == '\n' || (src[i] == '\r' && !(i + 1 < src.size() && src[i + 1] == '\n'))) ++l;
    ++i;
  }
  size_t e = i;
  while (e < src.size() && src[e] != '\n' && src[e] != '\r') ++e;
  return src.substr(i, e - i);
}

}  // namespace

// A CompileError gets the text of its source line before it is rethrown; other exceptions pass
// through unchanged.
std::unique_ptr<Program> compileProgram(const std::string& source, IsPredefinedFn isPredefined) {
  try {
    Parser p(tokenize(source), isPredefined);
    return p.program();
  } catch (CompileError& e) {
    e.sourceLine = lineOf(source, e.line);
    throw;
  }
}

// Same as compileProgram, except that the input must be one expression, which is stored in
// Program::expression.
std::unique_ptr<Program> compileExpression(const std::string& source, IsPredefinedFn isPredefined) {
  try {
    Parser p(tokenize(source), isPredefined);
    return p.expressionOnly();
  } catch (CompileError& e) {
    e.sourceLine = lineOf(source, e.line);
    throw;
  }
}

}  // namespace vbs
