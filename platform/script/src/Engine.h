// The interpreter behind ScriptControl: modules, name lookup, evaluation.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ast.h"
#include "vbs/Object.h"
#include "vbs/RuntimeError.h"
#include "vbs/ScriptControl.h"

namespace vbs {

class Engine;
struct Frame;

// A built-in function: args are the evaluated arguments (objects as they
// are), the call's own: a built-in may take a value out of them.
struct Builtin {
  const char* name;
  int minArgs;
  int maxArgs;
  Variant (*fn)(Engine& e, Variant* args, int argc);
};

// What a name stands for in a module, among the named objects or built-ins.
struct Symbol {
  enum Kind : uint8_t {
    Var, Const, Proc, Class, NamedItem, BuiltinFn, BuiltinConst, ErrObject, DynamicFn,
    GlobalMember  // a member of a named object added with its members (value: the object)
  } kind = Var;
  std::string text;  // as declared
  Variant value;     // Var, Const, NamedItem, BuiltinConst
  Procedure* proc = nullptr;
  ClassDef* cls = nullptr;
  const Builtin* builtin = nullptr;
  int dynamicFn = 0;  // DynamicFn: which of Eval, Execute, ExecuteGlobal, GetRef
};

// The built-ins that work on the caller's scope rather than on values.
enum DynamicFnId : int { kDynEval = 1, kDynExecute, kDynExecuteGlobal, kDynGetRef };
// Which of them a lower-case name is, or 0.
int findDynamicFn(const std::string& lowerName);

struct ModuleImpl {
  std::string name;
  std::unordered_map<std::string, std::unique_ptr<Symbol>> names;
  std::vector<std::shared_ptr<Program>> programs;
  std::vector<Procedure*> procOrder;
  std::unique_ptr<Module> facade;
};

// Unwinds a whole call regardless of On Error: the time-out, or an
// interrupt requested from another thread. Raised only by the engine's
// stop (and raised again while the engine holds it), so that the engine
// knows its call is stopping.
struct ScriptAbort {
  bool interrupted = false;
};
// What a call that was stopped leaves as its error.
RuntimeError abortError(const ScriptAbort& prmAbort);

// Flow of control out of a statement.
enum class Flow : uint8_t { Normal, ExitFor, ExitDo, ExitProc };

class ClassInstance;

struct Frame {
  ModuleImpl* module = nullptr;
  Procedure* proc = nullptr;  // null in top-level code
  ClassInstance* me = nullptr;
  Variant** slots = nullptr;
  bool explicitVars = false;
  bool resumeNext = false;
  std::vector<Variant> withStack;
  std::unique_ptr<std::unordered_map<std::string, Variant>> implicitLocals;
};

// n Empty values, on the native stack when there are at most N of them
// (only the n asked for are made), else on the heap: the arguments of a
// built-in, the slots of a procedure.
template <size_t N>
class LocalValues {
 public:
  explicit LocalValues(size_t n) : n_(n) {
    if (n_ <= N) {
      for (size_t i = 0; i < n_; ++i) new (stack_ + i * sizeof(Variant)) Variant();
      values_ = std::launder(reinterpret_cast<Variant*>(stack_));
    } else {
      heap_.resize(n_);
      values_ = heap_.data();
    }
  }
  // n values, value i made in place as make(i) answers it.
  template <typename Make>
  LocalValues(size_t n, Make&& make) : n_(n) {
    if (n_ <= N) {
      values_ = std::launder(reinterpret_cast<Variant*>(stack_));
      size_t made = 0;
      try {
        for (; made < n_; ++made) new (stack_ + made * sizeof(Variant)) Variant(make(made));
      } catch (...) {
        while (made) values_[--made].~Variant();
        throw;
      }
    } else {
      heap_.reserve(n_);
      for (size_t i = 0; i < n_; ++i) heap_.push_back(make(i));
      values_ = heap_.data();
    }
  }
  ~LocalValues() {
    if (n_ <= N)
      for (size_t i = 0; i < n_; ++i) values_[i].~Variant();
  }
  LocalValues(const LocalValues&) = delete;
  LocalValues& operator=(const LocalValues&) = delete;
  Variant* data() noexcept { return values_; }
  Variant& operator[](size_t i) noexcept { return values_[i]; }

 private:
  size_t n_;
  alignas(Variant) unsigned char stack_[N * sizeof(Variant)];
  std::vector<Variant> heap_;
  Variant* values_;
};

// Holds an object for the length of a call on it (what a Variant copy
// would do, without the copy's general cases).
class HeldObject {
 public:
  explicit HeldObject(Object* o) noexcept : o_(o) { o_->AddRef(); }
  ~HeldObject() { o_->Release(); }
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;

 private:
  Object* o_;
};

// An argument on its way to a procedure: a variable (ByRef) or a value.
struct ArgList {
  std::vector<Variant> values;
  std::vector<Variant*> refs;  // refs[i]: the variable, or &values[i]
  // Array elements passed by reference travel as copies in values and are
  // stored back after the call (the callee may resize the array meanwhile).
  struct Element {
    size_t arg;
    ast::Ident* array;
    std::vector<Variant> index;
  };
  std::vector<Element> elements;
};

class Engine {
 public:
  Engine();
  ~Engine();

  // ---- control state
  std::string language;
  bool allowUI = false;
  bool useSafeSubset = false;
  long timeoutMs = 10000;
  // Watched at the same points as the time-out (null: none).
  std::shared_ptr<Interrupt> interrupt;
  std::ostream* out = nullptr;
  ErrorInfo error;
  std::vector<std::shared_ptr<ModuleImpl>> modules;
  std::unordered_map<std::string, std::unique_ptr<Symbol>> namedItems;
  // Named objects whose members are globals, in the order they were added.
  std::vector<ObjectPtr> globalMemberObjects;
  // Rnd's 24-bit linear congruential sequence and its state.
  uint32_t rndSeed = 0x50000;
  // Randomize: mixes the number into the middle of the state, keeping
  // its low byte (so the same number does not restart the sequence).
  void randomize(double number);
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  ModuleImpl* globalModule() { return modules.front().get(); }
  ModuleImpl* addModule(const std::string& name);
  Module& facade(ModuleImpl* m);
  // New names hide cached lookups: called when named objects change.
  void namesChanged() { ++generation_; }
  void reset();

  // ---- operations of the control (fill `error` and throw ControlError)
  void addCode(ModuleImpl* m, const std::string& code);
  // Compiles code as addCode does and answers the procedures it declares,
  // without defining or running any of it.
  std::vector<ProcedureInfo> compile(const std::string& code);
  Variant eval(ModuleImpl* m, const std::string& expression);
  // The procedure works on args, its own copies: nothing flows back.
  Variant run(ModuleImpl* m, const std::string& name, std::vector<Variant> args);
  // The same on argc values the caller owns (the procedure may change them).
  Variant run(ModuleImpl* m, const std::string& name, Variant* args, size_t argc);

  // ---- used by objects and built-ins
  Variant callProcedure(Procedure* p, ModuleImpl* m, ClassInstance* me, std::vector<Variant*>& args) {
    return callProcedure(p, m, me, args.data(), args.size());
  }
  Variant callProcedure(Procedure* p, ModuleImpl* m, ClassInstance* me, Variant* const* args, size_t argc);
  Variant defaultValue(const Variant& v);  // reads an object's default member
  Variant invokeMember(Object* o, const std::string& name, InvokeKind kind, Variant* args, int argc);
  // A member access written in the script (obj.Name): the object calls the
  // member the site names, with the dispatch id the site kept where it may
  // (Object::InvokeAt).  Inline: it is all of a host property's read or
  // write on the engine's side.
  Variant invokeMember(Object* o, ast::Member& site, InvokeKind kind, Variant* args, int argc) {
    Variant result;
    std::unique_ptr<ExcepInfo> ex;  // made only by a failure
    const int32_t hr = o->InvokeAt(site.site, site.text, kind, args, argc, result, ex);
    // One way out, so that the result is made in the caller's place.
    if (hr < 0) invokeAtFailed(o, site, kind, args, argc, hr, ex.get(), result);
    afterHostCall();
    return result;
  }
  // A host's method may have waited long, and an interrupt or the time-out
  // have ended its wait (WaitInCall): the call stops right after it, not
  // some statements on. One load of the interrupt when none is requested.
  void afterHostCall() {
    if (stopping_ || (interrupt && interrupt->Take())) stop(true);
  }
  Variant invokeDispId(Object* o, int32_t dispid, InvokeKind kind, Variant* args, int argc, const std::string& name);
  // invokeDispId's way when the member failed with hr.
  [[noreturn]] void invokeFailed(int32_t hr, const ExcepInfo& ex);
  // invokeMember's way when the call failed: raises the failure, or leaves
  // in result the value a retry answered.
  void invokeAtFailed(Object* o, ast::Member& site, InvokeKind kind, Variant* args, int argc, int32_t hr,
                      const ExcepInfo* texts, Variant& result);
  Variant invokeRetried(Object* o, int32_t dispid, InvokeKind kind, Variant* args, int argc, const std::string& name,
                        int32_t hr, const ExcepInfo& ex);
  Object* errObject() { return err_.get(); }
  void setErr(const RuntimeError& e);
  void clearErr();
  // The state of Err, kept across code that runs on its own (Class_Terminate).
  RuntimeError saveErr() const;
  void restoreErr(const RuntimeError& saved);
  // Throws ScriptAbort when the interrupt is requested or the deadline has
  // passed.
  void checkTimeout();
  // Checks the time-out every few thousand calls: for long loops inside built-ins.
  void poll() {
    if (watched_ && (stopping_ || (++tick_ & 4095) == 0)) checkTimeout();
  }
  // Raises the stop of the running call (the time-out, or an interrupt),
  // which the engine then holds until its outermost operation ends: a stop
  // that cannot leave where it was raised (a Class_Terminate runs from a
  // release, a host calls a member of a script object back and sees only
  // its failure) is raised again at the call's next check, and at the
  // latest as the operation returns. A stop held already stays the one
  // raised.
  [[noreturn]] void stop(bool prmInterrupted) {
    holdStop(prmInterrupted);
    throw ScriptAbort{stopInterrupted_};
  }
  void holdStop(bool prmInterrupted) {
    if (!stopping_) {
      stopping_ = true;
      stopInterrupted_ = prmInterrupted;
    }
  }
  // Raises the stop held, if any: where an operation's code has returned.
  void stopIfStopping() {
    if (stopping_) throw ScriptAbort{stopInterrupted_};
  }
  // WaitInCall for a call of this engine.
  bool waitInCall(std::chrono::milliseconds prmLongest);
  // Whether a call may be stopped (a deadline or an interrupt): the points
  // that count ticks do so only then.
  bool watched() const { return watched_; }
  // A call's deadline from the control's time-out, and whether it is
  // watched, for the length of one operation of the control.
  void beginWatch(bool& prmHadDeadline);
  void endWatch(bool prmHadDeadline);
  const std::string& errDescription() const;

 private:
  friend class ClassInstance;
  // evaluation
  Variant evalExpr(Frame& f, ast::Expr* e);
  const Variant& evalRef(Frame& f, ast::Expr* e, Variant& tmp);
  // Where the value of e is kept, when e is a variable, constant or literal
  // that may be read in place; null when e must be evaluated.
  const Variant* storedValue(Frame& f, ast::Expr* e) {
    if (e->kind == ast::EK::Literal) return &static_cast<ast::Literal*>(e)->value;
    if (e->kind != ast::EK::Ident) return nullptr;
    auto* id = static_cast<ast::Ident*>(e);
    if (id->res.kind == ast::Resolution::Local && (id->res.slot != 0 || !f.proc)) return f.slots[id->res.slot];
    return storedName(f, id);
  }
  const Variant* storedName(Frame& f, ast::Ident* id);
  Variant evalValue(Frame& f, ast::Expr* e);
  bool evalCond(Frame& f, ast::Expr* e);
  Variant evalBinary(Frame& f, ast::Binary* b);
  // evalExpr's less usual cases, out of line so that its own frame stays small.
  Variant evalIdentOther(Frame& f, ast::Ident* id);
  Variant evalUnary(Frame& f, ast::Unary* u);
  Variant evalCall(Frame& f, ast::Call* c, bool asStatement);
  Variant evalIdentCall(Frame& f, ast::Ident* id, std::vector<ast::ExprPtr>& args, bool asStatement, bool parens);
  // evalIdentCall's cases other than a built-in function found before, out of line.
  Variant evalIdentCallOther(Frame& f, ast::Ident* id, std::vector<ast::ExprPtr>& args, bool asStatement, bool parens);
  Variant callBuiltin(Frame& f, const Builtin* b, std::vector<ast::ExprPtr>& args, bool asStatement);
  // The built-in function id was resolved to before (IsNull, Trim), or null.
  const Builtin* resolvedBuiltin(const ast::Ident* id) const {
    const ast::Resolution& r = id->res;
    return r.kind == ast::Resolution::Global && r.generation == generation_ && r.sym->kind == Symbol::BuiltinFn
               ? r.sym->builtin
               : nullptr;
  }
  Variant evalMember(Frame& f, ast::Member* m, std::vector<ast::ExprPtr>* args);
  Variant evalScriptObjectMember(Frame& f, ClassInstance* ci, ast::Member* m, std::vector<ast::ExprPtr>* args);
  Variant evalNew(Frame& f, ast::New* n);
  Variant objectOf(Frame& f, ast::Expr* base);
  // The object in the local variable a member access names as its base
  // (the usual obj.Name), or null when the base is anything else; raises
  // 424 when the local holds no object.
  Object* localObjectOf(Frame& f, ast::Expr* base) {
    if (!base || base->kind != ast::EK::Ident || static_cast<ast::Ident*>(base)->res.kind != ast::Resolution::Local)
      return nullptr;
    const Variant& local = *f.slots[static_cast<ast::Ident*>(base)->res.slot];
    if (!local.isObject() || !local.obj()) throwError(424);
    return local.obj();
  }
  void buildArgs(Frame& f, std::vector<ast::ExprPtr>& args, ArgList& out, bool byRefAllowed);
  // Stores the array elements passed by reference back into their arrays.
  void writeBack(Frame& f, ArgList& al);
  // Calls a member of a host or library object; variables passed to a host
  // object's method see what it writes back.
  Variant callObject(Frame& f, Object* o, const std::string& name, std::vector<ast::ExprPtr>* args,
                     ast::Member* site = nullptr);
  // Raises 438 when code outside a script class names a private member.
  void checkVisible(Frame& f, ClassInstance* ci, const std::string& name);
  Variant callGlobalMember(Frame& f, Symbol* s, std::vector<ast::ExprPtr>& args, InvokeKind kind, Variant* put);
  Variant indexArray(const Variant& arr, Variant* idx, int n);
  Variant* elementRef(Variant& arr, Variant* idx, int n);

  // names
  Symbol* lookupGlobal(ModuleImpl* m, const std::string& name);
  Symbol* lookupGlobalMember(const std::string& name);
  Variant* variableRef(Frame& f, ast::Ident* id, bool create);
  Variant* variableRefAfresh(Frame& f, ast::Ident* id, bool create);  // variableRef's other cases, out of line
  Symbol* resolveSymbol(Frame& f, ast::Ident* id);
  Symbol* resolveSymbolAfresh(Frame& f, ast::Ident* id);  // its look-up, out of line

  // statements
  Flow execBlock(Frame& f, ast::Block& b);
  Flow exec(Frame& f, ast::Stmt* s);
  void assign(Frame& f, ast::Expr* target, Variant value, bool isSet);
  bool appendInPlace(Frame& f, ast::Assign* a);
  void storeVar(Variant& slot, Variant value, bool isSet);
  Flow execFor(Frame& f, ast::For* s);
  // A loop's turn: the time-out and the interrupt every 1024 turns, a stop
  // raised already at once.
  void loopTurn() {
    if (watched_ && (stopping_ || (++tick_ & 1023) == 0)) checkTimeout();
  }
  Flow execForEach(Frame& f, ast::ForEach* s);
  void execDim(Frame& f, ast::DimVar& v, bool redim, bool preserve);
  void defineProgram(ModuleImpl* m, const std::shared_ptr<Program>& p);
  // Eval, Execute, ExecuteGlobal and GetRef (DynamicCode.cpp).
  Variant callDynamic(Frame& f, int which, std::vector<ast::ExprPtr>& args);
  void executeCode(Frame& f, const std::string& code, bool global);

  // The procedure Run calls by name: m's own, else Global's; null when
  // there is none.
  Procedure* findRunTarget(ModuleImpl* m, const std::string& name) {
    if (lastRun_.proc && lastRun_.module == m && lastRun_.generation == generation_ && lastRun_.name == name)
      return lastRun_.proc;
    return findRunTargetAfresh(m, name);
  }
  Procedure* findRunTargetAfresh(ModuleImpl* m, const std::string& name);  // its look-up, out of line

  [[noreturn]] void fail(const RuntimeError& e, const char* defaultSource);
  [[noreturn]] void failCompile(const struct CompileError& e);
  void beginCall();

  ObjectPtr err_;
  std::unordered_map<std::string, std::unique_ptr<Symbol>> builtinSyms_;
  std::unordered_map<std::string, std::unique_ptr<Symbol>> globalMemberSyms_;
  uint32_t generation_ = 1;
  // The procedure Run found last, for the name as the host wrote it: a host
  // calls the same few exits over and over.  Valid while generation_ stays.
  struct RunTarget {
    ModuleImpl* module = nullptr;
    std::string name;
    uint32_t generation = 0;
    Procedure* proc = nullptr;
  } lastRun_;
  int depth_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool hasDeadline_ = false;
  bool watched_ = false;  // hasDeadline_ or an interrupt
  uint32_t tick_ = 0;
  // The stop raised in the running operation (stop), and whether it is an
  // interrupt (else the time-out); operations_ counts the operations of the
  // control running, nested.
  bool stopping_ = false;
  bool stopInterrupted_ = false;
  int operations_ = 0;
};

// An instance of a script class.
class ClassInstance : public Object {
 public:
  ClassInstance(Engine* e, ClassDef* c, std::shared_ptr<ModuleImpl> m, std::shared_ptr<Program> p);
  ~ClassInstance() override;
  std::string TypeName() const override { return cls_->text; }
  ClassInstance* AsClassInstance() noexcept override { return this; }
  int32_t GetDispId(const std::string& name) override;
  int32_t Invoke(int32_t dispid, InvokeKind kind, Variant* args, int argc, Variant& result, ExcepInfo& ex) override;
  // Calls a member by name from inside the class (private members too).
  Variant callMember(const std::string& name, InvokeKind kind, std::vector<Variant*>& args);

  ClassDef* cls_;
  std::vector<Variant> fields;
  Engine* engine_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<ModuleImpl> module_;
  std::shared_ptr<Program> program_;
  std::vector<std::string> dispNames_;
  bool terminates_ = true;  // false while Class_Initialize runs, and for good when it fails

 protected:
  void FinalRelease() noexcept override;
};

// Built-in library and objects.
const Builtin* findBuiltin(const std::string& lowerName);
const Variant* findBuiltinConstant(const std::string& lowerName);
bool isPredefinedName(const std::string& lowerName);
ObjectPtr createDictionary();
ObjectPtr createErrObject(Engine* e);

}  // namespace vbs
