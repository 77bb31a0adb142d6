// The main object's configuration: when it is loaded again, the load
// through the configuration adapter with the options that shape it, the
// check of the database's version, the release, and the usage text.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "MVMemory.h"
#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerMain.h"
#include "ServerOutput.h"
#include "ServerSnapshot.h"
#include "ServerTestPoint.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPProperty.h"
#include "ZEPTransaction.h"
#include "ServerMainCatch.h"
#include "comrt/errorinfo.h"
#include "mvcore/MVCommandLine.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVException.h"
#include "mvcore/MVString.h"

namespace {

// The internal version of this server; the database's VERSION must hold it.
const char* const kInternalVersion = "2.0.2";

// Script work done at most once per process, and the nesting of loads (a
// load after a script import loads again from inside itself).
std::mutex gOnceMutex;
bool gDeleteDone = false;
bool gImportDone = false;
int gLoadDepth = 0;
ZEPServerMain::ScriptEntries gScriptEntries;

ZEPServerMain::ScriptEntries ScriptEntriesNow() {
  std::lock_guard<std::mutex> guard(gOnceMutex);
  return gScriptEntries;
}

// A status saying that this server has no part that does prmWhat.
ZEPStatus NotAvailable(const char* prmWhat) {
  return ZEPErrorStr(__FILE__, __LINE__, "The option %s cannot be honoured: this server has no part that does it",
                     prmWhat);
}

// A system parameter as a number: an Integer as it is, a text only when it
// is a whole decimal number (blanks around it allowed); anything else -1.
int SchemaNumber(const ZEPData& prmValue) {
  if (prmValue.GetType() == ZEP::Integer) return static_cast<int>(prmValue.AsInteger(-1));
  if (prmValue.GetType() != ZEP::String) return -1;
  const std::string text = prmValue.AsString("");
  std::size_t begin = text.find_first_not_of(" \t");
  const std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return -1;
  std::string digits = text.substr(begin, end - begin + 1);
  std::size_t first = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
  if (first == digits.size() || digits.size() > 10) return -1;
  for (std::size_t i = first; i < digits.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(digits[i]))) return -1;
  }
  return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

// A text as an SQL string literal.
std::string Quoted(const std::string& prmText) {
  std::string out = "'";
  for (char c : prmText) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Switches OutStream off for a load below verbose level 2, and on again
// however the load ends.
class OutStreamMute {
 public:
  explicit OutStreamMute(bool prmMute) : mute(prmMute) {
    if (mute) OutStream.SetOutputMode(false);
  }
  ~OutStreamMute() { Release(); }
  void Release() {
    if (mute) OutStream.SetOutputMode(true);
    mute = false;
  }

 private:
  bool mute;
};

// Writes one line to ErrStream in one piece (the stream hands on every
// write as it comes).
void ErrLine(const std::string& prmText) { ErrStream << prmText + "\n" << std::flush; }

// Counts one load in and out of the nesting.
class LoadDepth {
 public:
  LoadDepth() : outermost(++gLoadDepth == 1) {}
  ~LoadDepth() { --gLoadDepth; }
  const bool outermost;
};

// The directory of ZEPSCRIPTS, read at the first import of the process.
std::string ScriptsFromEnvironment() {
  static const std::string value = [] {
    const char* v = std::getenv("ZEPSCRIPTS");
    return std::string(v != nullptr ? v : "");
  }();
  return value;
}

}  // namespace

void ZEPServerMain::SetScriptEntries(const ScriptEntries& prmEntries) {
  std::lock_guard<std::mutex> guard(gOnceMutex);
  gScriptEntries = prmEntries;
}

void ZEPServerMain::ResetScriptOnceForTesting() {
  std::lock_guard<std::mutex> guard(gOnceMutex);
  gDeleteDone = false;
  gImportDone = false;
}

int ZEPServerMain::GetCurrentSchema() {
  std::lock_guard guard(globalCSection);
  return currentSchema;
}

bool ZEPServerMain::IsNewSchema(bool /*prmValidateMeta*/) {
  std::lock_guard guard(globalCSection);
  if (currentSchema == -1) return true;
  return SchemaNumber(GetSchemaVersion("SCHEMA_VERSION", false)) != currentSchema;
}

// A load is watched from the moment it holds the lock of the loads, so
// that a load waiting for that lock (behind another) loses no grace.
void ZEPServerMain::WatchLoad() {
  std::lock_guard guard(loadWatchCSection);
  if (loadsWatched++ > 0) return;
  loadStepBegan = std::chrono::steady_clock::now();
  loadWaitsCut = false;
  if (abort.load() || loadsCutAtOnce) ArmLoadCutter();
}

// A step that is under way does not wait: it gets the grace of its own.
void ZEPServerMain::LoadStepBegins() {
  std::lock_guard guard(loadWatchCSection);
  loadStepBegan = std::chrono::steady_clock::now();
  loadWatchChanged.notify_all();
}

// The calls wait as usual again once the load has ended: the cut is the
// load's alone (nothing else in this process puts a lasting cancel in
// force), so the load that made it withdraws it.
void ZEPServerMain::UnwatchLoad() {
  std::thread cutter;
  {
    std::lock_guard guard(loadWatchCSection);
    if (--loadsWatched > 0) return;
    cutter = std::move(loadCutter);
    loadWatchChanged.notify_all();
  }
  if (cutter.joinable()) cutter.join();
  std::lock_guard guard(loadWatchCSection);
  if (!loadWaitsCut) return;
  loadWaitsCut = false;
  ZEPAdapter::gWithdrawCallCancel();
}

// An end at once, or the end of the process, leaves a load no grace: the
// cutter (armed now when a load runs, else by the next load's watch) cuts
// its waits at once. Until the abort is cleared.
void ZEPServerMain::CutLoadsAtOnce() {
  std::lock_guard guard(loadWatchCSection);
  loadsCutAtOnce = true;
  if (loadsWatched > 0) ArmLoadCutter();
  loadWatchChanged.notify_all();
}

void ZEPServerMain::ArmLoadCutter() {
  if (loadCutter.joinable()) return;
  const auto armed = std::chrono::steady_clock::now();
  loadCutter = std::thread([this, armed] {
    std::unique_lock guard(loadWatchCSection);
    for (;;) {
      if (loadsWatched == 0) return;
      if (loadsCutAtOnce) break;
      const auto due = std::max(loadStepBegan, armed) + kLoadGrace;
      if (std::chrono::steady_clock::now() >= due) break;
      loadWatchChanged.wait_until(guard, due);
    }
    loadWaitsCut = true;
    guard.unlock();
    ZEPAdapter::gCancelCallsUntilWithdrawn();
  });
}

ZEPStatus ZEPServerMain::LoadSchema(bool prmValidateMeta, const MVCommandLine& prmOptions, bool prmOwnClaim) {
  // A load that waits (for a configuration database another holds locked)
  // is what an end at once cuts.
  ++loadsRunning;
  struct Counted {
    std::atomic<int>& count;
    ~Counted() { --count; }
  } counted{loadsRunning};
  std::lock_guard guard(globalCSection);
  // And what an abort cuts once its grace has passed.
  struct Watched {
    ZEPServerMain& main;
    explicit Watched(ZEPServerMain& prmMain) : main(prmMain) { main.WatchLoad(); }
    ~Watched() { main.UnwatchLoad(); }
  } watched(*this);
  const bool outermost = gLoadDepth == 0;
  ZEPStatus result;
  std::unique_ptr<LoadDepth> depth;
  // The lines that say why the load failed, told once it has ended.
  std::vector<std::string> lines;
  try {
    // Every way out of the steps comes back here, so that a failed load
    // always leaves the version -1.
    result = [&]() -> ZEPStatus {
      ZEPStatus stt;
      if (!IsNewSchema(prmValidateMeta)) return stt;
      if (runningProfiles != 0 || (executing && !prmOwnClaim)) {
        return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning);
      }
      depth = std::make_unique<LoadDepth>();
      if (depth->outermost) {
        // What Init's load left for its Execute is older than this load.
        std::lock_guard initGuard(initCSection);
        initLoadFailure = ZEPStatus();
      }
      if (depth->outermost) OutStream << ServerMessage(ServerMsg::LoadingConfiguration) << std::endl;
      ServerTestPoint("main-loading");
      LoadStepBegins();

      long serverJobId = -1;
      {
        std::lock_guard logGuard(logCSection);
        if (serverLogJobP != nullptr) serverJobId = serverLogJobP->GetJobID();
      }

      if (!MessageManager::Init(prmOptions.GetArg("LANGUAGE", "ENU").c_str())) {
        return ZEPErrorCondition(ZEP::Fatal, -1, __FILE__, __LINE__, "Invalid message file");
      }
      ResetSlaveIds();

      const std::string adapterName = prmOptions.GetArg("ADAPTER", "OleDB");
      ZEPAdapter* adapter = ZEPAdapter::gGetInstance(adapterName);
      if (adapter == nullptr) {
        lines.push_back(ServerMessage(ServerMsg::NoAdapter) + ": " + adapterName);
        stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::ConfigAdapterUnknown));
        stt.Add(ZEPAdapter::gGetError(true));
        return stt;
      }

      ReleaseConfig();

      // The connect properties from the options; the count and the flags are
      // read at each step, since a Dynamic property re-evaluates the others.
      ZEPCollection<ZEPProperty> properties = adapter->vGetConnectProperties();
      for (unsigned i = 0; i < properties.size(); ++i) {
        ZEPProperty& property = properties[i];
        std::string value = prmOptions.GetArg(property.Name().c_str(), "__NULL");
        // The password may come from the environment rather than from an
        // option text that every local user can read in the process list.
        const char* fromEnvironment = std::getenv(kPasswordVariable);
        const bool password = MVIsEqualText(property.Name(), "Password", MVString::NoCaseSensitive);
        if (value == "__NULL" && fromEnvironment != nullptr && *fromEnvironment != '\0' && password) {
          value = fromEnvironment;
        }
        if (!property.IsWritable()) continue;
        if (value == "__NULL") {
          if (property.IsOptional()) continue;
          std::string line = ServerMessage(ServerMsg::ConnectPropertyMissing) + ": " + property.Name();
          // Where a password may come from: the option, or the variable a job would rather use.
          if (password)
            line += "; " + ServerMessage(ServerMsg::PasswordWhere, property.Name().c_str(), kPasswordVariable);
          lines.push_back(line);
          for (const std::string& usage : UsageLines(properties)) lines.push_back(usage);
          stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::ConfigUsage));
          return stt;
        }
        const ZEPStatus set = property.Set(ZEPData(value));
        if (!set.IsOk()) stt.Add(set);
        if (property.IsDynamic()) {
          const ZEPStatus evaluated = adapter->vEvalConnectProperties(properties);
          if (!evaluated.IsOk()) stt.Add(evaluated);
        }
        if (stt.IsError()) return stt;
      }

      LoadStepBegins();
      ZEPConnection* connection = adapter->Open("ZEPConfig", properties);
      if (connection == nullptr) {
        stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::ConfigConnectionFailed));
        stt.Add(ZEPAdapter::gGetError(true));
        lines.push_back(ServerMessage(ServerMsg::ConfigCannotOpen));
        return stt;
      }

      const bool fullVerbose = ZEPCurrentVerboseMode == ZEPFullVerbose;
      bool notConfigDatabase = false;
      int versionRead = -1;
      const ScriptEntries entries = ScriptEntriesNow();
      {
        OutStreamMute mute(!fullVerbose);
        configP = std::make_unique<ServerCfg::Cfg>();
        bufferP = std::make_unique<ServerCfg::SnapshotStream>();
        configP->SetSource(connection);
        configP->SetStream(bufferP.get());
        // A database without the server's tables (another application's
        // file, an empty one) is named as such first, before the load would
        // report the first table it misses; nothing is read or written there.
        if (ZEPAdapter::gGetClassP("ZEPConfig::ZEP_SYSPARAMTYPE") == nullptr) {
          ZEPAdapter::gGetError(true);
          notConfigDatabase = true;
          stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::SysParamTableMissing, "ZEP_SYSPARAMTYPE"));
        }
        bool deleteNow = false;
        if (!notConfigDatabase && prmOptions.ArgPresent("DELETESCRIPT")) {
          std::lock_guard<std::mutex> onceGuard(gOnceMutex);
          deleteNow = !gDeleteDone;
          gDeleteDone = true;
        }
        if (deleteNow) {
          const ZEPStatus deleted = entries.deleteScripts ? entries.deleteScripts(*configP) : NotAvailable("DELETESCRIPT");
          stt.Add(deleted);
        }
        // The version and the tables it stands for are read in one
        // transaction that only reads: another process's change (a profile
        // with its class couple, field couples and data transfer, say) is
        // seen whole or not at all, never a part of it, and the version
        // recorded is the one of what was read. It takes no write lock, and
        // it ends before the job log writes on this connection.
        if (!stt.IsError()) {
          ZEPTransaction reading("LoadConfiguration", connection, ZEPTransaction::ReadOnly);
          if (!reading.IsActive()) stt.Add(ZEPAdapter::gGetError(true));
          // When the version cannot be read here, the read after the load
          // says why.
          if (!stt.IsError()) {
            ZEPStatus unread;
            versionRead = SchemaNumber(ReadSystemParameter("SCHEMA_VERSION", false, unread));
            if (!unread.IsOk()) versionRead = -1;
          }
          if (!stt.IsError()) {
            LoadStepBegins();
            const ZEPStatus loaded = configP->Load();
            if (!loaded.IsOk()) stt.Add(loaded);
          }
          if (reading.IsActive()) {
            const ZEPStatus ended = reading.Rollback();
            if (!ended.IsOk()) stt.Add(ended);
          }
        }
        if (!stt.IsError() && fullVerbose) OutStream << *configP << std::endl;
      }

      if (notConfigDatabase) return stt;
      ZEPStatus written;
      {
        std::lock_guard logGuard(logCSection);
        serverLogP = std::make_unique<ZEPServerLog>(connection);
        if (serverJobId != -1) serverLogJobP = OpenLogJob(nullptr, serverJobId, written);
      }
      ReportJobLogWrite(written);

      bool importNow = false;
      if (prmOptions.ArgPresent("IMPORTSCRIPT")) {
        std::lock_guard<std::mutex> onceGuard(gOnceMutex);
        importNow = !gImportDone;
      }
      if (importNow) {
        LoadStepBegins();
        const std::string directory = prmOptions.GetArg("IMPORTSCRIPT", ScriptsFromEnvironment().c_str());
        if (!stt.IsError()) {
          const ZEPStatus imported =
              entries.importScripts ? entries.importScripts(*configP, directory, prmOptions.ArgPresent("FORCE"),
                                                            prmOptions.ArgPresent("DATABASEEDIT"))
                                    : NotAvailable("IMPORTSCRIPT");
          if (!imported.IsOk()) stt.Add(imported);
        }
        if (!stt.IsError()) {
          // Every main process sharing the database finds a new version and
          // loads again; this one does so at once, reading the new scripts.
          GetSchemaVersion("SCHEMA_VERSION", true);
          {
            std::lock_guard<std::mutex> onceGuard(gOnceMutex);
            gImportDone = true;
          }
          currentSchema = -1;
          stt.Add(LoadSchema(prmValidateMeta, prmOptions, prmOwnClaim));
          return stt;
        }
      }

      LoadStepBegins();
      if (prmOptions.ArgPresent("EXPORTSCRIPT") && !stt.IsError()) {
        const std::string directory = prmOptions.GetArg("EXPORTSCRIPT", "");
        const ZEPStatus exported = entries.exportScripts ? entries.exportScripts(*configP, directory)
                                                         : NotAvailable("EXPORTSCRIPT");
        if (!exported.IsOk()) stt.Add(exported);
      }

      if (entries.initializeCache) {
        const ZEPStatus cache = entries.initializeCache(*this, *configP);
        if (!cache.IsOk()) stt.Add(cache);
      }

      if (!stt.IsError()) {
        LoadStepBegins();
        // Read again for its rows: a database without them fails the load
        // here, as it always did.
        GetSchemaVersion("SCHEMA_VERSION", false);
        currentSchema = versionRead;
        currentMetaSchema = SchemaNumber(GetSchemaVersion("SCHEMA_METAVERSION", false));
        ValidateSchemaVersion();
      }

      if (stt.IsOk() && prmOptions.ArgPresent("VALIDATE")) {
        LoadStepBegins();
        const ZEPStatus valid = entries.validateScripts ? entries.validateScripts(*this) : NotAvailable("VALIDATE");
        if (!valid.IsOk()) stt.Add(valid);
      }
      return stt;
    }();
  }
  SERVER_CATCH_ALL(result)
  RemoveUnwantedStatus(result);
  if (result.IsError()) currentSchema = -1;
  // A load that failed in a run stopped from outside (its wait cut, or
  // failing anyway) says the stop first, and the lines of a load that
  // fails by itself go.
  ZEPStatus stop;
  if (outermost && result.IsError() && !result.Is(ServerMsg::AlreadyRunning)) stop = GetAbortCause();
  if (!stop.IsEmpty()) {
    TellLoadLines({}, prmOwnClaim);
    stop.Add(result);
    return stop;
  }
  TellLoadLines(lines, prmOwnClaim);
  return result;
}

// Under globalCSection, so that the load that told the lines and the run's
// load that would tell them again are one after the other.
void ZEPServerMain::TellLoadLines(const std::vector<std::string>& prmLines, bool prmOwnClaim) {
  bool told = false;
  {
    std::lock_guard guard(initCSection);
    if (prmOwnClaim) {
      told = !prmLines.empty() && prmLines == shownLoadLines;
      shownLoadLines.clear();
    } else {
      shownLoadLines = prmLines;
    }
  }
  if (told) return;
  for (const std::string& line : prmLines) ErrLine(line);
}

ZEPData ZEPServerMain::GetSchemaVersion(const std::string& prmKey, bool prmUpdate) {
  MVExecBlock block("ZEPServerMain::GetSchemaVersion");
  ZEPStatus stt;
  const ZEPData result = ReadSystemParameter(prmKey, prmUpdate, stt);
  if (!stt.IsOk()) Throw(stt);
  return result;
}

ZEPData ZEPServerMain::ReadSystemParameter(const std::string& prmKey, bool prmUpdate, ZEPStatus& prmStatus) {
  ZEPData result(-1L, ZEP::Integer);
  ZEPStatus stt;
  // A client may ask for this while a run writes its job log on the same
  // connection (any request loads first when the version changed): the
  // connection serves one thread at a time.
  std::unique_lock<os_critical_section> dbGuard(ZEPLogObject::GetDatabaseLock());
  ZEPClass* types = ZEPAdapter::gGetClassP("ZEPConfig::ZEP_SYSPARAMTYPE");
  if (types == nullptr) {
    stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::SysParamTableMissing, "SYS_PARAMTYPE"));
  } else {
    ZEPObject type = types->GetObject("TYPENAME = " + Quoted(prmKey), ZEP::SearchExternal);
    if (!type.IsValid()) {
      stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::SysParamMissing, prmKey.c_str()));
    } else {
      const std::string condition = "PARAMNUMBER = " + std::to_string(type.GetData("TYPENUMBER").AsInteger(-1));
      ZEPClass* params = ZEPAdapter::gGetClassP("ZEPConfig::ZEP_SYSPARAM");
      ZEPObject param = params != nullptr ? params->GetObject(condition, ZEP::SearchExternal) : ZEPObject();
      if (!param.IsValid()) {
        stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::SysParamMissing, condition.c_str()));
      } else {
        result = param.GetData("PARAMVALUE");
        if (prmUpdate) {
          const int raised = SchemaNumber(result) + 1;
          stt.Add(param.SetData("PARAMVALUE", ZEPData(std::to_string(raised))));
          if (stt.IsOk()) stt.Add(param.Save());
        }
      }
    }
  }
  dbGuard.unlock();
  if (!stt.IsOk()) {
    stt.Add(ZEPAdapter::gGetError(true));
    prmStatus.Add(stt);
  }
  return result;
}

void ZEPServerMain::ValidateSchemaVersion() {
  const ZEPData version = GetSchemaVersion("VERSION", false);
  if (version.AsString("") == kInternalVersion) return;
  ZEPStatus stt = ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::VersionMismatch);
  stt.SetContext(ServerMessage(ServerMsg::InternalVersionLabel), ZEPData(kInternalVersion));
  stt.SetContext(ServerMessage(ServerMsg::DatabaseVersionLabel), version);
  Throw(stt);
}

void ZEPServerMain::ReleaseConfig() {
  // Queued transaction entries point into the job log: written first.
  if (serverOutputP != nullptr) serverOutputP->ReleaseLogging();
  std::lock_guard guard(globalCSection);
  ZEPStatus written;
  {
    // The records go with the log: no open entry may point into it. What
    // they hold is written first, so that the log's own last flush (in its
    // destructor, under the lock) has nothing left to fail.
    std::lock_guard logGuard(logCSection);
    if (serverLogP) {
      written = serverLogP->Flush();
      // A log that cannot be written was reported where the run met it,
      // or is reported here once.
      if (!serverLogP->GetBroken().IsEmpty()) written = serverLogP->TakeBrokenToReport();
    }
    jobPMAP.clear();
    jobsWithRow.clear();
    CountOpenProfileJobs();
    jobActionPMAP.clear();
    serverLogJobP = nullptr;
    serverLogP.reset();
  }
  if (!written.IsOk()) ZEPStreamStatus(written);
  // The cache refers to the configuration and its callbacks to the
  // library's lists: it goes first, taking its callbacks off those lists.
  serverCacheP.reset();
  if (configP) configP->SetStream(nullptr);
  bufferP.reset();
  configP.reset();
}

ZEPStatus ZEPServerMain::MakeScriptCache(ZEPServerMain& prmMain, ServerCfg::Cfg& prmCfg) {
  MVExecBlock block("ZEPServerMain::MakeScriptCache");
  std::lock_guard guard(prmMain.globalCSection);
  prmMain.serverCacheP.reset();
  prmMain.serverCacheP = std::make_unique<ZEPServerCache>(prmMain.cacheProcess, prmCfg);
  return prmMain.serverCacheP->Initialize(true);
}

ZEPStatus ZEPServerMain::ValidateCachedScripts(ZEPServerMain& prmMain) {
  MVExecBlock block("ZEPServerMain::ValidateCachedScripts");
  std::lock_guard guard(prmMain.globalCSection);
  if (!prmMain.serverCacheP) return NotAvailable("VALIDATE");
  return prmMain.serverCacheP->ValidateScripts();
}

namespace {

// One option of the usage text: a tab, "[ " when optional, "/" and the name,
// ":"<value>"" when a value is described, " ]" when optional.
std::string UsageArg(const std::string& prmName, const std::string& prmValue, bool prmOptional) {
  std::string line = "\t";
  if (prmOptional) line += "[ ";
  line += "/" + prmName;
  if (!prmValue.empty()) line += ":\"" + prmValue + "\"";
  if (prmOptional) line += " ]";
  return line + "\n";
}

}  // namespace

std::string ZEPServerMain::UsageText(const ZEPCollection<ZEPProperty>& prmProperties) {
  std::string text = ServerMessage(ServerMsg::UsageLabel) + ": " + Name() + "\n";
  text += UsageArg("Adapter", ServerMessage(ServerMsg::UsageAdapter), true);
  for (unsigned i = 0; i < prmProperties.size(); ++i) {
    const ZEPProperty& property = prmProperties[i];
    if (!property.IsWritable()) continue;
    std::string value;
    if (property.HasChoice()) {
      value = "(";
      const auto& choice = property.GetChoice();
      for (std::size_t c = 0; c < choice.size(); ++c) value += (c > 0 ? ", " : "") + choice[c];
      value += ")";
    } else {
      value = ServerMessage(ServerMsg::UsageValue);
    }
    text += UsageArg(property.Name(), value, property.IsOptional());
  }
  text += UsageArg("Profile", ServerMessage(ServerMsg::ContextProfile), true);
  text += UsageArg("Verbose (0,1,2)", "", true);
  text += UsageArg("[No]Console", "", true);
  text += UsageArg("Language", ServerMessage(ServerMsg::UsageLanguage), true);
  text += UsageArg("ImportScript", "[:Optional directory to import from]", true);
  text += UsageArg("ExportScript", "[:Optional directory to export to]", true);
  text += UsageArg("Force", "Force the import of scripts.", true);
  return text;
}

std::vector<std::string> ZEPServerMain::UsageLines(const ZEPCollection<ZEPProperty>& prmProperties) {
  // A line at a time: each reaches the clients as a line of its own.
  const std::string text = UsageText(prmProperties);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back("\n");
  return lines;
}
