// MVScriptServer: the host of the server's VBScript code.
//
// One host wraps one script control (vbs::ScriptControl) and adds modules
// addressed by integer handles, code added to a named module (made on first
// use), procedure lookup by name and calls with VARIANT arguments. Scripts
// see the host's log object (MVScriptLogMsg) as "LogMsg".
//
// The host returns no status: every failure of the script control is put as
// text into the log object, and the operation answers a plain result (-1 for
// a handle, null for a module, false for a call). The owner reads and resets
// the log object after each operation.
//
//   MVScriptServer host("VBScript", -1);
//   long h = host.AddCode("Function Twice(n)\n Twice = 2 * n\nEnd Function\n", "Calc", "");
//   com::Variant arg(int32_t(21)), result;
//   const com::Variant* args[] = {&arg};
//   if (!host.CallScript("Twice", h, args, result))
//     report(host.GetMsgLogP()->GetStrMsg());
//
// Module handles: 0 is the module "Global"; every module made later is
// appended, so a handle never changes or is reused while the host lives.
// Module names compare with regard to case, procedure names without.
//
// A derived host replaces the texts of GetMsgString; while the base is being
// built, the built-in texts below are the ones used.
//
// Threads: a host is used by one thread at a time and takes no lock; only
// its interrupt may be requested from another thread.
#ifndef ZEPSERVER_MVSCRIPTSERVER_H
#define ZEPSERVER_MVSCRIPTSERVER_H

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MVScriptLogMsg.h"
#include "comrt/ptr.h"
#include "comrt/variant.h"

struct IDispatch;

namespace vbs {
class Interrupt;
class ScriptControl;
class Module;
struct ProcedureInfo;
}  // namespace vbs

class MVScriptServer {
 public:
  enum MessageID {
    NoScriptingLanguageSpecified = 0,
    InvalidUserExitTimeout = 1,
    NullScriptPointer = 2,
    UserExitInitFailed = 3,
    UserExitInterfaceInitFailed = 4,
    InitTimeoutFailed = 5,
    InitFailedCannotAccessModule = 6,
    InitFailedCannotGetScriptModuleName = 7,
    InitFailedCannotAccessGlobalModule = 8,
    ErrorCreatingMessageLogObject = 9,
    ErrorCreatingApplicationObject = 10,
    CouldNotInitScript = 11,
    Language = 12,
    CouldNotGetScriptModule = 13,
    FailedToAddCode = 14,
    FromFile = 15,
    CouldNotOpenScriptFile = 16,
    ForModule = 17,
    InvalidScriptModuleHandle = 18,
    CouldNotFindScriptModule = 19,
    InvalidUserExitHandle = 20,
    InvalidScriptComponent = 21,
    ErrorSettingScriptLanguage = 22,
    ErrorAddingLogMsgToScriptInterface = 23,
  };

  // Builds the host: sets the language, adds "LogMsg", allows the user
  // interface unless it is disabled (UIDisabled), switches the safe subset
  // off, sets the time-out (milliseconds, -1 for none) and finds "Global".
  // Throws MVException with the text of message 0 for an empty language, of
  // message 1 for a time-out below -1, and of messages 2 to 8 or 23 when
  // the script control refuses a step (the control's error is then in the
  // log object).
  MVScriptServer(const std::string& prmScriptLanguage, long prmTimeOutDelay);
  // Resets the script control, which discards every module and its code.
  virtual ~MVScriptServer();
  MVScriptServer(const MVScriptServer&) = delete;
  MVScriptServer& operator=(const MVScriptServer&) = delete;

  // The text of a host message; "" for an unknown id.
  virtual std::string GetMsgString(unsigned int prmMsgID);

  // Adds code to the module of that name, making it when there is none, and
  // answers the module's handle. Code that does not compile adds nothing:
  // -1, with a fatal text in the log object naming the module (and
  // prmFileName when not empty) followed by the engine's error.
  long AddCode(const std::string& prmScriptCode, const std::string& prmModuleName,
               const std::string& prmFileName);

  // Compiles code as AddCode would and answers the procedures it declares,
  // in the order a module would list them; nothing of it is added to a
  // module and none of it runs. Code that does not compile: nothing, with
  // the fatal text AddCode would leave in the log object.
  std::optional<std::vector<vbs::ProcedureInfo>> CompileCode(const std::string& prmScriptCode,
                                                             const std::string& prmModuleName,
                                                             const std::string& prmFileName);

  // The module of that name (with regard to case); null when there is none.
  vbs::Module* GetModule(const std::string& prmModuleName);
  // The module at that handle; null, with a fatal text (message 18) in the
  // log object, for a handle outside 0 .. count-1.
  vbs::Module* GetModule(long prmModuleH);
  // The handle of the module of that name, or -1.
  long GetModuleHandle(const std::string& prmModuleName);
  // The handle of that module, or -1: silently for null, with a fatal text
  // (message 19) for a module of no handle.
  long GetModuleHandle(const vbs::Module* prmModuleP);
  // Adds a module of that name and answers it; null, with the control's
  // error in the log object, when the control refuses (empty or taken name).
  vbs::Module* CreateModule(const std::string& prmModuleName);

  // The procedure of that name in the module, names compared without
  // regard to case; nothing when there is none.
  std::optional<vbs::ProcedureInfo> GetProcedure(vbs::Module* prmModuleP, const std::string& prmProcedureName);

  // Makes an object visible to every module under a name (its members are
  // not added to the global names); false, with the control's error in the
  // log object, when the control refuses.
  bool AddObject(const std::string& prmObjectName, IDispatch* prmObject);

  // Runs procedure prmExitName of the module with handle prmModuleH with
  // copies of the arguments and puts its result into prmReturnValue. False
  // when the handle is invalid (message 20 + name + ">" in the log object)
  // or the engine reports an error (unknown procedure, wrong number of
  // arguments, a run-time error), which the log object then holds, naming
  // the module and the procedure. Every call is timed by the monitor
  // "ZEPSERVER\Call Script".
  bool CallScript(const std::string& prmExitName, long prmModuleH, std::span<const com::Variant* const> prmArgPV,
                  com::Variant& prmReturnValue);

  // Whether the code compiles as code of the module "Global" of prmServerP,
  // or of a host made for this call when prmServerP is null; nothing of it
  // is added or run. prmModuleName names the script in the error text,
  // which is copied into *prmErrorP when the code is refused and prmErrorP
  // is given.
  static bool ValidateScriptSyntax(const std::string& prmCode, const std::string& prmModuleName,
                                   std::string* prmErrorP, MVScriptServer* prmServerP);

  // Copies the control's last error into the log object with two context
  // names (module, procedure).
  void GetScriptControlError(const std::string& prmModule, const std::string& prmProc);

  // The interrupt the control watches (null: none): the calls it stops
  // fail with their error in the log object, as any failed call does.
  void SetInterrupt(std::shared_ptr<vbs::Interrupt> prmInterrupt);

  MVScriptLogMsg* GetMsgLogP() const { return msgLogP; }
  // The number of modules: the valid handles are 0 .. count-1.
  long GetModuleCount() const { return static_cast<long>(moduleV.size()); }

  // Sets the user-interface switch for every host made afterwards in this
  // process, in place of reading MVUSEREXITNOUI (for tests).
  static void gSetUIDisabled(bool prmDisabled);

 protected:
  // True when MVUSEREXITNOUI is set (any value), read once per process.
  static bool UIDisabled();

 private:
  void Init(const std::string& prmScriptLanguage, long prmTimeOutDelay);
  // Puts the control's error of code refused for prmModuleName into the log
  // object as a fatal text naming the module (and prmFileName).
  void CodeRefused(const std::string& prmModuleName, const std::string& prmFileName);
  [[noreturn]] void Throw(unsigned int prmMsgID);

  com::Ptr<MVScriptLogMsg> iMsgLogP;
  MVScriptLogMsg* msgLogP = nullptr;
  std::unique_ptr<vbs::ScriptControl> scriptP;
  // Position = handle; the control's module objects stay valid until Reset.
  std::vector<vbs::Module*> moduleV;
};

#endif  // ZEPSERVER_MVSCRIPTSERVER_H
