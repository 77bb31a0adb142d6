// vbs::ScriptControl: a VBScript host with named modules (the Script Control).
//
// A control holds modules of code ("Global" is always module 1), objects
// added by name that every module sees, and the error of the last failed
// operation.  Typical use:
//
//   vbs::ScriptControl sc;
//   sc.SetLanguage("VBScript");
//   sc.AddObject("LogMsg", logObject);
//   vbs::Module& m = sc.Modules().Add("Exits");
//   m.AddCode("Function OnOpen(c)\n OnOpen = 0\nEnd Function");
//   vbs::Variant r = m.Run("OnOpen", {vbs::Variant::lng(1)});
//
// Every failing operation throws vbs::ControlError after filling Error().
// A control is used by one thread at a time; controls share no state. Only
// an Interrupt reaches a control from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comrt/errorinfo.h"
#include "comrt/variant.h"
#include "vbs/Variant.h"

struct IDispatch;
struct SAFEARRAY;

namespace vbs {

class Engine;
struct ModuleImpl;

// What the last failed operation left behind.
struct ErrorInfo {
  int32_t Number = 0;
  std::string Source;       // "VBScript compilation error", "VBScript runtime error" or an object's source
  std::string Description;
  std::string Text;         // the source line of a compile error, else ""
  int Line = 0;             // 1-based within the block of code; 0 when unknown
  int Column = 0;           // 1-based for compile errors, 0 when unknown
  void Clear() { *this = ErrorInfo(); }
};

// Thrown by every failing operation of the control (the runtime's COM
// error exception); the details are in ScriptControl::Error().
using ControlError = com::ComError;

// Error number and HRESULT of a run that exceeded the control's time-out.
constexpr int32_t kTimeoutHResult = static_cast<int32_t>(0x80004004u);  // E_ABORT
// Error number and HRESULT of a run ended by an Interrupt (E_ABORT too).
constexpr int32_t kInterruptHResult = kTimeoutHResult;

// A request, made from any thread, that the script of a control stop. A
// control that watches it (ScriptControl::SetInterrupt) checks it at every
// loop turn, procedure call and step of a long built-in, and at the start
// of every call; the call it stops fails with the error kInterruptHResult
// "Script execution was interrupted", which On Error cannot trap. The stop
// (as the time-out's) is the whole call's, wherever it falls due: in a
// Class_Terminate, or in a member of a script object that a host calls
// back, it ends that code and the call goes no further than the statement
// that ran it.
//
//   Request(grace): the call that runs once the grace has passed, or the
//     first that starts after that, is stopped, and takes the request: the
//     calls after it run. A request that stands keeps the earlier time.
//   RequestAlways(): every call is stopped, from its next check on, until
//     the request is withdrawn.
//   Withdraw(): no call is stopped any more.
//
// All three may come from any thread at any time; Take is the control's.
// A host's method that waits (a sleep a script asked for) waits through
// WaitInCall, so that a request that falls due meanwhile, or the call's
// time-out, ends its wait; the call then stops as the method returns.
class Interrupt {
 public:
  void Request(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
  void RequestAlways();
  void Withdraw() { due_.store(kNone, std::memory_order_relaxed); }
  // Whether a call is to stop now; a single request is taken by the answer
  // true.
  bool Take();
  // Waits until a call is to stop (as Take would answer true, but leaving
  // the request to the control) or prmLongest has passed; answers whether
  // a call is to stop.
  bool WaitDue(std::chrono::milliseconds prmLongest);

 private:
  static constexpr int64_t kNone = INT64_MAX;
  static constexpr int64_t kAlways = INT64_MIN;
  // When the request falls due, in steady_clock ticks; or kNone, kAlways.
  std::atomic<int64_t> due_{kNone};
  // Wakes the waiters of WaitDue when a request comes.
  std::mutex waitMutex_;
  std::condition_variable requested_;
};

// Waits, in a host's method that a script called on this thread (a sleep
// the script asked for), until prmLongest has passed or the call is to
// stop: the control's time-out for the call has passed, its interrupt has
// fallen due (the request is left to the control), or it is stopping
// already. The control stops the call as soon as the method returns, and
// On Error cannot trap that. Answers whether the call is to stop. On a
// thread that runs no call of a control it waits prmLongest.
bool WaitInCall(std::chrono::milliseconds prmLongest);

struct ProcedureInfo {
  std::string Name;
  int NumArgs = 0;
  bool HasReturnValue = false;
};

class Module {
 public:
  const std::string& Name() const;
  // Compiles the whole block (a compile error adds nothing), defines its
  // procedures and classes, then runs its top-level statements.
  void AddCode(const std::string& code);
  // Evaluates one expression in this module's scope.
  Variant Eval(const std::string& expression);
  // Runs statements in this module's scope.
  void ExecuteStatement(const std::string& statements);
  // The module's procedures in declaration order.
  std::vector<ProcedureInfo> Procedures() const;
  // Calls a procedure of this module (or of "Global") by name with copies of
  // the arguments; a Sub answers Empty.
  Variant Run(const std::string& name, const std::vector<Variant>& args = {});
  // The same with the host's values: a one-dimensional SAFEARRAY of VARIANT
  // (null for no arguments) and a VARIANT result.
  com::Variant Run(const std::string& name, SAFEARRAY* args);

 private:
  friend class Engine;
  friend class ScriptControl;
  Module(Engine* e, ModuleImpl* m) : engine_(e), impl_(m) {}
  Engine* engine_;
  ModuleImpl* impl_;
};

class ModuleCollection {
 public:
  long Count() const;
  // 1-based; 1 is "Global".  Throws ControlError for an index out of range.
  Module& Item(long index);
  // By exact name; throws ControlError when there is none.
  Module& Item(const std::string& name);
  // A new module; an empty or existing name throws ControlError.
  Module& Add(const std::string& name);

 private:
  friend class ScriptControl;
  explicit ModuleCollection(Engine* e) : engine_(e) {}
  Engine* engine_;
};

class ScriptControl {
 public:
  ScriptControl();
  ~ScriptControl();
  ScriptControl(const ScriptControl&) = delete;
  ScriptControl& operator=(const ScriptControl&) = delete;

  const std::string& Language() const;
  // Only "VBScript" (any case) is known; anything else throws ControlError.
  void SetLanguage(const std::string& language);
  bool AllowUI() const;
  void SetAllowUI(bool allow);
  bool UseSafeSubset() const;
  void SetUseSafeSubset(bool safe);
  // Milliseconds a call may run, long built-ins included; -1 for no limit;
  // below -1 throws.  Texts past 128 MiB and arrays past 16 Mi elements
  // raise "Out of memory" (7) whatever the time-out.
  long Timeout() const;
  void SetTimeout(long ms);
  // The interrupt the control watches from its next call on (null: none).
  // The control keeps its own reference.
  void SetInterrupt(std::shared_ptr<Interrupt> interrupt);
  // Where MsgBox writes when AllowUI is true (null: nowhere).
  void SetOutStream(std::ostream* out);

  // Makes an object visible under a name in every module; with addMembers
  // its members are also globals (Print for App.Print), after the scripts'
  // own names and the built-ins.  A name already added throws ControlError.
  void AddObject(const std::string& name, Variant object, bool addMembers = false);
  // The same for a host's object (the control takes its own reference).
  void AddObject(const std::string& name, IDispatch* object, bool addMembers = false);
  ModuleCollection& Modules();
  ErrorInfo& Error();
  // Compiles a block of code as AddCode does and answers the procedures it
  // declares, in the order Module::Procedures would list them after
  // AddCode; nothing of it is added to a module and none of it runs, so a
  // check of code needs none of the objects its statements use.  A compile
  // error throws ControlError with Error() filled as AddCode fills it.
  std::vector<ProcedureInfo> Compile(const std::string& code);
  // Drops every module's code and every named object; "Global" starts empty.
  // References to Module objects taken before are no longer valid.
  void Reset();

  // The same operations on the module "Global".
  void AddCode(const std::string& code);
  Variant Eval(const std::string& expression);
  void ExecuteStatement(const std::string& statements);
  Variant Run(const std::string& name, const std::vector<Variant>& args = {});
  com::Variant Run(const std::string& name, SAFEARRAY* args);

 private:
  std::unique_ptr<Engine> engine_;
  ModuleCollection modules_;
};

}  // namespace vbs
