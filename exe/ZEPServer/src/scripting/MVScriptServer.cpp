// MVScriptServer: the host of the server's VBScript code.
#include "MVScriptServer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>

#include "ZEPMonitoring.h"
#include "comrt/safearray.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVException.h"
#include "vbs/ScriptControl.h"

namespace {

// The monitor is a function-local static, so it is built on first use without data races and
// exists before any CallScript section times against it, whatever order this file's globals are
// set up in.
ZEPMonitoringInfo& CallScriptMonitor() {
  static ZEPMonitoringInfo monitor("ZEPSERVER\\Call Script");
  return monitor;
}
// Made at program start, so that the monitor is registered before the first
// summary even when no script is ever called.
[[maybe_unused]] ZEPMonitoringInfo& gCallScriptMonitor = CallScriptMonitor();

// -1 not yet known, 0 user interface allowed, 1 disabled.
std::atomic<int> gUIDisabled{-1};

// Takes the text by value and lowers it in place byte by byte; the cast to unsigned char keeps
// std::tolower defined for bytes above 127. Letters change according to the current C locale, so
// "DoExit" becomes "doexit".
std::string Lower(std::string prmText) {
  std::transform(prmText.begin(), prmText.end(), prmText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prmText;
}

}  // namespace

// Reads the environment only while the cached value is still -1. The answer is 1 when
// MVUSEREXITNOUI is set, whatever its value, and 0 otherwise. Two threads making the first call at
// once both compute and store the same value. A value stored earlier by gSetUIDisabled skips the
// lookup entirely.
bool MVScriptServer::UIDisabled() {
  int disabled = gUIDisabled.load(std::memory_order_relaxed);
  if (disabled < 0) {
    disabled = std::getenv("MVUSEREXITNOUI") != nullptr ? 1 : 0;
    gUIDisabled.store(disabled, std::memory_order_relaxed);
  }
  return disabled == 1;
}

// Storing 0 or 1 replaces the cached value, so later UIDisabled calls never read the environment.
// Hosts already built keep the setting they applied in Init.
void MVScriptServer::gSetUIDisabled(bool prmDisabled) { gUIDisabled.store(prmDisabled ? 1 : 0); }

std::string MVScriptServer::GetMsgString(unsigned int prmMsgID) {
  // Texts indexed by MessageID: an entry's position equals its enum value, so inserting or
  // removing one in the middle shifts every later id.
  static const char* const kTexts[] = {
      "No scripting language specified for user exit interface.",
      "Invalid user exit timeout value specified.",
      "Null script pointer",
      "User exit interface initialisation failed (could not set script language)",
      "User exit interface initialisation failed",
      "User exit interface initialisation failed (could not set user exit timeout delay)",
      "User exit interface initialisation failed (could not access module collection)",
      "User exit interface initialisation failed (could not get script module name)",
      "User exit interface initialisation failed (could not access \"Global\" module)",
      "Could not instantiate COM message log object in \"UserExitInterface::UserExitInterface\"",
      "Could not instantiate COM \"Application\" object in \"MVScriptServer::MVScriptServer\"",
      "Could not initialize scripting component for",
      "language",
      "Could not allocate/get script module",
      "Failed to add code to module",
      "from file",
      "Could not open script file",
      "for module",
      "Invalid script module handle in MVScriptServer::GetModule",
      "Could not find script module",
      "Invalid user exit code module handle in <",
      "Invalid scripting component in MVScriptServer::Init",
      "Could not set user exit script language to: ",
      "Could not add \"LogMsg\" to script interface in \"MVScriptServer::MVScriptServer\"",
  };
  // std::size gives the entry count, 24, so ids 0 to 23 answer their text and any larger id
  // answers the empty string; for example, 24 gives "".
  return prmMsgID < std::size(kTexts) ? kTexts[prmMsgID] : "";
}

// Never returns; the exception carries only the text, not the id.
void MVScriptServer::Throw(unsigned int prmMsgID) { throw MVException(GetMsgString(prmMsgID)); }

MVScriptServer::MVScriptServer(const std::string& prmScriptLanguage, long prmTimeOutDelay) {
  MVExecBlock block("MVScriptServer::MVScriptServer");
  if (prmScriptLanguage.empty()) Throw(NoScriptingLanguageSpecified);
  if (prmTimeOutDelay < -1) Throw(InvalidUserExitTimeout);
  // The log object is made before the script control, so every failure inside Init can already
  // write to it. The host holds the single reference from new (false: no extra reference taken),
  // and msgLogP is a plain alias of that reference.
  iMsgLogP = com::Ptr<MVScriptLogMsg>(new MVScriptLogMsg(), false);
  msgLogP = iMsgLogP.Get();
  scriptP = std::make_unique<vbs::ScriptControl>();
  Init(prmScriptLanguage, prmTimeOutDelay);
}

// The handle table is cleared first because its pointers refer to module objects that the
// control's Reset discards.
MVScriptServer::~MVScriptServer() {
  moduleV.clear();
  if (scriptP) scriptP->Reset();
}

// Sets the control up step by step; a refused step leaves the control's
// error in the log object and throws the message of that step.
void MVScriptServer::Init(const std::string& prmScriptLanguage, long prmTimeOutDelay) {
  MVExecBlock block("MVScriptServer::Init");
  if (prmScriptLanguage.empty()) Throw(NoScriptingLanguageSpecified);
  if (prmTimeOutDelay < -1) Throw(InvalidUserExitTimeout);
  if (!scriptP) {
    msgLogP->UEFatal(GetMsgString(InvalidScriptComponent));
    Throw(NullScriptPointer);
  }
  try {
    // The language is set first. On refusal, the control's error is written by
    // GetScriptControlError and then replaced by UEFatal with message 22 followed by the language,
    // e.g. "Could not set user exit script language to: VBScript". The exception carries message
    // 3.
    scriptP->SetLanguage(prmScriptLanguage);
  } catch (const vbs::ControlError&) {
    GetScriptControlError("", "");
    msgLogP->UEFatal(GetMsgString(ErrorSettingScriptLanguage) + prmScriptLanguage);
    Throw(UserExitInitFailed);
  }
  // "LogMsg" is added after the language is set and before any code is added, so every module's
  // code can name it. AddObject has already left the control's error in the log when it fails.
  if (!AddObject("LogMsg", iMsgLogP.Get())) Throw(ErrorAddingLogMsgToScriptInterface);

  // step records which setup call is running, so the catch throws that call's message. It is 4 for
  // the user-interface, stream and safe-subset settings, 5 for the time-out, 6 for reaching the
  // module collection or an item, and 7 for reading a name.
  unsigned int step = UserExitInterfaceInitFailed;
  try {
    // A server has no screen: message boxes of scripts go to the output.
    scriptP->SetAllowUI(!UIDisabled());
    scriptP->SetOutStream(&std::cout);
    scriptP->SetUseSafeSubset(false);
    step = InitTimeoutFailed;
    scriptP->SetTimeout(prmTimeOutDelay);
    step = InitFailedCannotAccessModule;
    vbs::ModuleCollection& modules = scriptP->Modules();
    const long count = modules.Count();
    // Control module indexes start at 1. The loop stops at the first module named "Global", which
    // becomes handle 0 because moduleV is still empty here. step is reset each round, so a failure
    // in Item or Name throws its own message.
    for (long i = 1; i <= count && moduleV.empty(); ++i) {
      step = InitFailedCannotAccessModule;
      vbs::Module& module = modules.Item(i);
      step = InitFailedCannotGetScriptModuleName;
      if (module.Name() == "Global") moduleV.push_back(&module);
    }
  } catch (const vbs::ControlError&) {
    GetScriptControlError("", "");
    Throw(step);
  }
  // With no module named "Global", the log holds message 8 and the exception carries that same
  // text.
  if (moduleV.empty()) {
    msgLogP->UEFatal(GetMsgString(InitFailedCannotAccessGlobalModule));
    throw MVException(msgLogP->GetStrMsg());
  }
}

long MVScriptServer::AddCode(const std::string& prmScriptCode, const std::string& prmModuleName,
                             const std::string& prmFileName) {
  MVExecBlock block("MVScriptServer::AddCode");
  // Looks the module up by exact name first and makes it only when absent, so repeated AddCode
  // calls for "Calc" share one module and one handle.
  vbs::Module* module = GetModule(prmModuleName);
  if (!module) module = CreateModule(prmModuleName);
  if (!module) {
    msgLogP->UEFatal(GetMsgString(CouldNotGetScriptModule));
    return -1;
  }
  // A module created just above is already in moduleV, so it keeps its handle even when its first
  // code is then refused.
  const long handle = GetModuleHandle(module);
  try {
    module->AddCode(prmScriptCode);
  } catch (const vbs::ControlError&) {
    CodeRefused(prmModuleName, prmFileName);
    return -1;
  }
  return handle;
}

std::optional<std::vector<vbs::ProcedureInfo>> MVScriptServer::CompileCode(const std::string& prmScriptCode,
                                                                           const std::string& prmModuleName,
                                                                           const std::string& prmFileName) {
  MVExecBlock block("MVScriptServer::CompileCode");
  try {
    // Compiling goes to the control, not to a module, so prmModuleName only serves the error text.
    return scriptP->Compile(prmScriptCode);
  } catch (const vbs::ControlError&) {
    CodeRefused(prmModuleName, prmFileName);
    return std::nullopt;
  }
}

void MVScriptServer::CodeRefused(const std::string& prmModuleName, const std::string& prmFileName) {
  GetScriptControlError("", "");
  // Message 14 is followed by the module name, then optionally by message 15 and the file name,
  // then by the engine's error already in the log. For example: "Failed to add code Calc; from
  // file calc.vbs; " followed by the description.
  std::string text = GetMsgString(FailedToAddCode) + " " + prmModuleName + "; ";
  if (!prmFileName.empty()) text += GetMsgString(FromFile) + " " + prmFileName + "; ";
  msgLogP->UEFatal(text + msgLogP->GetStrMsg());
}

// Goes through the name lookup, so an unknown name answers null without touching the log, unlike
// the handle overload.
vbs::Module* MVScriptServer::GetModule(const std::string& prmModuleName) {
  const long handle = GetModuleHandle(prmModuleName);
  return handle < 0 ? nullptr : moduleV[static_cast<std::size_t>(handle)];
}

vbs::Module* MVScriptServer::GetModule(long prmModuleH) {
  // The negative test runs before the size_t cast, so -1 is rejected instead of turning into a
  // huge index.
  if (prmModuleH < 0 || static_cast<std::size_t>(prmModuleH) >= moduleV.size()) {
    msgLogP->UEFatal(GetMsgString(InvalidScriptModuleHandle));
    return nullptr;
  }
  return moduleV[static_cast<std::size_t>(prmModuleH)];
}

long MVScriptServer::GetModuleHandle(const std::string& prmModuleName) {
  for (std::size_t i = 0; i < moduleV.size(); ++i)
    if (moduleV[i]->Name() == prmModuleName) return static_cast<long>(i);
  return -1;
}

// Compares pointers, not names, so only a module object obtained from this host is found.
long MVScriptServer::GetModuleHandle(const vbs::Module* prmModuleP) {
  if (!prmModuleP) return -1;
  for (std::size_t i = 0; i < moduleV.size(); ++i)
    if (moduleV[i] == prmModuleP) return static_cast<long>(i);
  msgLogP->UEFatal(GetMsgString(CouldNotFindScriptModule));
  return -1;
}

vbs::Module* MVScriptServer::CreateModule(const std::string& prmModuleName) {
  MVExecBlock block("MVScriptServer::CreateModule");
  try {
    // The new module's handle is its position after push_back, i.e. the count before it. With only
    // "Global" present, the first created module gets handle 1.
    vbs::Module& module = scriptP->Modules().Add(prmModuleName);
    moduleV.push_back(&module);
    return &module;
  } catch (const vbs::ControlError&) {
    GetScriptControlError(prmModuleName, "");
    return nullptr;
  }
}

std::optional<vbs::ProcedureInfo> MVScriptServer::GetProcedure(vbs::Module* prmModuleP,
                                                               const std::string& prmProcedureName) {
  MVExecBlock block("MVScriptServer::GetProcedure");
  if (!prmModuleP) return std::nullopt;
  // Both sides are lowered, so "doexit" finds a procedure declared "DoExit". The first match in
  // the order Procedures lists them wins.
  const std::string wanted = Lower(prmProcedureName);
  for (vbs::ProcedureInfo& procedure : prmModuleP->Procedures())
    if (Lower(procedure.Name) == wanted) return std::move(procedure);
  return std::nullopt;
}

bool MVScriptServer::AddObject(const std::string& prmObjectName, IDispatch* prmObject) {
  MVExecBlock block("MVScriptServer::AddObject");
  try {
    scriptP->AddObject(prmObjectName, prmObject, false);
    return true;
  } catch (const vbs::ControlError&) {
    GetScriptControlError(prmObjectName, "");
    return false;
  }
}

bool MVScriptServer::CallScript(const std::string& prmExitName, long prmModuleH,
                                std::span<const com::Variant* const> prmArgPV, com::Variant& prmReturnValue) {
  MVExecBlock block("MVScriptServer::CallScript");
  // The section covers the whole call, failed ones included, until return.
  ZEPMonitoringSection section(CallScriptMonitor());
  vbs::Module* module = GetModule(prmModuleH);
  if (!module) {
    msgLogP->UEFatal(GetMsgString(InvalidUserExitHandle) + prmExitName + ">");
    return false;
  }

  // The procedure gets copies: nothing is written back through ByRef.
  SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(prmArgPV.size()));
  if (!args) throw std::bad_alloc();
  for (LONG i = 0; i < static_cast<LONG>(prmArgPV.size()); ++i) {
    const com::Variant* arg = prmArgPV[static_cast<std::size_t>(i)];
    com::Variant empty;
    SafeArrayPutElement(args, &i, const_cast<com::Variant*>(arg ? arg : &empty));
  }
  bool failed = false;
  // The exception is only flagged here, so SafeArrayDestroy frees the argument copies on both
  // paths before the error is reported.
  try {
    prmReturnValue = module->Run(prmExitName, args);
  } catch (const vbs::ControlError&) {
    failed = true;
  }
  SafeArrayDestroy(args);
  if (failed) {
    // AddError then names the module and the procedure in the log text.
    GetScriptControlError(module->Name(), prmExitName);
    return false;
  }
  return true;
}

bool MVScriptServer::ValidateScriptSyntax(const std::string& prmCode, const std::string& prmModuleName,
                                          std::string* prmErrorP, MVScriptServer* prmServerP) {
  MVExecBlock block("MVScriptServer::ValidateScriptSyntax");
  // own keeps a host made here alive until return; building it can throw MVException from the
  // constructor. A given host is used as it is, and its log object keeps any refused text
  // afterwards.
  std::unique_ptr<MVScriptServer> own;
  if (!prmServerP) {
    own = std::make_unique<MVScriptServer>("VBScript", -1);
    prmServerP = own.get();
  }
  // The code is compiled as "Global", and prmModuleName is passed as the file name, so a refusal
  // reads "Failed to add code Global; from file <prmModuleName>; " followed by the engine's error.
  const bool compiles = prmServerP->CompileCode(prmCode, "Global", prmModuleName).has_value();
  if (!compiles && prmErrorP) *prmErrorP = prmServerP->GetMsgLogP()->GetStrMsg();
  return compiles;
}

void MVScriptServer::SetInterrupt(std::shared_ptr<vbs::Interrupt> prmInterrupt) {
  if (scriptP) scriptP->SetInterrupt(std::move(prmInterrupt));
}

void MVScriptServer::GetScriptControlError(const std::string& prmModule, const std::string& prmProc) {
  msgLogP->AddError(scriptP->Error(), prmModule, prmProc);
}
