// ServerCfg script tree: the base directory, names and paths of the tree,
// the directory scan, saving one file, the line-end conversion, and the
// export of every script of a configuration.
#include "ServerScripts.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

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

const char* const GlobalStr = "Global";
const char* const SpecificStr = "Specific";
const char* const ConnectStr = "Connection";
const char* const ClassesStr = "Classes";
const char* const ServicesStr = "Services";
const char* const MappingStr = "Mapping";
const char* const VBExtStr = "vbs";

std::string FindBaseScript() {
  const char* value = std::getenv("ZEPSCRIPTS");
  if (value != nullptr && *value != '\0') return value;
  const os_path program(MVGetProcessPath());
  return os_path(program.directory(), "Scripts").str();
}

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
  if (ec || !fs::is_directory(prmPath.str())) {
    const std::string reason = ec ? ec.message() : std::string("a file of that name is in the way");
    throw ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::MakeDirectoryFailed, prmPath.str().c_str(),
                       reason.c_str());
  }
}

std::string ScriptFileName(const std::string& prmBase) { return prmBase + "." + VBExtStr; }

}  // namespace

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string Escaped(unsigned char prmByte) { return std::string{'%', kHex[prmByte >> 4], kHex[prmByte & 15]}; }

int HexValue(char prmDigit) {
  if (prmDigit >= '0' && prmDigit <= '9') return prmDigit - '0';
  if (prmDigit >= 'A' && prmDigit <= 'F') return prmDigit - 'A' + 10;
  if (prmDigit >= 'a' && prmDigit <= 'f') return prmDigit - 'a' + 10;
  return -1;
}

// prmName with every "%" and every character of prmSpecial escaped.
std::string EscapeAll(const std::string& prmName, const std::string& prmSpecial) {
  std::string out;
  for (char c : prmName) {
    if (c == '%' || prmSpecial.find(c) != std::string::npos) {
      out += Escaped(static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The decoder reads "__" first, then "%XX"; a "%" that begins no escape is
// taken as it stands, so that a name written before escapes existed still
// reads back.
std::string ServiceFromFileName(const std::string& prmBase) {
  std::string out;
  for (std::string::size_type i = 0; i < prmBase.size(); ++i) {
    if (prmBase.compare(i, 2, "__") == 0) {
      out += "::";
      ++i;
    } else if (prmBase[i] == '%' && i + 2 < prmBase.size() && HexValue(prmBase[i + 1]) >= 0 &&
               HexValue(prmBase[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(prmBase[i + 1]) * 16 + HexValue(prmBase[i + 2]));
      i += 2;
    } else {
      out += prmBase[i];
    }
  }
  return out;
}

// "::" is written "__"; a "_" of the name is written as it stands only when
// it touches no other "_" of the file name, so that every "__" of a file
// name is a "::".
std::string ServiceToFileName(const std::string& prmService) {
  enum Kind { Pair, Under, Other };
  std::vector<Kind> kinds;
  std::vector<char> chars;
  for (std::string::size_type i = 0; i < prmService.size(); ++i) {
    if (prmService.compare(i, 2, "::") == 0) {
      kinds.push_back(Pair);
      chars.push_back(':');
      ++i;
    } else {
      kinds.push_back(prmService[i] == '_' ? Under : Other);
      chars.push_back(prmService[i]);
    }
  }
  std::string out;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto touches = [&](std::size_t prmAt) { return kinds[prmAt] != Other; };
    if (kinds[k] == Pair) {
      out += "__";
    } else if (kinds[k] == Under) {
      const bool alone = (k == 0 || !touches(k - 1)) && (k + 1 == kinds.size() || !touches(k + 1));
      out += alone ? std::string("_") : Escaped('_');
    } else if (chars[k] == '%') {
      out += Escaped('%');
    } else {
      out += chars[k];
    }
  }
  return out;
}

std::string TypeDirName(const std::string& prmType) {
  std::string out = EscapeAll(prmType, "");
  for (const char* own : {GlobalStr, SpecificStr, MappingStr}) {
    if (prmType == own) out = Escaped(static_cast<unsigned char>(prmType[0])) + prmType.substr(1);
  }
  return out;
}

std::string MappingPartName(const std::string& prmName) { return EscapeAll(prmName, "-"); }

bool IsScriptFile(const os_path& prmPath) { return ZEPNoCase::IsEqual(prmPath.extension(), VBExtStr); }

std::string NormalPath(const std::string& prmPath) { return fs::path(prmPath).lexically_normal().string(); }

bool CheckFile::operator()(const os_path& prmPath) const {
  if (!IsScriptFile(prmPath) || List->count(NormalPath(prmPath.str())) != 0) return true;
  if (ZEPCurrentVerboseMode == ZEPFullVerbose) {
    Stt->Add(ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::ScriptFileNotTaken, prmPath.str().c_str()));
  }
  return true;
}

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
      // A link may lead out of the tree, or back into it for ever.
      const os_path below(prmPath.str(), name);
      std::error_code ec;
      if (fs::is_symlink(below.str(), ec)) continue;
      if (!ZEPScanDirectory(below, prmFunc, true)) result = false;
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
    const int writeError = errno;
    if (!file.close() || !written) return failed(MVErrnoText(written ? errno : writeError));
  }
  ZEP_CATCH_ALL(stt)
  return stt;
}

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

// Every file is claimed before it is written: a second script whose name
// leads to a file (or a type to a directory) that is taken already is
// refused, and the first keeps its file.
ZEPStatus Cfg::ExportScripts(const std::string& prmDir) const {
  MVExecBlock block("ZEPConfig - Cfg::ExportScripts");
  ZEPStatus Stt;
  std::map<std::string, std::string> claimed;  // path -> what was written there
  const auto claim = [&](const os_path& prmPath, const std::string& prmWhat) {
    const auto [at, fresh] = claimed.emplace(prmPath.str(), prmWhat);
    if (!fresh) {
      Stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::TreePlaceTaken, prmWhat.c_str(),
                           prmPath.str().c_str(), at->second.c_str()));
    }
    return fresh;
  };
  const auto named = [](const char* prmKind, const std::string& prmName) {
    return std::string(prmKind) + " \"" + prmName + "\"";
  };
  try {
    const os_path base(prmDir.empty() ? FindBaseScript() : prmDir);
    MakeDirectory(base, true);
    MakeDirectory(os_path(base, GlobalStr), false);
    MakeDirectory(os_path(base, SpecificStr), false);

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
      const os_path path(os_path(base, dir), ScriptFileName(script.GetName()));
      if (claim(path, named("the script", script.GetName()))) Stt.Add(SaveScript(path, script.GetCode()));
    }

    for (const auto& entry : compTypeV) {
      const CompType& type = *entry.second;
      if (!IsSafeTreeName(type.GetName())) {
        Stt.Add(UnsafeTreeName(__FILE__, __LINE__, type.GetName()));
        continue;
      }
      const os_path typeDir(base, TypeDirName(type.GetName()));
      if (!claim(typeDir, named("the component type", type.GetName()))) continue;
      MakeDirectory(typeDir, false);
      if (const GlobalScript* connect = type.GetConnectionScriptP()) {
        Stt.Add(SaveScript(os_path(typeDir, ScriptFileName(ConnectStr)), connect->GetCode()));
      }
      const os_path classesDir(typeDir, ClassesStr);
      MakeDirectory(classesDir, false);
      for (const auto& script : type.GetClassScriptList()) {
        // The type holds its class scripts under their classes' names as
        // linked (the import links a new one upper-cased); the file takes
        // the script's own name where it names that class, so that a script
        // comes back under the name it was imported as, case included, and
        // the next import reads the user's file and no second one.
        const std::string& own = script.second->GetName();
        const std::string& name = ZEPNoCase::IsEqual(own, script.first) ? own : script.first;
        if (!IsSafeTreeName(name)) {
          Stt.Add(UnsafeTreeName(__FILE__, __LINE__, name));
          continue;
        }
        Stt.Add(SaveScript(os_path(classesDir, ScriptFileName(name)), script.second->GetCode()));
      }
      const os_path servicesDir(typeDir, ServicesStr);
      MakeDirectory(servicesDir, false);
      for (const auto& script : type.GetServiceScriptList()) {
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
      const os_path pairDir(os_path(base, MappingStr), MappingPartName(*names[0]) + "-" + MappingPartName(*names[1]));
      const os_path path(pairDir, ScriptFileName(MappingPartName(*names[2]) + "-" + MappingPartName(*names[3])));
      if (!claim(path, named("the mapping script", script->GetName()))) continue;
      MakeDirectory(os_path(base, MappingStr), false);
      MakeDirectory(pairDir, false);
      Stt.Add(SaveScript(path, script->GetCode()));
    }
  }
  ZEP_CATCH_ALL(Stt)
  return Stt;
}

}  // namespace ServerCfg
