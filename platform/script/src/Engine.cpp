// The tree-walking evaluator: name lookup, expressions, statements, calls.
#include "Engine.h"

#include <pthread.h>

#include <cctype>
#include <cstring>

#include "Library.h"
#include "Parser.h"
#include "vbs/Ops.h"

namespace vbs {

using namespace ast;

namespace {

// How deep script calls may nest, and how much native stack they may use,
// before error 28 ends the run.
constexpr int kMaxDepth = 3000;
constexpr std::ptrdiff_t kMaxStackBytes = 4 * 1024 * 1024;

// Sources the control reports for the language's own errors.
constexpr const char* kRuntimeSource = "VBScript runtime error";
constexpr const char* kCompileSource = "VBScript compilation error";

thread_local char* tStackBase = nullptr;
thread_local std::ptrdiff_t tStackLimit = kMaxStackBytes;
thread_local uintptr_t tStackLow = 0;  // lowest address of this thread's stack

struct DepthGuard {
  int& d;
  explicit DepthGuard(int& depth) : d(depth) { ++d; }
  ~DepthGuard() { --d; }
};

// Sets the stack base at the outermost entry into the engine.
struct StackBase {
  bool owner = false;
  StackBase() {
    if (!tStackBase) {
      char marker;
      tStackBase = &marker;
      owner = true;
      // Leave room below the deepest script call for the host's own code,
      // on threads whose stacks are smaller than the usual 8 MB too.  The
      // stack's extent is read once per thread (it is slow to ask).
      if (!tStackLow) {
        const uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
        tStackLow = here > static_cast<uintptr_t>(kMaxStackBytes) ? here - kMaxStackBytes : 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          void* addr = nullptr;
          size_t size = 0;
          if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) tStackLow = reinterpret_cast<uintptr_t>(addr);
          pthread_attr_destroy(&attr);
        }
      }
      std::ptrdiff_t avail = static_cast<std::ptrdiff_t>(reinterpret_cast<uintptr_t>(&marker) - tStackLow) - 256 * 1024;
      tStackLimit = avail < kMaxStackBytes ? (avail > 0 ? avail : 0) : kMaxStackBytes;
    }
  }
  ~StackBase() {
    if (owner) tStackBase = nullptr;
  }
};

// The Err object of a control.
class ErrObject : public Object {
 public:
  int32_t number = 0;
  std::string description, source, helpFile;
  int32_t helpContext = 0;

  std::string TypeName() const override { return "ErrObject"; }
  int32_t GetDispId(const std::string& name) override {
    static const char* const names[] = {"number", "description", "source", "helpfile", "helpcontext", "raise", "clear"};
    std::string l = name;
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 7; ++i)
      if (l == names[i]) return i == 0 ? kDispIdValue : i;
    return kDispIdUnknown;
  }
  int32_t Invoke(int32_t id, InvokeKind kind, Variant* args, int argc, Variant& result, ExcepInfo&) override {
    bool put = kind == InvokeKind::PropPut;
    if (put && argc != 1) throwError(450);
    switch (id) {
      case 0:
        if (put) number = toLong(args[0]);
        else result = Variant::lng(number);
        return 0;
      case 1:
        if (put) description = toString(args[0]);
        else result = Variant::str(description);
        return 0;
      case 2:
        if (put) source = toString(args[0]);
        else result = Variant::str(source);
        return 0;
      case 3:
        if (put) helpFile = toString(args[0]);
        else result = Variant::str(helpFile);
        return 0;
      case 4:
        if (put) helpContext = toLong(args[0]);
        else result = Variant::lng(helpContext);
        return 0;
      case 5: {
        if (argc < 1 || argc > 5) throwError(450);
        int32_t n = toLong(args[0]);
        if (n == 0 || n > 65535) throwError(5);
        // The HRESULTs of the standard errors raise the language's own numbers.
        if (n < 0) n = hresultToNumber(n);
        auto given = [&](int i) { return argc > i && !args[i].isMissing(); };
        // Fields left out keep those of an error not yet cleared.
        const bool keep = number != 0;
        RuntimeError e;
        e.number = n;
        e.source = given(1) ? toString(args[1]) : keep ? source : std::string();
        e.description = given(2) ? toString(args[2]) : keep ? description : std::string(errorText(n));
        e.helpFile = given(3) ? toString(args[3]) : keep ? helpFile : std::string();
        e.helpContext = given(4) ? toLong(args[4]) : keep ? helpContext : 0;
        throw e;
      }
      case 6:
        clear();
        return 0;
      default: throwError(438);
    }
  }
  void clear() {
    number = 0;
    description.clear();
    source.clear();
    helpFile.clear();
    helpContext = 0;
  }
};


}  // namespace

ObjectPtr createErrObject(Engine*) { return ObjectPtr(new ErrObject()); }

// ====================================================================== Engine

Engine::Engine() : err_(createErrObject(this)) { addModule("Global"); }

Engine::~Engine() {
  // Script objects still held by module variables end with the control:
  // their Class_Terminate runs now, while the named objects it may use are
  // still there, bounded by the control's time-out.
  StackBase sb;
  if (timeoutMs > 0) {
    hasDeadline_ = true;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  for (auto& m : modules)
    for (auto& entry : m->names)
      if (entry.second->kind == Symbol::Var) entry.second->value.clear();
  *alive = false;
  modules.clear();
  namedItems.clear();
}

ModuleImpl* Engine::addModule(const std::string& name) {
  auto m = std::make_shared<ModuleImpl>();
  m->name = name;
  modules.push_back(m);
  ++generation_;
  return m.get();
}

Module& Engine::facade(ModuleImpl* m) {
  if (!m->facade) m->facade.reset(new Module(this, m));
  return *m->facade;
}

void Engine::reset() {
  // Objects the scripts still hold may outlive their modules' code; they
  // keep their own reference to it.
  std::vector<std::shared_ptr<ModuleImpl>> old;
  old.swap(modules);
  namedItems.clear();
  globalMemberObjects.clear();
  globalMemberSyms_.clear();
  addModule("Global");
  for (auto& m : old) m->names.clear();
  old.clear();
  static_cast<ErrObject*>(err_.get())->clear();
  ++generation_;
}

void Engine::setErr(const RuntimeError& e) {
  auto* eo = static_cast<ErrObject*>(err_.get());
  eo->number = e.number;
  eo->description = e.description;
  eo->source = e.source.empty() ? "Microsoft VBScript runtime error" : e.source;
  eo->helpFile = e.helpFile;
  eo->helpContext = e.helpContext;
}

void Engine::clearErr() { static_cast<ErrObject*>(err_.get())->clear(); }

RuntimeError Engine::saveErr() const {
  auto* eo = static_cast<ErrObject*>(err_.get());
  return RuntimeError{eo->number, eo->description, eo->source, 0, 0, eo->helpFile, eo->helpContext};
}

void Engine::restoreErr(const RuntimeError& saved) {
  auto* eo = static_cast<ErrObject*>(err_.get());
  eo->clear();
  eo->number = saved.number;
  eo->description = saved.description;
  eo->source = saved.source;
  eo->helpFile = saved.helpFile;
  eo->helpContext = saved.helpContext;
}

const std::string& Engine::errDescription() const { return static_cast<ErrObject*>(err_.get())->description; }

void Engine::checkTimeout() {
  if (hasDeadline_ && std::chrono::steady_clock::now() > deadline_) throw ScriptAbort{};
}

void Engine::beginCall() {
  if (depth_ >= kMaxDepth) throwError(28);
  char marker;
  if (tStackBase && tStackBase - &marker > tStackLimit) throwError(28);
  if (hasDeadline_ && (++tick_ & 63) == 0) checkTimeout();
}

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

// ---------------------------------------------------------------------- calls

Variant Engine::callProcedure(Procedure* p, ModuleImpl* m, ClassInstance* me, std::vector<Variant*>& args) {
  if (args.size() != p->params.size()) throwError(450);
  beginCall();
  DepthGuard guard(depth_);
  const size_t n = static_cast<size_t>(p->slotCount);
  // Most procedures have few slots: keep them on the native stack.
  Variant inlineStore[8];
  Variant* inlineSlots[8];
  std::vector<Variant> heapStore;
  std::vector<Variant*> heapSlots;
  Variant* store = inlineStore;
  Variant** slots = inlineSlots;
  if (n > 8) {
    heapStore.resize(n);
    heapSlots.resize(n);
    store = heapStore.data();
    slots = heapSlots.data();
  }
  for (size_t i = 0; i < n; ++i) slots[i] = &store[i];
  for (size_t i = 0; i < args.size(); ++i) {
    if (p->params[i].byVal) store[i + 1] = *args[i];
    else slots[i + 1] = args[i];
  }
  Frame f;
  f.module = m ? m : p->module;
  f.proc = p;
  f.me = me;
  f.slots = slots;
  f.explicitVars = p->optionExplicit;
  execBlock(f, p->body);
  return std::move(store[0]);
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
      if (Variant* v = variableRef(f, static_cast<Ident*>(e), false)) {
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

Variant Engine::callObject(Frame& f, Object* o, const std::string& name, std::vector<ExprPtr>* args) {
  ObjectPtr keep(o);
  ArgList al;
  const bool byRef = o->WritesArguments();
  if (args) buildArgs(f, *args, al, byRef);
  const size_t n = al.values.size();
  for (size_t i = 0; i < n; ++i)
    if (al.refs[i] != &al.values[i]) al.values[i] = *al.refs[i];
  Variant r = invokeMember(o, name, InvokeKind::MethodOrGet, al.values.data(), static_cast<int>(n));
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
  int32_t hr = o->Invoke(dispid, kind, args, argc, result, ex);
  if (hr < 0) {
    (void)name;
    RuntimeError e;
    e.number = hresultToNumber(hr);
    e.source = ex.source;
    if (!ex.description.empty()) e.description = ex.description;
    else if (e.number > 0 && e.number < 65536) e.description = errorText(e.number);
    e.helpFile = ex.helpFile;
    e.helpContext = ex.helpContext;
    throw e;
  }
  return result;
}

Variant Engine::invokeMember(Object* o, const std::string& name, InvokeKind kind, Variant* args, int argc) {
  int32_t id = o->GetDispId(name);
  if (id == kDispIdUnknown) throwError(438);
  return invokeDispId(o, id, kind, args, argc, name);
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
  Variant o = objectOf(f, m->base.get());
  if (auto* ci = dynamic_cast<ClassInstance*>(o.obj())) {
    // Script objects take arguments by reference like any script call.
    ArgList al;
    if (args) buildArgs(f, *args, al, true);
    checkVisible(f, ci, m->name);
    Variant r = ci->callMember(m->name, InvokeKind::MethodOrGet, al.refs);
    writeBack(f, al);
    return r;
  }
  return callObject(f, o.obj(), m->text, args);
}

Variant Engine::evalIdentCall(Frame& f, Ident* id, std::vector<ExprPtr>& args, bool asStatement, bool parens) {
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
      case Symbol::BuiltinFn: {
        const Builtin* b = s->builtin;
        const int argc = static_cast<int>(args.size());
        if (argc < b->minArgs || argc > b->maxArgs) throwError(450);
        // Most calls have few arguments: keep them on the native stack.
        Variant small[8];
        std::vector<Variant> many;
        Variant* vals = small;
        if (argc > 8) {
          many.resize(static_cast<size_t>(argc));
          vals = many.data();
        }
        for (int i = 0; i < argc; ++i) vals[i] = args[static_cast<size_t>(i)] ? evalExpr(f, args[static_cast<size_t>(i)].get()) : Variant::missing();
        return b->fn(*this, vals, argc);
      }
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
  if (callee->kind == EK::Ident) return evalIdentCall(f, static_cast<Ident*>(callee), c->args, asStatement, true);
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

// ---------------------------------------------------------------------- expressions

const Variant& Engine::evalRef(Frame& f, Expr* e, Variant& tmp) {
  if (e->kind == EK::Ident) {
    auto* id = static_cast<Ident*>(e);
    Symbol* s = resolveSymbol(f, id);
    switch (id->res.kind) {
      case Resolution::Local:
        if (id->res.slot != 0 || !f.proc) return *f.slots[id->res.slot];
        break;
      case Resolution::MeField: return f.me->fields[static_cast<size_t>(id->res.slot)];
      default:
        if (s && (s->kind == Symbol::Var || s->kind == Symbol::Const || s->kind == Symbol::BuiltinConst)) return s->value;
        break;
    }
  } else if (e->kind == EK::Literal) {
    return static_cast<Literal*>(e)->value;
  }
  tmp = evalExpr(f, e);
  return tmp;
}

Variant Engine::evalValue(Frame& f, Expr* e) {
  Variant v = evalExpr(f, e);
  if (v.isObject()) return defaultValue(v);
  return v;
}

bool Engine::evalCond(Frame& f, Expr* e) {
  Variant tmp;
  const Variant& v = evalRef(f, e, tmp);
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
    case EK::Member: return evalMember(f, static_cast<Member*>(e), nullptr);
    case EK::Call: return evalCall(f, static_cast<Call*>(e), false);
    case EK::Unary: {
      auto* u = static_cast<Unary*>(e);
      Variant v = evalValue(f, u->operand.get());
      return u->op == Op::Neg ? opNeg(v) : opNot(v);
    }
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

Variant Engine::evalBinary(Frame& f, Binary* b) {
  Variant lt, rt;
  const Variant* a = &evalRef(f, b->left.get(), lt);
  if (b->op == Op::Is) {
    Variant la = *a;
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
  const Variant* c = &evalRef(f, b->right.get(), rt);
  if (c->isObject()) {
    rt = defaultValue(*c);
    c = &rt;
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

// ---------------------------------------------------------------------- control operations

void Engine::defineProgram(ModuleImpl* m, const std::shared_ptr<Program>& p) {
  for (auto& pr : p->procs) {
    pr->module = m;
    auto& slot = m->names[pr->name];
    if (slot && slot->kind == Symbol::Proc) {
      for (auto& po : m->procOrder)
        if (po == slot->proc) po = pr.get();
    } else {
      m->procOrder.push_back(pr.get());
    }
    slot = std::make_unique<Symbol>();
    slot->kind = Symbol::Proc;
    slot->text = pr->text;
    slot->proc = pr.get();
  }
  for (auto& c : p->classes) {
    c->module = m;
    for (auto& pr : c->procs) pr->module = m;
    auto& slot = m->names[c->name];
    slot = std::make_unique<Symbol>();
    slot->kind = Symbol::Class;
    slot->text = c->text;
    slot->cls = c.get();
  }
  for (auto& [name, text] : p->topNames) {
    auto& slot = m->names[name];
    if (!slot) {
      slot = std::make_unique<Symbol>();
      slot->kind = Symbol::Var;
      slot->text = text;
    }
  }
  ++generation_;
  Frame f;
  f.module = m;
  f.explicitVars = p->optionExplicit;
  for (auto& st : p->top) {
    if (st->kind != SK::Const) continue;
    for (auto& [id, e] : static_cast<Const*>(st.get())->items) {
      Variant v = evalValue(f, e.get());
      Symbol* sym = m->names[id->name].get();
      sym->kind = Symbol::Const;
      sym->value = std::move(v);
    }
  }
  ++generation_;
}

void Engine::failCompile(const CompileError& e) {
  error.Clear();
  error.Number = e.number;
  error.Source = kCompileSource;
  error.Description = e.description;
  error.Text = e.sourceLine;
  error.Line = e.line;
  error.Column = e.column;
  throw ControlError(static_cast<int32_t>(0x800A0000u | static_cast<uint32_t>(e.number)), e.description,
                     error.Source);
}

void Engine::fail(const RuntimeError& e, const char* defaultSource) {
  error.Clear();
  error.Number = e.number;
  error.Source = e.source.empty() ? defaultSource : e.source;
  error.Description = e.description;
  error.Line = e.line;
  error.Column = e.column;
  int32_t hr = e.number > 0 && e.number < 65536 ? static_cast<int32_t>(0x800A0000u | static_cast<uint32_t>(e.number))
                                                : e.number;
  throw ControlError(hr, e.description, error.Source);
}

namespace {
struct DeadlineScope {
  Engine& e;
  bool& has;
  bool prev;
  DeadlineScope(Engine& en, bool& h, std::chrono::steady_clock::time_point& dl, long ms) : e(en), has(h), prev(h) {
    if (!has && ms > 0) {
      has = true;
      dl = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
  }
  ~DeadlineScope() { has = prev; }
};
}  // namespace

void Engine::addCode(ModuleImpl* m, const std::string& code) {
  error.Clear();
  if (language.empty()) fail(RuntimeError{5, "The script language is not set", {}, 0, 0, {}, 0}, "ScriptControl");
  std::shared_ptr<Program> prog;
  try {
    prog = compileProgram(code, &isPredefinedName);
  } catch (CompileError& e) {
    failCompile(e);
  }
  StackBase sb;
  DeadlineScope ds(*this, hasDeadline_, deadline_, timeoutMs);
  m->programs.push_back(prog);
  try {
    defineProgram(m, prog);
    Frame f;
    f.module = m;
    f.explicitVars = prog->optionExplicit;
    execBlock(f, prog->top);
  } catch (RuntimeError& e) {
    fail(e, kRuntimeSource);
  } catch (ScriptAbort&) {
    fail(RuntimeError{kTimeoutHResult, "Script execution time was exceeded", "ScriptControl", 0, 0, {}, 0}, "");
  }
}

Variant Engine::eval(ModuleImpl* m, const std::string& expression) {
  error.Clear();
  if (language.empty()) fail(RuntimeError{5, "The script language is not set", {}, 0, 0, {}, 0}, "ScriptControl");
  std::shared_ptr<Program> prog;
  try {
    prog = compileExpression(expression, &isPredefinedName);
  } catch (CompileError& e) {
    failCompile(e);
  }
  StackBase sb;
  DeadlineScope ds(*this, hasDeadline_, deadline_, timeoutMs);
  try {
    Frame f;
    f.module = m;
    return evalExpr(f, prog->expression.get());
  } catch (RuntimeError& e) {
    if (!e.line) e.line = 1;
    fail(e, kRuntimeSource);
  } catch (ScriptAbort&) {
    fail(RuntimeError{kTimeoutHResult, "Script execution time was exceeded", "ScriptControl", 0, 0, {}, 0}, "");
  }
}

Variant Engine::run(ModuleImpl* m, const std::string& name, const std::vector<Variant>& args) {
  error.Clear();
  std::string lname = name;
  for (auto& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Procedure* p = nullptr;
  auto it = m->names.find(lname);
  if (it != m->names.end() && it->second->kind == Symbol::Proc) p = it->second->proc;
  if (!p) {
    ModuleImpl* g = globalModule();
    it = g->names.find(lname);
    if (it != g->names.end() && it->second->kind == Symbol::Proc) p = it->second->proc;
  }
  if (!p) fail(RuntimeError{35, std::string(errorText(35)) + ": '" + name + "'", {}, 0, 0, {}, 0}, kRuntimeSource);
  if (args.size() != p->params.size()) fail(RuntimeError{450, errorText(450), {}, 0, 0, {}, 0}, kRuntimeSource);
  // The procedure works on copies: nothing flows back to the caller's values.
  std::vector<Variant> copies(args);
  std::vector<Variant*> refs;
  refs.reserve(copies.size());
  for (auto& v : copies) refs.push_back(&v);
  StackBase sb;
  DeadlineScope ds(*this, hasDeadline_, deadline_, timeoutMs);
  try {
    return callProcedure(p, p->module, nullptr, refs);
  } catch (RuntimeError& e) {
    fail(e, kRuntimeSource);
  } catch (ScriptAbort&) {
    fail(RuntimeError{kTimeoutHResult, "Script execution time was exceeded", "ScriptControl", 0, 0, {}, 0}, "");
  }
}

}  // namespace vbs
