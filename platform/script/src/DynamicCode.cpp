// Code a script builds at run time: Eval, Execute, ExecuteGlobal, and the
// procedure references GetRef hands out.
#include <cstring>

#include "Engine.h"
#include "Library.h"
#include "Parser.h"
#include "vbs/Ops.h"

namespace vbs {

using namespace ast;

namespace {

// What GetRef answers: an object whose default member calls the procedure.
class ProcedureRef : public Object {
 public:
  ProcedureRef(Engine* e, Procedure* p, std::shared_ptr<ModuleImpl> m)
      : engine_(e), alive_(e->alive), proc_(p), module_(std::move(m)) {}

  std::string TypeName() const override { return "Object"; }
  int32_t GetDispId(const std::string&) override { return kDispIdUnknown; }
  int32_t Invoke(int32_t dispid, InvokeKind kind, Variant* args, int argc, Variant& result, ExcepInfo&) override {
    if (!*alive_) return static_cast<int32_t>(0x8000FFFFu);  // E_UNEXPECTED: the control is gone
    if (dispid != kDispIdValue || kind == InvokeKind::PropPut || kind == InvokeKind::PropPutRef)
      return static_cast<int32_t>(0x80020003u);  // DISP_E_MEMBERNOTFOUND
    std::vector<Variant*> refs;
    refs.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) refs.push_back(&args[i]);
    result = engine_->callProcedure(proc_, nullptr, nullptr, refs);
    return 0;
  }

 private:
  Engine* engine_;
  std::shared_ptr<bool> alive_;
  Procedure* proc_;
  std::shared_ptr<ModuleImpl> module_;  // keeps the procedure's code alive
};

// A compile error of code built at run time is a run-time error of the
// statement that runs it, with the compile error's number.
[[noreturn]] void rethrowCompileError(const CompileError& e) { throw RuntimeError{e.number, e.description, {}, 0, 0, {}, 0}; }

// A position inside built code means nothing to the reader of the module:
// the error is placed at the statement that ran the code instead.
void forgetPosition(RuntimeError& e) {
  e.line = 0;
  e.column = 0;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

int findDynamicFn(const std::string& lowerName) {
  if (lowerName == "eval") return kDynEval;
  if (lowerName == "execute") return kDynExecute;
  if (lowerName == "executeglobal") return kDynExecuteGlobal;
  if (lowerName == "getref") return kDynGetRef;
  return 0;
}

bool isProcedureRef(const Object* o) { return dynamic_cast<const ProcedureRef*>(o) != nullptr; }

Variant Engine::callDynamic(Frame& f, int which, std::vector<ExprPtr>& args) {
  if (args.size() != 1 || !args[0]) throwError(450);
  const std::string text = toString(evalValue(f, args[0].get()));
  // Code that runs itself ("Execute s" in s) nests like a call: the same
  // depth, stack and time-out checks end it.
  beginCall();
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(depth_);
  switch (which) {
    case kDynEval: {
      // The text is an expression, so `=` compares; it sees the caller's names.
      std::shared_ptr<Program> prog;
      try {
        prog = compileExpression(text, &isPredefinedName);
      } catch (CompileError& e) {
        rethrowCompileError(e);
      }
      try {
        return evalExpr(f, prog->expression.get());
      } catch (RuntimeError& e) {
        forgetPosition(e);
        throw;
      }
    }
    case kDynExecute:
    case kDynExecuteGlobal:
      try {
        executeCode(f, text, which == kDynExecuteGlobal);
      } catch (RuntimeError& e) {
        forgetPosition(e);
        throw;
      }
      return Variant();
    case kDynGetRef: {
      Symbol* s = lookupGlobal(f.module, lower(text));
      if (!s || s->kind != Symbol::Proc) throwError(5, std::string(errorText(5)) + ": 'GetRef'");
      std::shared_ptr<ModuleImpl> owner;
      for (auto& m : modules)
        if (m.get() == s->proc->module) owner = m;
      return Variant::object(ObjectPtr(new ProcedureRef(this, s->proc, std::move(owner))));
    }
    default: throwError(5);
  }
}

// Runs statements built at run time.  Execute runs them where it is called:
// in a procedure they see its locals (and a class's fields), and names they
// declare or first assign are locals of that run of the procedure.
// ExecuteGlobal, and Execute in top-level code, run them at module level.
// Procedures and classes they define belong to the module either way.  The
// caller's On Error does not reach inside: the first error ends the code
// and is the calling statement's error.
void Engine::executeCode(Frame& f, const std::string& code, bool global) {
  std::shared_ptr<Program> prog;
  try {
    prog = compileProgram(code, &isPredefinedName);
  } catch (CompileError& e) {
    rethrowCompileError(e);
  }
  ModuleImpl* m = f.module;
  // Top-level statements are done with when the call returns; procedures
  // and classes live on with the module.
  if (!prog->procs.empty() || !prog->classes.empty()) m->programs.push_back(prog);
  if (global || !f.proc) {
    defineProgram(m, prog);
    Frame g;
    g.module = m;
    g.explicitVars = prog->optionExplicit || (!global && f.explicitVars);
    execBlock(g, prog->top);
    return;
  }
  if (!prog->procs.empty() || !prog->classes.empty()) {
    // Only the definitions go to the module: the names the code Dims stay
    // with the procedure, and its Consts are set as it runs.
    auto defs = std::make_shared<Program>();
    defs->procs.swap(prog->procs);
    defs->classes.swap(prog->classes);
    defineProgram(m, defs);
    defs->procs.swap(prog->procs);
    defs->classes.swap(prog->classes);
  }
  for (auto& [name, text] : prog->topNames) {
    if (f.proc->locals.count(name) || (f.me && f.me->cls_->fieldIndex.count(name))) continue;
    auto defined = m->names.find(name);
    if (defined != m->names.end() && (defined->second->kind == Symbol::Proc || defined->second->kind == Symbol::Class))
      continue;
    if (!f.implicitLocals) f.implicitLocals = std::make_unique<std::unordered_map<std::string, Variant>>();
    f.implicitLocals->try_emplace(name);
  }
  struct Restore {
    Frame& f;
    bool resumeNext;
    ~Restore() { f.resumeNext = resumeNext; }
  } restore{f, f.resumeNext};
  f.resumeNext = false;
  execBlock(f, prog->top);
}

}  // namespace vbs
