// The evaluator's statements: blocks with their On Error handling,
// assignments, declarations, loops and the other statements.
#include <chrono>

#include "Engine.h"
#include "vbs/Ops.h"

namespace vbs {

using namespace ast;

namespace {

// Walks an array with the first subscript varying fastest, as For Each
// does (the elements are stored with the last one varying fastest).
class ArrayEnumerator : public Enumerator {
 public:
  // Keeps one counter per dimension, all starting at zero. The shared pointer keeps the array
  // alive even if the loop body assigns a new value to the variable that held it.
  explicit ArrayEnumerator(std::shared_ptr<Array> a) : a_(std::move(a)), at_(a_->bounds.size(), 0) {}
  // The offset is built with the last subscript varying fastest, while the counters advance the
  // first one first. For counts 2 and 3 the visit order is (0,0),(1,0),(0,1),(1,1),(0,2),(1,2),
  // which reads offsets 0,3,1,4,2,5.
  bool Next(Variant& out) override {
    // An array with no elements yields nothing. done_ stops the walk once every counter has
    // wrapped.
    if (done_ || a_->data.empty()) return false;
    size_t off = 0;
    for (size_t d = 0; d < at_.size(); ++d) off = off * static_cast<size_t>(a_->bounds[d].count) + at_[d];
    out = a_->data[off];
    done_ = true;
    // Carries like an odometer: the first counter that does not reach its count stops the carry.
    // If every counter wraps back to zero, done_ stays true and the next call answers false.
    for (size_t d = 0; d < at_.size(); ++d) {
      if (++at_[d] < static_cast<size_t>(a_->bounds[d].count)) {
        done_ = false;
        break;
      }
      at_[d] = 0;
    }
    return true;
  }

 private:
  std::shared_ptr<Array> a_;
  std::vector<size_t> at_;
  bool done_ = false;
};

// Under On Error Resume Next, a compound statement whose header fails is
// entered all the same: the next statement is the first of its body.
// Answers false when the error must travel on.
bool resumeIntoBody(Engine& e, Frame& f, RuntimeError& err, const Stmt* s) {
  // Only the On Error Resume Next mode lets the statement go on. Otherwise the caller rethrows the
  // error unchanged.
  if (!f.resumeNext) return false;
  // A position already set by a deeper statement is kept. Only an error without one takes the
  // header's position.
  if (!err.line) {
    err.line = s->pos.line;
    err.column = s->pos.column;
  }
  // Records the error the same way execBlock does for a trapped statement, so Err shows it while
  // the body runs.
  e.setErr(err);
  return true;
}

// The body ran only once and has no loop around it, so an Exit For or Exit Do inside it simply
// ends the statement. Other flows, such as Exit of the procedure, pass on unchanged.
Flow loopBodyOnce(Flow fl) { return fl == Flow::ExitFor || fl == Flow::ExitDo ? Flow::Normal : fl; }

// The end of a loop entered that way: its Next finds no loop to step (For:
// 92, For Each: 451), an error of its own, trapped as well while On Error
// Resume Next still holds.
Flow endUnstartedLoop(Engine& e, Frame& f, Flow body, const Stmt* s, int32_t number) {
  // A body that left early, by Exit or a procedure exit, never reaches the missing Next, so no
  // second error arises.
  if (body != Flow::Normal) return loopBodyOnce(body);
  RuntimeError err{number, errorText(number), {}, 0, 0, {}, 0};
  // The mode is tested again because the body may have changed it. For example, if the body ran On
  // Error GoTo 0, the 92 or 451 is thrown at the loop's own position.
  if (!resumeIntoBody(e, f, err, s)) {
    err.line = s->pos.line;
    err.column = s->pos.column;
    throw err;
  }
  return Flow::Normal;
}

}  // namespace

// Runs the statements in order. A RuntimeError is given the failing statement's position if it has
// none. Under Resume Next it is recorded and execution continues with the next statement;
// otherwise it propagates. The first flow other than Normal (an Exit of some kind) ends the block
// and is returned to the enclosing statement.
Flow Engine::execBlock(Frame& f, Block& b) {
  for (auto& sp : b) {
    Stmt* s = sp.get();
    Flow fl;
    try {
      fl = exec(f, s);
    } catch (RuntimeError& e) {
      stopIfStopping();  // the call's stop, met meanwhile, comes first
      if (!e.line) {
        e.line = s->pos.line;
        e.column = s->pos.column;
      }
      // The bare throw rethrows the same object, which now carries the statement's position.
      if (!f.resumeNext) throw;
      setErr(e);
      continue;
    }
    // A Class_Terminate the statement ran (by letting an object go) may
    // have met the call's stop, which it could not raise itself.
    stopIfStopping();
    if (fl != Flow::Normal) return fl;
  }
  return Flow::Normal;
}

// A variable takes the new value whatever it held, an object included.
void Engine::storeVar(Variant& slot, Variant value, bool) { slot = std::move(value); }

void Engine::assign(Frame& f, Expr* target, Variant value, bool isSet) {
  if (isSet) {
    // Set with a value that is not an object, such as Set x = 5, raises 424.
    if (!value.isObject()) throwError(424);
  } else if (value.isObject()) {
    // Let of an object stores that object's default value instead of the object itself.
    value = defaultValue(value);
  }
  const InvokeKind putKind = isSet ? InvokeKind::PropPutRef : InvokeKind::PropPut;
  switch (target->kind) {
    case EK::Ident: {
      auto* id = static_cast<Ident*>(target);
      // Constants are locals too. With any constant present, the slower path below runs so that
      // the check on the next lines can refuse the assignment with 501.
      if (id->res.kind == Resolution::Local && f.proc->consts.empty()) {
        // A local resolved before, in a procedure with no constants: stored.
        *f.slots[id->res.slot] = std::move(value);
        return;
      }
      Symbol* s = resolveSymbol(f, id);
      // Inside a class, a bare name that resolves to a member of Me is assigned through that
      // member's property put.
      if (id->res.kind == Resolution::MeMember) {
        std::vector<Variant*> args{&value};
        f.me->callMember(id->name, putKind, args);
        return;
      }
      // A global member symbol is assigned through callGlobalMember with no arguments, the value
      // being passed separately.
      if (s && s->kind == Symbol::GlobalMember) {
        std::vector<ExprPtr> none;
        callGlobalMember(f, s, none, putKind, &value);
        return;
      }
      // The name is a procedure, a named item or another kind of symbol, or it is a constant of
      // the procedure, so it cannot take a value.
      if ((s && s->kind != Symbol::Var) || (id->res.kind == Resolution::Local && f.proc->consts.count(id->name)))
        throwError(501, std::string(errorText(501)) + ": '" + id->text + "'");
      // The true argument lets variableRef create the variable if it does not exist yet.
      storeVar(*variableRef(f, id, true), std::move(value), isSet);
      return;
    }
    case EK::Call: {
      auto* c = static_cast<Call*>(target);
      Expr* callee = c->callee.get();
      // obj.Prop(args) = v: the value is appended as the last argument of the put. For example,
      // d.Item("k") = 5 passes ("k", 5).
      if (callee->kind == EK::Member) {
        auto* m = static_cast<Member*>(callee);
        Variant o = objectOf(f, m->base.get());
        ArgList al;
        buildArgs(f, c->args, al, false);
        al.values.push_back(std::move(value));
        // Instances of script classes are checked for visibility and called directly. Host objects
        // go through invokeMember.
        if (auto* ci = o.obj()->AsClassInstance()) {
          checkVisible(f, ci, m->name);
          std::vector<Variant*> refs;
          for (auto& v : al.values) refs.push_back(&v);
          ci->callMember(m->name, putKind, refs);
          return;
        }
        invokeMember(o.obj(), *m, putKind, al.values.data(), static_cast<int>(al.values.size()));
        return;
      }
      if (callee->kind == EK::Ident) {
        auto* id = static_cast<Ident*>(callee);
        Symbol* s = resolveSymbol(f, id);
        if (id->res.kind == Resolution::MeMember) {
          ArgList al;
          // Here the arguments are built as references (the true flag), and the value's address is
          // appended last.
          buildArgs(f, c->args, al, true);
          al.refs.push_back(&value);
          f.me->callMember(id->name, putKind, al.refs);
          return;
        }
        if (s && s->kind == Symbol::GlobalMember) {
          callGlobalMember(f, s, c->args, putKind, &value);
          return;
        }
        Variant* var = nullptr;
        // Only variables and named items have storage to index. A name with no symbol is looked up
        // without being created, so a missing one fails with 501 below.
        if (s && (s->kind == Symbol::Var || s->kind == Symbol::NamedItem)) var = &s->value;
        else if (!s) var = variableRef(f, id, false);
        if (!var) throwError(501, std::string(errorText(501)) + ": '" + id->text + "'");
        // Each subscript is evaluated in turn. An empty one, as in a(,1) = v, raises 9.
        if (var->isArray()) {
          std::vector<Variant> idx(c->args.size());
          for (size_t i = 0; i < idx.size(); ++i) {
            if (!c->args[i]) throwError(9);
            idx[i] = evalExpr(f, c->args[i].get());
          }
          *elementRef(*var, idx.data(), static_cast<int>(idx.size())) = std::move(value);
          return;
        }
        if (var->isObject()) {
          if (!var->obj()) throwError(91);
          // The copy holds the object while the arguments are evaluated, in case they run code
          // that assigns the variable.
          Variant keep = *var;
          ArgList al;
          buildArgs(f, c->args, al, false);
          al.values.push_back(std::move(value));
          invokeDispId(keep.obj(), kDispIdValue, putKind, al.values.data(), static_cast<int>(al.values.size()), id->text);
          return;
        }
        // A plain value written with subscripts, as in x(1) = v when x holds a number, raises 13.
        throwError(13, std::string(errorText(13)) + ": '" + id->text + "'");
      }
      // d("x")("y") = v: the default member of the object an expression answers.
      Variant o = evalExpr(f, callee);
      // The expression must answer an object: any other value raises 501, and Nothing raises 91.
      if (!o.isObject()) throwError(501);
      if (!o.obj()) throwError(91);
      ArgList al;
      buildArgs(f, c->args, al, false);
      al.values.push_back(std::move(value));
      invokeDispId(o.obj(), kDispIdValue, putKind, al.values.data(), static_cast<int>(al.values.size()), std::string());
      return;
    }
    case EK::Member: {
      auto* m = static_cast<Member*>(target);
      // Script class instances skip this path because they need checkVisible first.
      if (Object* local = localObjectOf(f, m->base.get()); local && !local->AsClassInstance()) {
        // A host object in a local (tgt.Name = v): held for the call.
        HeldObject keep(local);
        invokeMember(local, *m, putKind, &value, 1);
        return;
      }
      Variant o = objectOf(f, m->base.get());
      if (auto* ci = o.obj()->AsClassInstance()) {
        checkVisible(f, ci, m->name);
        std::vector<Variant*> refs{&value};
        ci->callMember(m->name, putKind, refs);
        return;
      }
      invokeMember(o.obj(), *m, putKind, &value, 1);
      return;
    }
    // Any other target, such as a literal, cannot be assigned and raises 501.
    default: throwError(501);
  }
}

void Engine::execDim(Frame& f, DimVar& v, bool redim, bool preserve) {
  Variant* p;
  if (redim) {
    // ReDim declares the variable it names, also under Option Explicit.
    struct Declaring {
      bool& flag;
      bool saved;
      // Restores Option Explicit even if variableRef throws.
      ~Declaring() { flag = saved; }
    } declaring{f.explicitVars, f.explicitVars};
    // The flag is switched off only while the name is looked up for ReDim.
    f.explicitVars = false;
    p = variableRef(f, v.target.get(), true);
  } else {
    p = variableRef(f, v.target.get(), true);
  }
  if (!p) throwError(501);
  std::vector<Array::Bound> bounds;
  size_t total = 1;
  for (auto& d : v.dims) {
    // Each dimension becomes the bounds {0, ub + 1}. For example, Dim a(2, 4) gives counts 3 and
    // 5, so 15 elements. An upper bound of -1 makes a dimension with no elements, and anything
    // lower raises 9.
    int32_t ub = toLong(evalValue(f, d.get()));
    if (ub < -1) throwError(9);
    bounds.push_back({0, ub + 1});
    total = checkedArraySize(total, static_cast<int64_t>(ub) + 1);
  }
  // The dimensions may have run code that changed the variables.
  p = variableRef(f, v.target.get(), true);
  if (!p) throwError(501);
  // Dim a() has no dimensions and must hold no elements, while the running product would otherwise
  // stay at 1.
  if (bounds.empty()) total = 0;
  // ReDim of an array declared with fixed sizes raises 10.
  if (redim && p->isArray() && p->arr().fixed) throwError(10);
  auto arr = std::make_shared<Array>();
  arr->bounds = bounds;
  // Only a Dim with sizes makes a fixed array. ReDim and Dim a() leave the array resizable.
  arr->fixed = !redim && !v.dims.empty();
  arr->data.resize(total);
  // Preserve needs the same number of dimensions, and all of them except the last must keep their
  // counts (9 otherwise). Since the last subscript varies fastest, each row of the last dimension
  // is contiguous. For old counts 2×3 and new counts 2×5, rows = 2 and keep = 3, so old[r*3+i]
  // goes to new[r*5+i]. A target that is not an array, or an empty array, just gets the fresh one.
  if (preserve && p->isArray() && !p->arr().bounds.empty()) {
    const Array& old = p->arr();
    if (old.bounds.size() != bounds.size()) throwError(9);
    size_t rows = 1;
    for (size_t d = 0; d + 1 < bounds.size(); ++d) {
      if (old.bounds[d].count != bounds[d].count) throwError(9);
      rows *= static_cast<size_t>(bounds[d].count);
    }
    size_t oldLast = static_cast<size_t>(old.bounds.back().count);
    size_t newLast = static_cast<size_t>(bounds.back().count);
    size_t keep = oldLast < newLast ? oldLast : newLast;
    for (size_t r = 0; r < rows; ++r)
      for (size_t i = 0; i < keep; ++i) arr->data[r * newLast + i] = old.data[r * oldLast + i];
  }
  *p = Variant::array(std::move(arr));
}

// From, To and Step are each evaluated once, before the first turn. A failing header under Resume
// Next runs the body once and then raises 92 for the missing loop.
Flow Engine::execFor(Frame& f, For* s) {
  auto* id = static_cast<Ident*>(s->var.get());
  Variant from, to, step;
  Variant* var;
  try {
    from = evalValue(f, s->from.get());
    to = evalValue(f, s->to.get());
    step = s->step ? evalValue(f, s->step.get()) : Variant::integer(1);
    // A Null bound or step raises 94.
    if (from.isNull() || to.isNull() || step.isNull()) throwError(94);
    // Bounds given as text are numbers.
    for (Variant* b : {&from, &to, &step})
      if (b->isString()) *b = Variant::dbl(toDouble(*b));
    var = variableRef(f, id, true);
    if (!var) throwError(501);
  } catch (RuntimeError& e) {
    if (!resumeIntoBody(*this, f, e, s)) throw;
    return endUnstartedLoop(*this, f, execBlock(f, s->body), s, 92);
  }
  // The fast path applies only when all three values are Integer or Long.
  bool ints = (from.type() == vtInteger || from.type() == vtLong) && (to.type() == vtInteger || to.type() == vtLong) &&
              (step.type() == vtInteger || step.type() == vtLong);
  if (ints) {
    // Whole-number loops, the common case, step without the general operators.
    int64_t st = step.type() == vtInteger ? step.i2() : step.i4();
    int64_t lim = to.type() == vtInteger ? to.i2() : to.i4();
    bool isLong = from.type() == vtLong || to.type() == vtLong || step.type() == vtLong;
    *var = from.type() == vtInteger && isLong ? Variant::lng(from.i2()) : from;
    for (;;) {
      // The counter is looked up again on each turn, because the body may have run code that
      // changed the variables.
      var = variableRef(f, id, true);
      int64_t cur;
      if (var->type() == vtInteger) cur = var->i2();
      else if (var->type() == vtLong) cur = var->i4();
      else cur = static_cast<int64_t>(toDouble(*var));
      // A step of zero or more runs while cur <= lim, and a negative step while cur >= lim. For
      // example, For i = 5 To 1 Step -2 visits 5, 3, 1 and stops at -1. A step of 0 loops until an
      // Exit.
      if (st >= 0 ? cur > lim : cur < lim) break;
      Flow fl = execBlock(f, s->body);
      if (fl == Flow::ExitFor) break;
      if (fl != Flow::Normal) return fl;
      loopTurn();
      var = variableRef(f, id, true);
      if (var->type() == vtInteger || var->type() == vtLong) {
        int64_t n = (var->type() == vtInteger ? var->i2() : var->i4()) + st;
        // The counter stays an Integer while it fits. For i = 32760 To 32767 moves to a Long 32768
        // after the last turn instead of overflowing. Only a result beyond the range of Long
        // raises 6.
        if (!isLong && n >= -32768 && n <= 32767) *var = Variant::integer(static_cast<int16_t>(n));
        else if (n >= INT32_MIN && n <= INT32_MAX) *var = Variant::lng(static_cast<int32_t>(n));
        else throwError(6);
      } else {
        *var = opAdd(*var, step);
      }
    }
    return Flow::Normal;
  }
  // General path: the comparison is done in doubles, while the counter steps through opAdd, so it
  // keeps the type that addition gives.
  double st = toDouble(step), lim = toDouble(to);
  *var = from;
  for (;;) {
    var = variableRef(f, id, true);
    double cur = toDouble(*var);
    if (st >= 0 ? cur > lim : cur < lim) break;
    Flow fl = execBlock(f, s->body);
    if (fl == Flow::ExitFor) break;
    if (fl != Flow::Normal) return fl;
    loopTurn();
    var = variableRef(f, id, true);
    *var = opAdd(*var, step);
  }
  return Flow::Normal;
}

// An array is walked by ArrayEnumerator and an object through its NewEnum. Nothing raises 91, and
// an object with no enumerator or any other value raises 451. A failing header under Resume Next
// runs the body once and then raises 451.
Flow Engine::execForEach(Frame& f, ForEach* s) {
  std::unique_ptr<Enumerator> en;
  Variant coll;
  try {
    coll = evalExpr(f, s->collection.get());
    if (coll.isArray()) {
      en = std::make_unique<ArrayEnumerator>(coll.arrPtr());
    } else if (coll.isObject()) {
      if (!coll.obj()) throwError(91);
      en = coll.obj()->NewEnum();
      if (!en) throwError(451);
    } else {
      throwError(451);
    }
  } catch (RuntimeError& e) {
    if (!resumeIntoBody(*this, f, e, s)) throw;
    return endUnstartedLoop(*this, f, execBlock(f, s->body), s, 451);
  }
  auto* id = static_cast<Ident*>(s->var.get());
  Variant item;
  while (en->Next(item)) {
    Variant* var = variableRef(f, id, true);
    if (!var) throwError(501);
    *var = std::move(item);
    // Leaves the moved-from value Empty before the enumerator's next Next.
    item.clear();
    Flow fl = execBlock(f, s->body);
    // Exit For ends only this loop, which then finishes normally.
    if (fl == Flow::ExitFor) return Flow::Normal;
    if (fl != Flow::Normal) return fl;
    loopTurn();
  }
  // A collection's enumerator leaves the variable Empty at the end.
  if (coll.isObject())
    if (Variant* var = variableRef(f, id, true)) var->clear();
  return Flow::Normal;
}

// s = s & x, the usual way of building a text in a loop, appends to the
// variable's text in place instead of copying it every time.
bool Engine::appendInPlace(Frame& f, Assign* a) {
  // The caller has already checked that the value is a Binary and the target an Ident, so these
  // casts hold. Only s = s & x, with the same name on both sides, is handled; s = t & x answers
  // false.
  auto* b = static_cast<Binary*>(a->value.get());
  if (b->op != Op::Concat || b->left->kind != EK::Ident) return false;
  auto* target = static_cast<Ident*>(a->target.get());
  if (target->name != static_cast<Ident*>(b->left.get())->name) return false;
  Symbol* s = resolveSymbol(f, target);
  // Only a variable, or a name with no symbol, is appended in place.
  if (s && s->kind != Symbol::Var) return false;
  Variant* var = variableRef(f, target, false);
  // Appending in place needs a text that no other value shares, since any holder of a shared text
  // would see the change.
  if (!var || !var->isUniqueString()) return false;
  // Hold the left value: the right side may run code that assigns the
  // variable, and the result must then still be built from the old text.
  Variant left = *var;
  Variant tmp;
  const Variant* r = &evalRef(f, b->right.get(), tmp);
  // An object on the right side contributes its default value.
  if (r->isObject()) {
    tmp = defaultValue(*r);
    r = &tmp;
  }
  var = variableRef(f, target, false);
  // Still the same text means the right side did not assign the variable. Dropping the held copy
  // may make the text unique again.
  if (var && var->isString() && &var->s() == &left.s()) {
    left.clear();
    if (var->isUniqueString()) {
      checkTextSize(var->s().size() + (r->isString() ? r->s().size() : 0));
      if (r->isString()) {
        var->appendUnique(r->s().data(), r->s().size());
      } else if (!r->isNull()) {
        const std::string piece = toString(*r);
        var->appendUnique(piece.data(), piece.size());
      }
      return true;
    }
    // Another value still shares the text, so the general path below builds a new one.
    left = *var;
  }
  // The result is always built from the old text, even if the right side changed the variable.
  // Returns true because the assignment is done either way.
  assign(f, target, opConcat(left, *r), false);
  return true;
}

Flow Engine::exec(Frame& f, Stmt* s) {
  switch (s->kind) {
    case SK::Call: {
      auto* c = static_cast<CallStmt*>(s);
      evalCall(f, static_cast<Call*>(c->call.get()), true);
      return Flow::Normal;
    }
    case SK::Assign: {
      auto* a = static_cast<Assign*>(s);
      // When appendInPlace answers false, the general path evaluates the value and assigns it.
      if (!a->isSet && a->value->kind == EK::Binary && a->target->kind == EK::Ident && appendInPlace(f, a))
        return Flow::Normal;
      assign(f, a->target.get(), evalExpr(f, a->value.get()), a->isSet);
      return Flow::Normal;
    }
    case SK::Dim:
      // A Dim of scalars does nothing at run time; only array declarations are executed.
      for (auto& v : static_cast<Dim*>(s)->vars)
        if (v.isArray) execDim(f, v, false, false);
      return Flow::Normal;
    case SK::ReDim: {
      auto* r = static_cast<ReDim*>(s);
      for (auto& v : r->vars) execDim(f, v, true, r->preserve);
      return Flow::Normal;
    }
    case SK::Erase: {
      Variant* p = variableRef(f, static_cast<Erase*>(s)->target.get(), false);
      if (!p || !p->isArray()) throwError(13);
      // Erase of a fixed array empties each element and keeps its size. A resizable array is
      // replaced by one with no dimensions.
      if (p->arr().fixed) {
        for (auto& v : p->mutableArr().data) v.clear();
      } else {
        auto arr = std::make_shared<Array>();
        *p = Variant::array(std::move(arr));
      }
      return Flow::Normal;
    }
    case SK::Const:
      // Outside a procedure this statement does nothing here.
      if (f.proc) {
        for (auto& [id, e] : static_cast<Const*>(s)->items) {
          Variant v = evalValue(f, e.get());
          auto it = f.proc->locals.find(id->name);
          // A constant the procedure declares goes into its own local slot each time the statement
          // runs.
          if (it != f.proc->locals.end()) {
            *f.slots[it->second] = std::move(v);
            continue;
          }
          // A Const in code a procedure Executes: a local of the run.
          Variant* slot = variableRef(f, id.get(), true);
          if (!slot) throwError(501, std::string(errorText(501)) + ": '" + id->text + "'");
          *slot = std::move(v);
        }
      }
      return Flow::Normal;
    case SK::If: {
      auto* i = static_cast<If*>(s);
      // The arms are tested in order, and the first one that is true runs its block. When none is
      // true, the Else block runs, which may be empty.
      for (auto& [cond, body] : i->arms) {
        bool taken;
        try {
          taken = evalCond(f, cond.get());
        } catch (RuntimeError& e) {
          // Under On Error Resume Next the statement after the failing
          // condition is the first of its branch, as the language does it.
          if (!f.resumeNext) throw;
          if (!e.line) {
            e.line = s->pos.line;
            e.column = s->pos.column;
          }
          setErr(e);
          taken = true;
        }
        if (taken) return execBlock(f, body);
      }
      return execBlock(f, i->elseBlock);
    }
    case SK::Select: {
      auto* sel = static_cast<Select*>(s);
      Variant subject;
      try {
        subject = evalValue(f, sel->subject.get());
      } catch (RuntimeError& e) {
        // The next statement is the one after End Select: no Case runs.
        if (!resumeIntoBody(*this, f, e, s)) throw;
        return Flow::Normal;
      }
      for (auto& [values, body] : sel->cases) {
        for (auto& ve : values) {
          bool taken;
          try {
            // A Case matches when compareValues answers 0. The values of a Case are tried left to
            // right, and the first match runs that Case's block.
            taken = compareValues(subject, evalValue(f, ve.get()), false, false, isLiteral(ve.get())) == 0;
          } catch (RuntimeError& e) {
            // A failing Case value: the next statement is the first of its Case.
            if (!resumeIntoBody(*this, f, e, s)) throw;
            taken = true;
          }
          if (taken) return execBlock(f, body);
        }
      }
      return execBlock(f, sel->elseBlock);
    }
    case SK::For: return execFor(f, static_cast<For*>(s));
    case SK::ForEach: return execForEach(f, static_cast<ForEach*>(s));
    case SK::Do: {
      auto* d = static_cast<Do*>(s);
      for (;;) {
        // For a top test, go = cond != isUntil. While c runs when c is true; Until c runs when c
        // is false.
        if (d->atTop && d->cond) {
          bool go;
          try {
            go = evalCond(f, d->cond.get()) != d->isUntil;
          } catch (RuntimeError& e) {
            // Under On Error Resume Next the body runs once, and the loop ends.
            if (!resumeIntoBody(*this, f, e, s)) throw;
            return loopBodyOnce(execBlock(f, d->body));
          }
          if (!go) break;
        }
        Flow fl = execBlock(f, d->body);
        if (fl == Flow::ExitDo) break;
        if (fl != Flow::Normal) return fl;
        // For a bottom test, Loop While c stops when c turns false and Loop Until c stops when c
        // turns true. An error here is not trapped by this statement.
        if (!d->atTop && evalCond(f, d->cond.get()) == d->isUntil) break;
        loopTurn();
      }
      return Flow::Normal;
    }
    case SK::While: {
      auto* w = static_cast<While*>(s);
      for (;;) {
        bool go;
        try {
          go = evalCond(f, w->cond.get());
        } catch (RuntimeError& e) {
          if (!resumeIntoBody(*this, f, e, s)) throw;
          return execBlock(f, w->body);
        }
        if (!go) break;
        Flow fl = execBlock(f, w->body);
        // While has no Exit of its own, so any flow other than Normal, Exit Do included, leaves it
        // and goes on to the enclosing statement.
        if (fl != Flow::Normal) return fl;
        loopTurn();
      }
      return Flow::Normal;
    }
    case SK::Exit:
      switch (static_cast<Exit*>(s)->what) {
        case ExitKind::For: return Flow::ExitFor;
        case ExitKind::Do: return Flow::ExitDo;
        // Exit Sub, Exit Function and Exit Property clear Err before leaving the procedure.
        default: clearErr(); return Flow::ExitProc;
      }
    case SK::OnError:
      // Switching the mode either way also clears Err.
      f.resumeNext = static_cast<OnError*>(s)->resumeNext;
      clearErr();
      return Flow::Normal;
    case SK::With: {
      auto* w = static_cast<With*>(s);
      Variant o;
      try {
        o = evalExpr(f, w->object.get());
        if (!o.isObject()) throwError(424);
      } catch (RuntimeError& e) {
        if (!resumeIntoBody(*this, f, e, s)) throw;
        o = Variant();  // the body's .member then fails as well
      }
      // The object stays on the stack while the body runs, for its .member references.
      f.withStack.push_back(std::move(o));
      struct Pop {
        std::vector<Variant>& st;
        size_t n;
        ~Pop() { st.resize(n); }
      } pop{f.withStack, f.withStack.size() - 1};
      return execBlock(f, w->body);
    }
    case SK::Randomize: {
      auto* r = static_cast<Randomize*>(s);
      if (r->seed) {
        randomize(toDouble(evalValue(f, r->seed.get())));
      } else {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // Milliseconds into the current day of the system clock, modulo 86400000. For example,
        // 43200250 gives a seed of 43200.25.
        const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 86400000);
        randomize(static_cast<float>(ms / 1000.0));  // as Timer reads
      }
      return Flow::Normal;
    }
    case SK::Nop: return Flow::Normal;
  }
  return Flow::Normal;
}

}  // namespace vbs
