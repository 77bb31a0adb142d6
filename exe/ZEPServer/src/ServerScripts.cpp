// ServerCfg script tree: the base directory, names and paths of the tree,
// the directory scan, saving one file, the line-end conversion, and the
// export of every script of a configuration.
#include "ServerScripts.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ZEPExceptionHandler.h"
#include "ZEPOutStream.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVSystem.h"
#include "mvcore/os_directory.h"
#include "mvcore/os_file.h"

namespace fs = std::filesystem;

namespace ServerCfg {

// Writes a configuration's scripts out as a directory tree and checks trees of script files.
// ExportScripts takes a base directory, either the one given or the one from FindBaseScript. It
// writes global and specific scripts, then each component type's connection, class and service
// scripts, then the mapping scripts of class couples, each through SaveScript. Every name used as
// a path component is first tested by IsSafeTreeName. A file that cannot be saved is added to the
// status and the export goes on, but a directory that cannot be made ends it. ZEPScanDirectory
// with CheckFile walks a tree and reports script files that are not in a list.
const char* const GlobalStr = "Global";
const char* const SpecificStr = "Specific";
const char* const ConnectStr = "Connection";
const char* const ClassesStr = "Classes";
const char* const ServicesStr = "Services";
const char* const MappingStr = "Mapping";
const char* const VBExtStr = "vbs";

// An empty ZEPSCRIPTS counts as unset, and the Scripts directory beside the running program is
// used instead.
std::string FindBaseScript() {
  const char* value = std::getenv("ZEPSCRIPTS");
  if (value != nullptr && *value != '\0') return value;
  const os_path program(MVGetProcessPath());
  return os_path(program.directory(), "Scripts").str();
}

// A name must be a single path component, so empty, ".", ".." and any name holding a slash,
// backslash or NUL byte are refused. The set is built with length 3 so that it really contains the
// NUL; a plain literal would end at it.
bool IsSafeTreeName(const std::string& prmName) {
  if (prmName.empty() || prmName == "." || prmName == "..") return false;
  return prmName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

ZEPStatus UnsafeTreeName(const char* prmFile, unsigned prmLine, const std::string& prmName) {
  // A NUL byte would end the text early: it is shown as "\0".
  std::string shown;
  for (char c : prmName) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return ServerStatus(ZEP::Error, prmFile, prmLine, ServerMsg::UnsafeTreeName, shown.c_str());
}

namespace {

// The search goes on after the inserted text, so text brought in by prmTo is not replaced again.
// For example, "a__b__c" with "__" to "::" gives "a::b::c".
std::string ReplaceAll(std::string prmText, const std::string& prmFrom, const std::string& prmTo) {
  std::string::size_type at = 0;
  while ((at = prmText.find(prmFrom, at)) != std::string::npos) {
    prmText.replace(at, prmFrom.size(), prmTo);
    at += prmTo.size();
  }
  return prmText;
}

// Makes prmPath (with its parents when prmParents) unless it is a directory
// already; a failure is thrown as Error 5244, which ends the export.
void MakeDirectory(const os_path& prmPath, bool prmParents) {
  std::error_code ec;
  if (fs::is_directory(prmPath.str(), ec)) return;
  if (prmParents) {
    fs::create_directories(prmPath.str(), ec);
  } else {
    fs::create_directory(prmPath.str(), ec);
  }
  // Checking again catches a path that is still not a directory after the create call, such as one
  // held by a file; when no error code was set, the fixed reason is used.
  if (ec || !fs::is_directory(prmPath.str())) {
    const std::string reason = ec ? ec.message() : std::string("a file of that name is in the way");
    throw ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::MakeDirectoryFailed, prmPath.str().c_str(),
                       reason.c_str());
  }
}

std::string ScriptFileName(const std::string& prmBase) { return prmBase + "." + VBExtStr; }

}  // namespace

// Undoes ServiceToFileName, so "Svc::Run" becomes "Svc__Run" on disk and "Svc::Run" again when
// read back.
std::string ServiceFromFileName(const std::string& prmBase) { return ReplaceAll(prmBase, "__", "::"); }

std::string ServiceToFileName(const std::string& prmService) { return ReplaceAll(prmService, "::", "__"); }

bool IsScriptFile(const os_path& prmPath) { return ZEPNoCase::IsEqual(prmPath.extension(), VBExtStr); }

std::string NormalPath(const std::string& prmPath) { return fs::path(prmPath).lexically_normal().string(); }

// Always answers true, so a file never fails the scan. Non-script files and listed ones pass
// silently. An unlisted script file is reported as a Warning, and only in full verbose mode. Paths
// are normalised first, so "d/./x.vbs" matches a listed "d/x.vbs".
bool CheckFile::operator()(const os_path& prmPath) const {
  if (!IsScriptFile(prmPath) || List->count(NormalPath(prmPath.str())) != 0) return true;
  if (ZEPCurrentVerboseMode == ZEPFullVerbose) {
    Stt->Add(ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::ScriptFileNotTaken, prmPath.str().c_str()));
  }
  return true;
}

// Files are passed to prmFunc before subdirectories are entered. A false from the callback, or a
// subdirectory that cannot be opened, makes the result false, but the rest of the tree is still
// scanned.
bool ZEPScanDirectory(const os_path& prmPath, const std::function<bool(const os_path&)>& prmFunc,
                      bool prmRecursive) {
  MVExecBlock block("ZEPConfig - ZEPScanDirectory");
  const os_directory directory(prmPath.str());
  if (!directory.is_open()) return false;
  bool result = true;
  for (const std::string& name : directory.files()) {
    if (!prmFunc(os_path(prmPath.str(), name))) result = false;
  }
  if (prmRecursive) {
    for (const std::string& name : directory.directories()) {
      if (!ZEPScanDirectory(os_path(prmPath.str(), name), prmFunc, true)) result = false;
    }
  }
  return result;
}

// The previous file is moved aside before the new one is written, so that
// a failed write leaves the previous text in the backup.
ZEPStatus SaveScript(const os_path& prmPath, const std::string& Code) {
  MVExecBlock block("ZEPConfig - SaveScript");
  ZEPStatus stt;
  const auto failed = [&](const std::string& prmReason) {
    return ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::SaveScriptFailed, prmPath.str().c_str(),
                        prmReason.c_str());
  };
  try {
    OutStream << "Saving " << prmPath.str() << std::endl;
    std::error_code ec;
    // symlink_status sees a link at the path itself rather than its target, so the link is what
    // gets moved aside. An old backup that cannot be removed stops the save before the script is
    // touched.
    if (fs::exists(fs::symlink_status(prmPath.str(), ec))) {
      fs::path backup(prmPath.str());
      backup.replace_extension("bak");
      if (fs::exists(fs::symlink_status(backup, ec))) {
        fs::remove(backup, ec);
        if (ec) return failed("the old backup " + backup.string() + " cannot be removed: " + ec.message());
      }
      fs::rename(prmPath.str(), backup, ec);
      if (ec) return failed("it cannot be moved to " + backup.string() + ": " + ec.message());
    }
    os_file file;
    if (!file.open(prmPath.str())) return failed(MVErrnoText(errno));
    const bool written = file.write(Code);
    // errno is kept straight after the write because close may change it. When the write failed,
    // its error is reported; otherwise the error from close is.
    const int writeError = errno;
    if (!file.close() || !written) return failed(MVErrnoText(written ? errno : writeError));
  }
  ZEP_CATCH_ALL(stt)
  return stt;
}

// A bare LF becomes CRLF, while a CR and the character after it pass unchanged. For example,
// "a\nb\r\nc" gives "a\r\nb\r\nc", so existing CRLF pairs are not doubled. The reserve allows one
// extra byte per 16.
std::string Cfg::ConvertLFtoCRLF(const std::string& prmText) {
  std::string result;
  result.reserve(prmText.size() + prmText.size() / 16 + 2);
  for (std::string::size_type i = 0; i < prmText.size(); ++i) {
    const char c = prmText[i];
    if (c == '\n') {
      result += "\r\n";
    } else if (c == '\r') {
      // A CR takes the next character with it, unexamined: CR LF stays.
      result += c;
      if (i + 1 < prmText.size()) result += prmText[++i];
    } else {
      result += c;
    }
  }
  return result;
}

ZEPStatus Cfg::ExportScripts(const std::string& prmDir) const {
  MVExecBlock block("ZEPConfig - Cfg::ExportScripts");
  ZEPStatus Stt;
  try {
    const os_path base(prmDir.empty() ? FindBaseScript() : prmDir);
    MakeDirectory(base, true);
    MakeDirectory(os_path(base, GlobalStr), false);
    MakeDirectory(os_path(base, SpecificStr), false);

    // Only SCRIPT_GLOBAL and SCRIPT_SCRIPT scripts are written here; a script of any other type is
    // skipped by this loop.
    for (const auto& entry : scriptV) {
      const GlobalScript& script = *entry.second;
      const char* dir = nullptr;
      if (script.GetType() == SCRIPT_GLOBAL) {
        dir = GlobalStr;
      } else if (script.GetType() == SCRIPT_SCRIPT) {
        dir = SpecificStr;
      } else {
        continue;
      }
      if (!IsSafeTreeName(script.GetName())) {
        Stt.Add(UnsafeTreeName(__FILE__, __LINE__, script.GetName()));
        continue;
      }
      Stt.Add(SaveScript(os_path(os_path(base, dir), ScriptFileName(script.GetName())), script.GetCode()));
    }

    for (const auto& entry : compTypeV) {
      const CompType& type = *entry.second;
      if (!IsSafeTreeName(type.GetName())) {
        Stt.Add(UnsafeTreeName(__FILE__, __LINE__, type.GetName()));
        continue;
      }
      // The type directory is made without parents because base was made above.
      const os_path typeDir(base, type.GetName());
      MakeDirectory(typeDir, false);
      if (const GlobalScript* connect = type.GetConnectionScriptP()) {
        Stt.Add(SaveScript(os_path(typeDir, ScriptFileName(ConnectStr)), connect->GetCode()));
      }
      const os_path classesDir(typeDir, ClassesStr);
      MakeDirectory(classesDir, false);
      for (const auto& script : type.GetClassScriptList()) {
        if (!IsSafeTreeName(script.first)) {
          Stt.Add(UnsafeTreeName(__FILE__, __LINE__, script.first));
          continue;
        }
        Stt.Add(SaveScript(os_path(classesDir, ScriptFileName(script.first)), script.second->GetCode()));
      }
      const os_path servicesDir(typeDir, ServicesStr);
      MakeDirectory(servicesDir, false);
      for (const auto& script : type.GetServiceScriptList()) {
        // The test runs on the converted file name, but a refusal reports the name as the
        // configuration holds it.
        const std::string name = ServiceToFileName(script.first);
        if (!IsSafeTreeName(name)) {
          Stt.Add(UnsafeTreeName(__FILE__, __LINE__, script.first));
          continue;
        }
        Stt.Add(SaveScript(os_path(servicesDir, ScriptFileName(name)), script.second->GetCode()));
      }
    }

    for (const auto& entry : classCplV) {
      const ClassCpl& couple = *entry.second;
      const GlobalScript* script = couple.GetScript();
      if (script == nullptr) continue;
      // All four names are tested, and each bad one is reported before the couple is skipped. For
      // example, types A and B with classes X and Y give Mapping/A-B/X-Y.vbs.
      const std::string* names[] = {&couple.GetSrcCompType().GetName(), &couple.GetDstCompType().GetName(),
                                    &couple.GetSrcClassName(), &couple.GetDstClassName()};
      bool safe = true;
      for (const std::string* name : names) {
        if (!IsSafeTreeName(*name)) {
          Stt.Add(UnsafeTreeName(__FILE__, __LINE__, *name));
          safe = false;
        }
      }
      if (!safe) continue;
      const os_path mappingDir(base, MappingStr);
      // The Mapping directory is made only once a couple with a script and safe names is reached;
      // later calls return early because it already exists.
      MakeDirectory(mappingDir, false);
      const os_path pairDir(mappingDir, *names[0] + "-" + *names[1]);
      MakeDirectory(pairDir, false);
      Stt.Add(SaveScript(os_path(pairDir, ScriptFileName(*names[2] + "-" + *names[3])), script->GetCode()));
    }
  }
  ZEP_CATCH_ALL(Stt)
  return Stt;
}

}  // namespace ServerCfg
