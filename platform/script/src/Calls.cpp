// Calls: arguments by reference and by value, script procedures, members of
// script and host objects, built-ins, array indexing and New.
#include "Engine.h"

#include <cstring>

#include "Library.h"
#include "vbs/Ops.h"

namespace vbs {

using namespace ast;

namespace {

struct DepthGuard {
  int& d;
  explicit DepthGuard(int& depth) : d(depth) { ++d; }
  ~DepthGuard() { --d; }
};

// The conversion functions (CStr, CLng...) give a value and nothing else:
// as a statement they fail.
bool isConversion(const Builtin* b) {
  static const char* const names[] = {"cbool", "cbyte", "ccur", "cdate", "cdbl", "cint", "clng", "csng", "cstr"};
  for (const char* n : names)
    if (std::strcmp(b->name, n) == 0) return true;
  return false;
}

constexpr int32_t kBadParamCount = static_cast<int32_t>(0x8002000Eu);  // DISP_E_BADPARAMCOUNT

}  // namespace

// ---------------------------------------------------------------------- calls

Variant Engine::callProcedure(Procedure* p, ModuleImpl* m, ClassInstance* me, Variant* const* args, size_t argc) {
  if (argc != p->params.size()) throwError(450);
  beginCall();
  DepthGuard guard(depth_);
  const size_t n = static_cast<size_t>(p->slotCount);
  // Slot 0, the return value, is made in the caller's place; the others
  // (parameters, locals) mostly fit on the native stack.
  Variant result;
  LocalValues<8> store(n - 1);  // slots 1..n-1
  Variant* inlineSlots[8];
  std::vector<Variant*> heapSlots;
  Variant** slots = inlineSlots;
  if (n > 8) {
    heapSlots.resize(n);
    slots = heapSlots.data();
  }
  slots[0] = &result;
  for (size_t i = 1; i < n; ++i) slots[i] = &store[i - 1];
  for (size_t i = 0; i < argc; ++i) {
    if (p->params[i].byVal) store[i] = *args[i];
    else slots[i + 1] = args[i];
  }
  Frame f;
  f.module = m ? m : p->module;
  f.proc = p;
  f.me = me;
  f.slots = slots;
  f.explicitVars = p->optionExplicit;
  try {
    execBlock(f, p->body);
  } catch (...) {
    // A call that fails lets go of its value first, then of its locals.
    result.clear();
    throw;
  }
  return result;
}

void Engine::buildArgs(Frame& f, std::vector<ExprPtr>& args, ArgList& out, bool byRefAllowed) {
  const size_t n = args.size();
  out.values.resize(n);
  out.refs.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Expr* e = args[i].get();
    out.refs[i] = &out.values[i];
    if (!e) {
      out.values[i] = Variant::missing();
      continue;
    }
    if (byRefAllowed && e->kind == EK::Ident) {
      auto* id = static_cast<Ident*>(e);
      // A constant of the procedure goes as its value, like any other.
      if (Variant* v = variableRef(f, id, false);
          v && !(id->res.kind == Resolution::Local && f.proc && f.proc->consts.count(id->name))) {
        out.refs[i] = v;
        continue;
      }
    }
    if (byRefAllowed && e->kind == EK::Call && static_cast<Call*>(e)->callee->kind == EK::Ident) {
      // An element of an array variable: passed by reference too.
      auto* c = static_cast<Call*>(e);
      auto* id = static_cast<Ident*>(c->callee.get());
      resolveSymbol(f, id);
      const bool ownName = id->res.kind == Resolution::Local && id->res.slot == 0;
      Variant* v = ownName ? nullptr : variableRef(f, id, false);
      if (v && v->isArray() && !c->args.empty()) {
        ArgList::Element el{i, id, std::vector<Variant>(c->args.size())};
        for (size_t k = 0; k < c->args.size(); ++k) {
          if (!c->args[k]) throwError(9);
          el.index[k] = evalExpr(f, c->args[k].get());
        }
        v = variableRef(f, id, false);
        if (!v || !v->isArray()) throwError(13);
        out.values[i] = indexArray(*v, el.index.data(), static_cast<int>(el.index.size()));
        out.elements.push_back(std::move(el));
        continue;
      }
    }
    out.values[i] = evalExpr(f, e);
  }
}

void Engine::writeBack(Frame& f, ArgList& al) {
  for (auto& el : al.elements) {
    Variant* v = variableRef(f, el.array, false);
    if (!v || !v->isArray()) continue;
    try {
      *elementRef(*v, el.index.data(), static_cast<int>(el.index.size())) = std::move(al.values[el.arg]);
    } catch (RuntimeError&) {
      // The array lost that element during the call: nothing to store.
    }
  }
}

Variant Engine::callObject(Frame& f, Object* o, const std::string& name, std::vector<ExprPtr>* args, Member* site) {
  if (site && (!args || args->empty())) {
    // A property read written in the script (obj.Name): nothing to pass,
    // nothing to write back, and the caller holds o for the call.
    return invokeMember(o, *site, InvokeKind::MethodOrGet, nullptr, 0);
  }
  ObjectPtr keep(o);
  if (!args || args->empty()) return invokeMember(o, name, InvokeKind::MethodOrGet, nullptr, 0);
  ArgList al;
  const bool byRef = o->WritesArguments();
  if (args) buildArgs(f, *args, al, byRef);
  const size_t n = al.values.size();
  // Which arguments are the script's variables and array elements: the
  // object may take those by reference, the others are values.
  bool stackMarks[8] = {};
  std::unique_ptr<bool[]> heapMarks;
  bool* variables = stackMarks;
  if (n > 8) {
    heapMarks.reset(new bool[n]());
    variables = heapMarks.get();
  }
  for (const auto& el : al.elements) variables[el.arg] = true;
  for (size_t i = 0; i < n; ++i)
    if (al.refs[i] != &al.values[i]) {
      al.values[i] = *al.refs[i];
      variables[i] = true;
    }
  struct Marks {
    Object* o;
    bool set;
    ~Marks() {
      if (set) o->ArgumentsByReference(nullptr, 0);
    }
  } marks{o, byRef};
  if (byRef) o->ArgumentsByReference(variables, static_cast<int>(n));
  Variant r = site ? invokeMember(o, *site, InvokeKind::MethodOrGet, al.values.data(), static_cast<int>(n))
                   : invokeMember(o, name, InvokeKind::MethodOrGet, al.values.data(), static_cast<int>(n));
  if (byRef) {
    for (size_t i = 0; i < n; ++i)
      if (al.refs[i] != &al.values[i]) *al.refs[i] = std::move(al.values[i]);
    writeBack(f, al);
  }
  return r;
}

void Engine::checkVisible(Frame& f, ClassInstance* ci, const std::string& name) {
  if (f.me == ci) return;
  auto it = ci->cls_->members.find(name);
  bool visible = false;
  if (it != ci->cls_->members.end()) {
    const auto& ms = it->second;
    Procedure* p = ms.method ? ms.method : ms.get ? ms.get : ms.let ? ms.let : ms.set;
    visible = p && p->isPublic;
  } else {
    auto fi = ci->cls_->fieldIndex.find(name);
    visible = fi != ci->cls_->fieldIndex.end() && ci->cls_->fields[static_cast<size_t>(fi->second)].isPublic;
  }
  if (!visible) throwError(438);
}

// A member of a named object added with its members, used by name alone.
Variant Engine::callGlobalMember(Frame& f, Symbol* s, std::vector<ExprPtr>& args, InvokeKind kind, Variant* put) {
  Object* o = s->value.obj();
  if (!o) throwError(424);
  if (!put) return callObject(f, o, s->text, &args);
  ObjectPtr keep(o);
  ArgList al;
  buildArgs(f, args, al, false);
  al.values.push_back(std::move(*put));
  return invokeMember(o, s->text, kind, al.values.data(), static_cast<int>(al.values.size()));
}

Variant Engine::invokeDispId(Object* o, int32_t dispid, InvokeKind kind, Variant* args, int argc,
                             const std::string& name) {
  Variant result;
  ExcepInfo ex;
  const int32_t hr = o->Invoke(dispid, kind, args, argc, result, ex);
  if (hr < 0) result = invokeRetried(o, dispid, kind, args, argc, name, hr, ex);
  afterHostCall();
  return result;
}

// obj.Items(i) where the property Items takes no argument: the arguments
// go to the default member of the object the property answers (a
// collection's Item), as automation does for a property without
// parameters; a method is not called again.  Any other failure is raised.
[[gnu::noinline]] Variant Engine::invokeRetried(Object* o, int32_t dispid, InvokeKind kind, Variant* args, int argc,
                                                const std::string& name, int32_t hr, const ExcepInfo& ex) {
  if (hr == kBadParamCount && argc > 0 && kind == InvokeKind::MethodOrGet && o->IsProperty(dispid)) {
    Variant holder;
    ExcepInfo none;
    if (o->Invoke(dispid, InvokeKind::PropGet, nullptr, 0, holder, none) >= 0 && holder.isObject() && holder.obj())
      return invokeDispId(holder.obj(), kDispIdValue, kind, args, argc, name);
  }
  invokeFailed(hr, ex);
}

void Engine::invokeFailed(int32_t hr, const ExcepInfo& ex) {
  // A host's member that called a script back may have failed because the
  // call is stopping: the stop, not a failure On Error could trap.
  afterHostCall();
  RuntimeError e;
  e.number = hresultToNumber(hr);
  e.source = ex.source;
  if (!ex.description.empty()) e.description = ex.description;
  else if (e.number > 0 && e.number < 65536) e.description = errorText(e.number);
  e.helpFile = ex.helpFile;
  e.helpContext = ex.helpContext;
  throw e;
}

Variant Engine::invokeMember(Object* o, const std::string& name, InvokeKind kind, Variant* args, int argc) {
  int32_t id = o->GetDispId(name);
  if (id == kDispIdUnknown) throwError(438);
  return invokeDispId(o, id, kind, args, argc, name);
}

// invokeMember's way when the call failed: an unknown name is error 438;
// obj.Items(i) where Items takes no argument goes to the default member of
// what Items answers, as invokeRetried does (the property's id found for
// this object again, whatever the site kept meanwhile).
[[gnu::noinline]] void Engine::invokeAtFailed(Object* o, Member& site, InvokeKind kind, Variant* args, int argc,
                                              int32_t hr, const ExcepInfo* texts, Variant& result) {
  if (hr == kUnknownName && site.site.id == kDispIdUnknown) throwError(438);
  const ExcepInfo ex = texts ? *texts : ExcepInfo();
  if (hr == kBadParamCount && argc > 0 && kind == InvokeKind::MethodOrGet && o->IsProperty(site.site.id)) {
    Variant holder;
    std::unique_ptr<ExcepInfo> none;
    if (o->InvokeAt(site.site, site.text, InvokeKind::PropGet, nullptr, 0, holder, none) >= 0 && holder.isObject() &&
        holder.obj()) {
      result = invokeDispId(holder.obj(), kDispIdValue, kind, args, argc, site.text);
      return;
    }
  }
  invokeFailed(hr, ex);
}

// The value of an object used where a value is wanted: its default member,
// followed through objects that answer another object (a collection item
// whose default is its Value).
Variant Engine::defaultValue(const Variant& v) {
  if (!v.isObject()) return v;
  Variant cur = v;
  for (int hop = 0; hop < 8 && cur.isObject(); ++hop) {
    if (!cur.obj()) throwError(91);
    Variant next = invokeDispId(cur.obj(), kDispIdValue, InvokeKind::MethodOrGet, nullptr, 0, std::string());
    cur = std::move(next);
  }
  if (cur.isObject()) throwError(438);
  return cur;
}

Variant Engine::indexArray(const Variant& arr, Variant* idx, int n) {
  const Array& a = arr.arr();
  if (static_cast<size_t>(n) != a.bounds.size()) throwError(9);
  size_t off = 0;
  for (int d = 0; d < n; ++d) {
    const Array::Bound& b = a.bounds[static_cast<size_t>(d)];
    int64_t i = static_cast<int64_t>(toLong(idx[d].isObject() ? defaultValue(idx[d]) : idx[d])) - b.lower;
    if (i < 0 || i >= b.count) throwError(9);
    off = off * static_cast<size_t>(b.count) + static_cast<size_t>(i);
  }
  return a.data[off];
}

Variant* Engine::elementRef(Variant& arr, Variant* idx, int n) {
  if (static_cast<size_t>(n) != arr.arr().bounds.size()) throwError(9);
  Array& a = arr.mutableArr();
  size_t off = 0;
  for (int d = 0; d < n; ++d) {
    const Array::Bound& b = a.bounds[static_cast<size_t>(d)];
    int64_t i = static_cast<int64_t>(toLong(idx[d].isObject() ? defaultValue(idx[d]) : idx[d])) - b.lower;
    if (i < 0 || i >= b.count) throwError(9);
    off = off * static_cast<size_t>(b.count) + static_cast<size_t>(i);
  }
  return &a.data[off];
}

// The object a member access applies to: base, or the innermost With.
Variant Engine::objectOf(Frame& f, Expr* base) {
  if (base && base->kind == EK::Ident && static_cast<Ident*>(base)->res.kind == Resolution::Local) {
    // A local resolved before (the usual obj.Name): read where it is.
    const Variant& local = *f.slots[static_cast<Ident*>(base)->res.slot];
    if (!local.isObject() || !local.obj()) throwError(424);
    return local;
  }
  Variant v;
  if (!base) {
    if (f.withStack.empty()) throwError(505);
    v = f.withStack.back();
  } else {
    v = evalExpr(f, base);
  }
  if (!v.isObject() || !v.obj()) throwError(424);
  return v;
}

Variant Engine::evalMember(Frame& f, Member* m, std::vector<ExprPtr>* args) {
  if (!args || args->empty()) {
    // A property read of a host object in a local (src.Name): held for
    // the call, nothing to pass, nothing to write back.
    if (Object* local = localObjectOf(f, m->base.get()); local && !local->AsClassInstance()) {
      HeldObject keep(local);
      return invokeMember(local, *m, InvokeKind::MethodOrGet, nullptr, 0);
    }
  }
  Variant o = objectOf(f, m->base.get());
  if (auto* ci = o.obj()->AsClassInstance()) return evalScriptObjectMember(f, ci, m, args);
  // A property read (obj.Name): nothing to pass, nothing to write back,
  // and o holds the object for the call.
  if (!args || args->empty()) return invokeMember(o.obj(), *m, InvokeKind::MethodOrGet, nullptr, 0);
  return callObject(f, o.obj(), m->text, args, m);
}

// Script objects take arguments by reference like any script call (out of
// line: evalMember keeps a small frame for host objects).
[[gnu::noinline]] Variant Engine::evalScriptObjectMember(Frame& f, ClassInstance* ci, Member* m,
                                                         std::vector<ExprPtr>* args) {
  ArgList al;
  if (args) buildArgs(f, *args, al, true);
  checkVisible(f, ci, m->name);
  Variant r = ci->callMember(m->name, InvokeKind::MethodOrGet, al.refs);
  writeBack(f, al);
  return r;
}

Variant Engine::evalIdentCall(Frame& f, Ident* id, std::vector<ExprPtr>& args, bool asStatement, bool parens) {
  // A built-in function resolved before (IsNull(x), Trim(x)): called straight.
  if (const Builtin* b = resolvedBuiltin(id)) return callBuiltin(f, b, args, asStatement);
  return evalIdentCallOther(f, id, args, asStatement, parens);
}

Variant Engine::callBuiltin(Frame& f, const Builtin* b, std::vector<ExprPtr>& args, bool asStatement) {
  const int argc = static_cast<int>(args.size());
  if (argc < b->minArgs || argc > b->maxArgs) throwError(450);
  if (argc == 1 && args[0] && !asStatement) {
    // The usual one argument (Trim(x), IsNull(x)), evaluated in place.
    Variant v = evalExpr(f, args[0].get());
    return b->fn(*this, &v, 1);
  }
  // Most calls have few arguments: keep them on the native stack.
  LocalValues<8> held(static_cast<size_t>(argc));
  Variant* vals = held.data();
  for (int i = 0; i < argc; ++i) vals[i] = args[static_cast<size_t>(i)] ? evalExpr(f, args[static_cast<size_t>(i)].get()) : Variant::missing();
  Variant r = b->fn(*this, vals, argc);
  // A conversion as a statement is refused once it is made (its own
  // failure comes first).
  if (asStatement && isConversion(b)) throwError(458);
  return r;
}

[[gnu::noinline]] Variant Engine::evalIdentCallOther(Frame& f, Ident* id, std::vector<ExprPtr>& args, bool asStatement,
                                                     bool parens) {
  Symbol* s = resolveSymbol(f, id);
  Variant* var = nullptr;
  switch (id->res.kind) {
    case Resolution::Local:
      // Inside a Function, Name(...) calls the function again.
      if (id->res.slot == 0 && (parens || asStatement)) {
        if (f.me) {
          ArgList al;
          buildArgs(f, args, al, true);
          Variant r = f.me->callMember(id->name, InvokeKind::MethodOrGet, al.refs);
          writeBack(f, al);
          return r;
        }
        s = lookupGlobal(f.module, id->name);
        if (s && s->kind == Symbol::Proc) {
          ArgList al;
          buildArgs(f, args, al, true);
          Variant r = callProcedure(s->proc, nullptr, nullptr, al.refs);
          writeBack(f, al);
          return r;
        }
      }
      var = f.slots[id->res.slot];
      break;
    case Resolution::MeField: var = &f.me->fields[static_cast<size_t>(id->res.slot)]; break;
    case Resolution::MeMember: {
      ArgList al;
      buildArgs(f, args, al, true);
      Variant r = f.me->callMember(id->name, InvokeKind::MethodOrGet, al.refs);
      writeBack(f, al);
      return r;
    }
    default: break;
  }
  if (!var && s) {
    switch (s->kind) {
      case Symbol::Var: var = &s->value; break;
      case Symbol::Proc: {
        ArgList al;
        buildArgs(f, args, al, true);
        Variant r = callProcedure(s->proc, nullptr, nullptr, al.refs);
        writeBack(f, al);
        return r;
      }
      case Symbol::BuiltinFn: return callBuiltin(f, s->builtin, args, asStatement);
      case Symbol::GlobalMember: return callGlobalMember(f, s, args, InvokeKind::MethodOrGet, nullptr);
      case Symbol::NamedItem:
      case Symbol::Const:
      case Symbol::BuiltinConst: var = &s->value; break;
      case Symbol::ErrObject: {
        if (args.empty()) return Variant::object(err_);
        Variant e = Variant::object(err_);
        ArgList al;
        buildArgs(f, args, al, false);
        return invokeDispId(err_.get(), 0, InvokeKind::MethodOrGet, al.values.data(), static_cast<int>(al.values.size()), "");
      }
      case Symbol::Class: throwError(13, std::string(errorText(13)) + ": '" + id->text + "'");
      case Symbol::DynamicFn: return callDynamic(f, s->dynamicFn, args);
    }
  }
  if (!var) {
    var = variableRef(f, id, false);
    if (!var) {
      if (args.empty() && !asStatement) return Variant();
      throwError(13, std::string(errorText(13)) + ": '" + id->text + "'");
    }
  }
  if (var->isArray()) {
    if (args.empty()) return *var;
    Variant idx[8];
    std::vector<Variant> big;
    Variant* ip = idx;
    if (args.size() > 8) {
      big.resize(args.size());
      ip = big.data();
    }
    for (size_t i = 0; i < args.size(); ++i) {
      if (!args[i]) throwError(9);
      ip[i] = evalExpr(f, args[i].get());
    }
    return indexArray(*var, ip, static_cast<int>(args.size()));
  }
  if (var->isObject()) {
    if (args.empty() && !asStatement) return *var;
    if (!var->obj()) throwError(91);
    Variant keep = *var;
    ArgList al;
    buildArgs(f, args, al, false);
    return invokeDispId(keep.obj(), kDispIdValue, InvokeKind::MethodOrGet, al.values.data(),
                        static_cast<int>(al.values.size()), id->text);
  }
  if (args.empty() && !asStatement) return *var;
  throwError(13, std::string(errorText(13)) + ": '" + id->text + "'");
}

Variant Engine::evalCall(Frame& f, Call* c, bool asStatement) {
  Expr* callee = c->callee.get();
  if (callee->kind == EK::Ident) {
    // A built-in function resolved before (IsNull(x), Trim(x)): called straight.
    if (const Builtin* b = resolvedBuiltin(static_cast<Ident*>(callee))) return callBuiltin(f, b, c->args, asStatement);
    return evalIdentCallOther(f, static_cast<Ident*>(callee), c->args, asStatement, true);
  }
  if (callee->kind == EK::Member) return evalMember(f, static_cast<Member*>(callee), &c->args);
  Variant v = evalExpr(f, callee);
  if (v.isArray()) {
    std::vector<Variant> idx(c->args.size());
    for (size_t i = 0; i < idx.size(); ++i) {
      if (!c->args[i]) throwError(9);
      idx[i] = evalExpr(f, c->args[i].get());
    }
    return indexArray(v, idx.data(), static_cast<int>(idx.size()));
  }
  if (v.isObject()) {
    if (!v.obj()) throwError(91);
    ArgList al;
    buildArgs(f, c->args, al, false);
    return invokeDispId(v.obj(), kDispIdValue, InvokeKind::MethodOrGet, al.values.data(),
                        static_cast<int>(al.values.size()), "");
  }
  if (c->args.empty()) return v;
  throwError(13);
}

Variant Engine::evalNew(Frame& f, New* n) {
  // The built-in RegExp class stays itself whatever a script defines.
  if (n->name == "regexp") return Variant::object(createRegExp());
  Symbol* s = lookupGlobal(f.module, n->name);
  if (!s || s->kind != Symbol::Class) throwError(506, "Class not defined: '" + n->text + "'");
  ClassDef* c = s->cls;
  std::shared_ptr<ModuleImpl> mod;
  std::shared_ptr<Program> prog;
  for (auto& m : modules)
    if (m.get() == c->module) {
      mod = m;
      for (auto& p : m->programs)
        for (auto& pc : p->classes)
          if (pc.get() == c) prog = p;
    }
  auto* inst = new ClassInstance(this, c, mod, prog);
  ObjectPtr keep(inst);
  for (size_t i = 0; i < c->fields.size(); ++i) {
    auto& fd = c->fields[i];
    if (!fd.isArray) continue;
    auto arr = std::make_shared<Array>();
    size_t total = 1;
    for (auto& d : fd.dims) {
      int32_t ub = toLong(evalValue(f, d.get()));
      if (ub < -1) throwError(9);
      arr->bounds.push_back({0, ub + 1});
      total = checkedArraySize(total, ub + 1);
    }
    arr->fixed = !fd.dims.empty();
    arr->data.resize(arr->bounds.empty() ? 0 : total);
    inst->fields[i] = Variant::array(std::move(arr));
  }
  if (c->initialize) {
    // An object whose Class_Initialize failed was never made: New fails,
    // and there is nothing for Class_Terminate to end.
    inst->terminates_ = false;
    std::vector<Variant*> none;
    callProcedure(c->initialize, c->module, inst, none);
    inst->terminates_ = true;
  }
  return Variant::object(keep);
}

}  // namespace vbs
