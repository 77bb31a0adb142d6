// Name lookup and the evaluation of expressions.
#include "Engine.h"

#include "vbs/Ops.h"

namespace vbs {

using namespace ast;

// ---------------------------------------------------------------------- names

Symbol* Engine::lookupGlobal(ModuleImpl* m, const std::string& name) {
  auto it = m->names.find(name);
  if (it != m->names.end()) return it->second.get();
  ModuleImpl* g = globalModule();
  if (m != g) {
    it = g->names.find(name);
    if (it != g->names.end()) return it->second.get();
  }
  auto ni = namedItems.find(name);
  if (ni != namedItems.end()) return ni->second.get();
  // Built-ins get a symbol of their own on first use.
  auto bi = builtinSyms_.find(name);
  if (bi != builtinSyms_.end()) return bi->second.get();
  std::unique_ptr<Symbol> s;
  if (name == "err") {
    s = std::make_unique<Symbol>();
    s->kind = Symbol::ErrObject;
  } else if (int dyn = findDynamicFn(name)) {
    s = std::make_unique<Symbol>();
    s->kind = Symbol::DynamicFn;
    s->dynamicFn = dyn;
  } else if (const Builtin* b = findBuiltin(name)) {
    s = std::make_unique<Symbol>();
    s->kind = Symbol::BuiltinFn;
    s->builtin = b;
  } else if (const Variant* c = findBuiltinConstant(name)) {
    s = std::make_unique<Symbol>();
    s->kind = Symbol::BuiltinConst;
    s->value = *c;
  } else {
    return lookupGlobalMember(name);
  }
  Symbol* raw = s.get();
  builtinSyms_.emplace(name, std::move(s));
  return raw;
}

// A member of the named objects added with their members, the first that
// has it.
Symbol* Engine::lookupGlobalMember(const std::string& name) {
  if (globalMemberObjects.empty()) return nullptr;
  auto it = globalMemberSyms_.find(name);
  if (it != globalMemberSyms_.end()) return it->second.get();
  for (auto& o : globalMemberObjects) {
    if (o->GetDispId(name) == kDispIdUnknown) continue;
    auto s = std::make_unique<Symbol>();
    s->kind = Symbol::GlobalMember;
    s->text = name;
    s->value = Variant::object(o);
    Symbol* raw = s.get();
    globalMemberSyms_.emplace(name, std::move(s));
    return raw;
  }
  return nullptr;
}

// Resolves an identifier in the frame; the result is cached in the node.
Symbol* Engine::resolveSymbol(Frame& f, Ident* id) {
  Resolution& r = id->res;
  switch (r.kind) {
    case Resolution::Local:
    case Resolution::MeField:
    case Resolution::MeMember: return nullptr;
    case Resolution::Global:
      if (r.generation == generation_) return r.sym;
      break;
    default: break;
  }
  return resolveSymbolAfresh(f, id);
}

[[gnu::noinline]] Symbol* Engine::resolveSymbolAfresh(Frame& f, Ident* id) {
  Resolution& r = id->res;
  if (f.proc) {
    auto it = f.proc->locals.find(id->name);
    if (it != f.proc->locals.end()) {
      r.kind = Resolution::Local;
      r.slot = it->second;
      return nullptr;
    }
  }
  if (f.me) {
    ClassDef* c = f.me->cls_;
    auto fi = c->fieldIndex.find(id->name);
    if (fi != c->fieldIndex.end()) {
      r.kind = Resolution::MeField;
      r.slot = fi->second;
      return nullptr;
    }
    if (c->members.count(id->name)) {
      r.kind = Resolution::MeMember;
      return nullptr;
    }
  }
  Symbol* s = lookupGlobal(f.module, id->name);
  if (s) {
    r.kind = Resolution::Global;
    r.generation = generation_;
    r.sym = s;
  } else {
    r.kind = Resolution::Unresolved;
  }
  return s;
}

// The storage of a variable named by id, or null when the name is no
// variable (a procedure, constant, built-in).  With create, an unknown name
// becomes a variable (local in a procedure, else of the module), unless
// Option Explicit is in force (error 500).
Variant* Engine::variableRef(Frame& f, Ident* id, bool create) {
  // A local resolved before (the usual case) needs no more.
  if (id->res.kind == Resolution::Local) return f.slots[id->res.slot];
  return variableRefAfresh(f, id, create);
}

[[gnu::noinline]] Variant* Engine::variableRefAfresh(Frame& f, Ident* id, bool create) {
  Symbol* s = resolveSymbol(f, id);
  switch (id->res.kind) {
    case Resolution::Local: return f.slots[id->res.slot];
    case Resolution::MeField: return &f.me->fields[static_cast<size_t>(id->res.slot)];
    case Resolution::MeMember: return nullptr;
    default: break;
  }
  if (s) return s->kind == Symbol::Var ? &s->value : nullptr;
  if (f.implicitLocals) {
    auto it = f.implicitLocals->find(id->name);
    if (it != f.implicitLocals->end()) return &it->second;
  }
  if (f.explicitVars) throwError(500);
  if (!create) return nullptr;
  if (f.proc) {
    if (!f.implicitLocals) f.implicitLocals = std::make_unique<std::unordered_map<std::string, Variant>>();
    return &(*f.implicitLocals)[id->name];
  }
  auto sym = std::make_unique<Symbol>();
  sym->kind = Symbol::Var;
  sym->text = id->text;
  Symbol* raw = sym.get();
  f.module->names.emplace(id->name, std::move(sym));
  ++generation_;
  return &raw->value;
}

// ---------------------------------------------------------------------- expressions

const Variant& Engine::evalRef(Frame& f, Expr* e, Variant& tmp) {
  if (const Variant* v = storedValue(f, e)) return *v;
  tmp = evalExpr(f, e);
  return tmp;
}

// storedValue's names other than a local resolved before.
[[gnu::noinline]] const Variant* Engine::storedName(Frame& f, Ident* id) {
  Symbol* s = resolveSymbol(f, id);
  switch (id->res.kind) {
    case Resolution::Local:
      if (id->res.slot != 0 || !f.proc) return f.slots[id->res.slot];
      break;
    case Resolution::MeField: return &f.me->fields[static_cast<size_t>(id->res.slot)];
    default:
      if (s && (s->kind == Symbol::Var || s->kind == Symbol::Const || s->kind == Symbol::BuiltinConst)) return &s->value;
      break;
  }
  return nullptr;
}

Variant Engine::evalValue(Frame& f, Expr* e) {
  Variant v = evalExpr(f, e);
  if (v.isObject()) return defaultValue(v);
  return v;
}

bool Engine::evalCond(Frame& f, Expr* e) {
  // A value to evaluate is made in place.
  const Variant* stored = storedValue(f, e);
  const Variant tmp = stored ? Variant() : evalExpr(f, e);
  const Variant& v = stored ? *stored : tmp;
  switch (v.type()) {
    case vtBoolean: return v.i2() != 0;
    case vtNull: return false;
    case vtObject: return toBool(defaultValue(v));
    default: return toBool(v);
  }
}

Variant Engine::evalExpr(Frame& f, Expr* e) {
  switch (e->kind) {
    case EK::Literal: return static_cast<Literal*>(e)->value;
    case EK::Ident: {
      auto* id = static_cast<Ident*>(e);
      // A local resolved before (the usual case) needs no look-up.
      if (id->res.kind == Resolution::Local) return *f.slots[id->res.slot];
      return evalIdentOther(f, id);
    }
    case EK::Member: return evalMember(f, static_cast<Member*>(e), nullptr);
    case EK::Call: {
      auto* c = static_cast<Call*>(e);
      // A built-in function resolved before (Trim(x)): called straight.
      if (c->callee->kind == EK::Ident)
        if (const Builtin* b = resolvedBuiltin(static_cast<Ident*>(c->callee.get())))
          return callBuiltin(f, b, c->args, false);
      return evalCall(f, c, false);
    }
    case EK::Unary: return evalUnary(f, static_cast<Unary*>(e));
    case EK::Binary: return evalBinary(f, static_cast<Binary*>(e));
    case EK::New: return evalNew(f, static_cast<New*>(e));
    case EK::Me:
      if (!f.me) throwError(424);
      return Variant::object(ObjectPtr(f.me));
    case EK::Paren: return evalExpr(f, static_cast<Paren*>(e)->inner.get());
    case EK::Nothing: return Variant::nothing();
  }
  throwError(51);
}

[[gnu::noinline]] Variant Engine::evalIdentOther(Frame& f, Ident* id) {
  Symbol* s = resolveSymbol(f, id);
  switch (id->res.kind) {
    case Resolution::Local: return *f.slots[id->res.slot];
    case Resolution::MeField: return f.me->fields[static_cast<size_t>(id->res.slot)];
    case Resolution::MeMember: {
      std::vector<Variant*> none;
      return f.me->callMember(id->name, InvokeKind::MethodOrGet, none);
    }
    default: break;
  }
  if (s) {
    switch (s->kind) {
      case Symbol::Var:
      case Symbol::Const:
      case Symbol::NamedItem:
      case Symbol::BuiltinConst: return s->value;
      case Symbol::ErrObject: return Variant::object(err_);
      default: {
        std::vector<ExprPtr> none;
        return evalIdentCall(f, id, none, true, false);
      }
    }
  }
  Variant* v = variableRef(f, id, false);
  return v ? *v : Variant();
}

[[gnu::noinline]] Variant Engine::evalUnary(Frame& f, Unary* u) {
  Variant v = evalValue(f, u->operand.get());
  return u->op == Op::Neg ? opNeg(v) : opNot(v);
}

Variant Engine::evalBinary(Frame& f, Binary* b) {
  // Each side is read where it is kept, or evaluated in place.
  const Variant* a = storedValue(f, b->left.get());
  Variant lt = a ? Variant() : evalExpr(f, b->left.get());
  if (!a) a = &lt;
  if (b->op == Op::Is) {
    Variant la = *a;
    Variant rt;
    const Variant& r = evalRef(f, b->right.get(), rt);
    if (!la.isObject() || !r.isObject()) throwError(424);
    const void* x = la.obj() ? la.obj()->Identity() : nullptr;
    const void* y = r.obj() ? r.obj()->Identity() : nullptr;
    return Variant::boolean(x == y);
  }
  if (a->isObject()) {
    lt = defaultValue(*a);
    a = &lt;
  } else if (a != &lt && b->right->kind != EK::Literal && b->right->kind != EK::Ident) {
    // The right side may run code that changes the variable: read it now.
    lt = *a;
    a = &lt;
  }
  const Variant* c = storedValue(f, b->right.get());
  Variant rt = c ? Variant() : evalExpr(f, b->right.get());
  if (!c) c = &rt;
  if (c->isObject()) {
    rt = defaultValue(*c);
    c = &rt;
  }
  if (b->op == Op::Concat && a == &lt && c->isString()) {
    // The left side is a text of this expression's own (a & b & c, Trim(x)
    // & " "): the right side is appended to it in place.
    if (lt.isUniqueString()) {
      checkTextSize(lt.s().size() + c->s().size());
      lt.appendUnique(c->s().data(), c->s().size());
      return lt;
    }
  }
  switch (b->op) {
    case Op::Add: return opAdd(*a, *c);
    case Op::Sub: return opSub(*a, *c);
    case Op::Mul: return opMul(*a, *c);
    case Op::Div: return opDiv(*a, *c);
    case Op::IntDiv: return opIntDiv(*a, *c);
    case Op::Mod: return opMod(*a, *c);
    case Op::Pow: return opPow(*a, *c);
    case Op::Concat: return opConcat(*a, *c);
    case Op::And: return opAnd(*a, *c);
    case Op::Or: return opOr(*a, *c);
    case Op::Xor: return opXor(*a, *c);
    case Op::Eqv: return opEqv(*a, *c);
    case Op::Imp: return opImp(*a, *c);
    default: break;
  }
  int r = compareValues(*a, *c, false, isLiteral(b->left.get()), isLiteral(b->right.get()));
  if (r == 2) return Variant::null();
  switch (b->op) {
    case Op::Eq: return Variant::boolean(r == 0);
    case Op::Ne: return Variant::boolean(r != 0);
    case Op::Lt: return Variant::boolean(r < 0);
    case Op::Gt: return Variant::boolean(r > 0);
    case Op::Le: return Variant::boolean(r <= 0);
    case Op::Ge: return Variant::boolean(r >= 0);
    default: throwError(51);
  }
}

}  // namespace vbs
