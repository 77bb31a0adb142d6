// The engine behind the control: its state, the Err object, limits of
// depth, stack and time, and the operations of the control (AddCode, Eval,
// Run).  Name lookup and expressions are in Expressions.cpp, calls in
// Calls.cpp, statements in Statements.cpp.
#include "Engine.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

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

// The engine whose call runs on this thread (the innermost, when one
// calls another through a host): the one a host's wait serves.
thread_local Engine* tRunning = nullptr;
struct RunningHere {
  Engine* previous;
  explicit RunningHere(Engine* prmEngine) : previous(tRunning) { tRunning = prmEngine; }
  ~RunningHere() { tRunning = previous; }
  RunningHere(const RunningHere&) = delete;
  RunningHere& operator=(const RunningHere&) = delete;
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
  // still there, bounded by the control's time-out (a host's wait too).
  StackBase sb;
  RunningHere running(this);
  if (timeoutMs > 0) {
    hasDeadline_ = true;
    watched_ = true;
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

void Engine::randomize(double number) {
  uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  const uint32_t hi = static_cast<uint32_t>(bits >> 32);
  const uint32_t mixed = ((hi & 0xFFFFu) ^ (hi >> 16)) << 8;
  rndSeed = (rndSeed & 0xFF0000FFu) | (mixed & 0x00FFFF00u);
}

void Engine::checkTimeout() {
  stopIfStopping();
  if (interrupt && interrupt->Take()) stop(true);
  if (hasDeadline_ && std::chrono::steady_clock::now() > deadline_) stop(false);
}

void Engine::beginCall() {
  if (depth_ >= kMaxDepth) throwError(28);
  char marker;
  if (tStackBase && tStackBase - &marker > tStackLimit) throwError(28);
  if (watched_ && (stopping_ || (++tick_ & 63) == 0)) checkTimeout();
}

bool Engine::waitInCall(std::chrono::milliseconds prmLongest) {
  if (stopping_) return true;
  std::chrono::milliseconds longest = prmLongest;
  bool untilDeadline = false;
  if (hasDeadline_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left <= longest) {
      longest = std::max(left, std::chrono::milliseconds(0));
      untilDeadline = true;
    }
  }
  if (interrupt) {
    if (interrupt->WaitDue(longest)) return true;
  } else {
    std::this_thread::sleep_for(longest);
  }
  if (!untilDeadline) return false;
  holdStop(false);
  return true;
}

bool WaitInCall(std::chrono::milliseconds prmLongest) {
  if (tRunning) return tRunning->waitInCall(prmLongest);
  std::this_thread::sleep_for(prmLongest);
  return false;
}

// A stop held from before the outermost operation (a Class_Terminate that
// ran outside any, at a Reset) is none of its business; one held at its end
// is done with.
void Engine::beginWatch(bool& prmHadDeadline) {
  if (operations_++ == 0) stopping_ = false;
  prmHadDeadline = hasDeadline_;
  if (!hasDeadline_ && timeoutMs > 0) {
    hasDeadline_ = true;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  watched_ = hasDeadline_ || interrupt != nullptr;
}

void Engine::endWatch(bool prmHadDeadline) {
  hasDeadline_ = prmHadDeadline;
  watched_ = hasDeadline_ || interrupt != nullptr;
  if (--operations_ == 0) stopping_ = false;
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
// One operation of the control: its deadline (the outermost operation's
// when they nest) and the interrupt are watched while it runs, and a
// host's wait on its thread serves it.
struct DeadlineScope {
  Engine& e;
  RunningHere running;
  bool hadDeadline = false;
  explicit DeadlineScope(Engine& en) : e(en), running(&en) { e.beginWatch(hadDeadline); }
  ~DeadlineScope() { e.endWatch(hadDeadline); }
};
}  // namespace

RuntimeError abortError(const ScriptAbort& prmAbort) {
  if (prmAbort.interrupted) {
    return RuntimeError{kInterruptHResult, "Script execution was interrupted", "ScriptControl", 0, 0, {}, 0};
  }
  return RuntimeError{kTimeoutHResult, "Script execution time was exceeded", "ScriptControl", 0, 0, {}, 0};
}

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
  DeadlineScope ds(*this);
  m->programs.push_back(prog);
  try {
    defineProgram(m, prog);
    Frame f;
    f.module = m;
    f.explicitVars = prog->optionExplicit;
    if (watched_) checkTimeout();
    execBlock(f, prog->top);
    stopIfStopping();
  } catch (RuntimeError& e) {
    fail(e, kRuntimeSource);
  } catch (ScriptAbort& a) {
    fail(abortError(a), "");
  }
}

std::vector<ProcedureInfo> Engine::compile(const std::string& code) {
  error.Clear();
  if (language.empty()) fail(RuntimeError{5, "The script language is not set", {}, 0, 0, {}, 0}, "ScriptControl");
  std::unique_ptr<Program> prog;
  try {
    prog = compileProgram(code, &isPredefinedName);
  } catch (CompileError& e) {
    failCompile(e);
  }
  // A later procedure of a name replaces the earlier one where it stood, as
  // when the block is defined.
  std::vector<ProcedureInfo> out;
  std::vector<std::string> names;
  for (const auto& p : prog->procs) {
    ProcedureInfo info{p->text, static_cast<int>(p->params.size()), p->kind == ProcKind::Function};
    const auto at = std::find(names.begin(), names.end(), p->name);
    if (at == names.end()) {
      names.push_back(p->name);
      out.push_back(std::move(info));
    } else {
      out[static_cast<size_t>(at - names.begin())] = std::move(info);
    }
  }
  return out;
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
  DeadlineScope ds(*this);
  try {
    if (watched_) checkTimeout();
    Frame f;
    f.module = m;
    Variant value = evalExpr(f, prog->expression.get());
    stopIfStopping();
    return value;
  } catch (RuntimeError& e) {
    if (!e.line) e.line = 1;
    fail(e, kRuntimeSource);
  } catch (ScriptAbort& a) {
    fail(abortError(a), "");
  }
}

[[gnu::noinline]] Procedure* Engine::findRunTargetAfresh(ModuleImpl* m, const std::string& name) {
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
  if (p) {
    lastRun_.module = m;
    lastRun_.name = name;
    lastRun_.generation = generation_;
    lastRun_.proc = p;
  }
  return p;
}

Variant Engine::run(ModuleImpl* m, const std::string& name, std::vector<Variant> args) {
  return run(m, name, args.data(), args.size());
}

Variant Engine::run(ModuleImpl* m, const std::string& name, Variant* args, size_t argc) {
  // Mostly clear already: a run that failed is the exception.
  if (error.Number || error.Line || error.Column || !error.Source.empty() || !error.Description.empty() ||
      !error.Text.empty())
    error.Clear();
  Procedure* p = findRunTarget(m, name);
  if (!p) fail(RuntimeError{35, std::string(errorText(35)) + ": '" + name + "'", {}, 0, 0, {}, 0}, kRuntimeSource);
  if (argc != p->params.size()) fail(RuntimeError{450, errorText(450), {}, 0, 0, {}, 0}, kRuntimeSource);
  // The few arguments of an exit live on the native stack.
  constexpr size_t kOnStack = 8;
  Variant* stackRefs[kOnStack];
  std::vector<Variant*> heapRefs;
  Variant** refs = stackRefs;
  if (argc > kOnStack) {
    heapRefs.resize(argc);
    refs = heapRefs.data();
  }
  for (size_t i = 0; i < argc; ++i) refs[i] = &args[i];
  StackBase sb;
  DeadlineScope ds(*this);
  try {
    if (watched_) checkTimeout();
    Variant result = callProcedure(p, p->module, nullptr, refs, argc);
    stopIfStopping();
    return result;
  } catch (RuntimeError& e) {
    fail(e, kRuntimeSource);
  } catch (ScriptAbort& a) {
    fail(abortError(a), "");
  }
}

}  // namespace vbs
