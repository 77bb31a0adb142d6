// ServerCfg script import and deletion: the database side of the script
// tree (ServerScripts.h).
//
// The import first collects the files of the tree whose place matches a
// script (Global, Specific, connection, service, class, mapping, in that
// order), decides for each whether it makes a new script, rewrites an
// existing one, or is left because the script was edited in the database;
// then it reserves the ids of the new scripts at once and writes each file
// in a transaction of its own; last it reports the script files it did not
// take. The deletion empties the script tables in one transaction.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "MessageManager.h"
#include "ServerCache.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerScripts.h"
#include "ServerTable.h"
#include "ServerUserExit.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPIterator.h"
#include "ZEPMessageNumbers.h"
#include "ZEPObject.h"
#include "ZEPOutStream.h"
#include "ZEPTransaction.h"
#include "ZEPUtl.h"
#include "files/RegularFile.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVSystem.h"
#include "mvcore/os_directory.h"

namespace fs = std::filesystem;

namespace ServerCfg {

namespace {

// One script file taken by the import.
struct ScriptFile {
  os_path Path;
  int ScriptId = 0;  // the existing script's id; for a new one its position (from 1) among the new
  int ObjectId = 0;  // the component type (connection, class, service) or class couple (mapping); else 0
  bool IsNew = false;
  std::string Name;    // the link name; empty for global and standalone scripts
  std::string Module;  // the module a run gives the script (ZEPServerCache), which its check names
};

std::string Upper(std::string prmText) {
  for (char& c : prmText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return prmText;
}

// The whole file, every byte of it. False, with the reason, when it cannot
// be opened or read, or is no regular file (a FIFO would block the import,
// a device never end): it is opened without waiting and looked at before
// anything is read. A script file has no bound of its own: the script's
// column takes what the file holds.
bool ReadWholeFile(const os_path& prmPath, std::string& prmText, std::string& prmReason) {
  files::RegularFile file = files::RegularFile::Open(prmPath.str(), std::numeric_limits<std::uint64_t>::max());
  if (file.ReadAll(&prmText)) return true;
  prmReason = "it " + file.Problem();
  return false;
}

// A byte-order mark at the start of a text: the encoding it marks and its
// bytes as they are shown.
struct ByteOrderMark {
  const char* encoding;
  const char* bytes;
  std::string_view prefix;
};

// The mark the text begins with, or null. UTF-32 LE is looked for before
// UTF-16 LE, whose mark begins its own.
const ByteOrderMark* MarkOf(const std::string& prmText) {
  using namespace std::string_view_literals;
  static const ByteOrderMark kMarks[] = {
      {"UTF-8", "EF BB BF", "\xEF\xBB\xBF"sv},        {"UTF-32 LE", "FF FE 00 00", "\xFF\xFE\0\0"sv},
      {"UTF-32 BE", "00 00 FE FF", "\0\0\xFE\xFF"sv}, {"UTF-16 LE", "FF FE", "\xFF\xFE"sv},
      {"UTF-16 BE", "FE FF", "\xFE\xFF"sv},
  };
  for (const ByteOrderMark& mark : kMarks) {
    if (std::string_view(prmText).substr(0, mark.prefix.size()) == mark.prefix) return &mark;
  }
  return nullptr;
}

// The status a failed library call left in the error slot, or, when it
// left none, an error that says what could not be had.
ZEPStatus SlotError(const char* prmFile, unsigned prmLine, const char* prmWhat) {
  ZEPStatus stt = ZEPAdapter::gGetError(true);
  if (!stt.IsError()) stt.Add(ZEPErrorStr(prmFile, prmLine, "%s", prmWhat));
  return stt;
}

std::string StatusText(const ZEPStatus& prmStatus) {
  std::ostringstream text;
  text << prmStatus;
  return text.str();
}

// The collection of the script files of one import.
class Collector {
 public:
  Collector(const Cfg& prmCfg, ZEPStatus& prmStt, bool prmForce, const os_path& prmBase)
      : cfg(prmCfg), Stt(prmStt), force(prmForce) {
    std::error_code ec;
    base = fs::canonical(prmBase.str(), ec);
  }

  std::vector<ScriptFile> files;
  std::vector<GlobalScriptSP> newScripts;  // id 0, empty code, in the order of their files
  CheckFile::PathList reported;             // files refused with a message of their own

  // Decides for the file at prmPath: a new script when prmExisting is null,
  // left (Warning 5156) when it was edited in the database and not forced,
  // else a rewrite of prmExisting. A second file for a script that a file
  // took already is refused (Warning 5263). prmFoldName: names of this
  // kind are compared without regard to case by the configuration.
  void Decide(const os_path& prmPath, const GlobalScript* prmExisting, SCRIPTTYPE prmType,
              const std::string& prmScriptName, int prmObjectId, const std::string& prmLinkName,
              const std::string& prmModule, bool prmFoldName = false) {
    const std::string key = prmExisting != nullptr
                                ? "id:" + std::to_string(prmExisting->GetId())
                                : "new:" + std::to_string(prmType) + ":" + std::to_string(prmObjectId) + ":" +
                                      (prmFoldName ? Upper(prmScriptName) : prmScriptName);
    const auto [at, fresh] = claims.emplace(key, prmPath.str());
    if (!fresh) {
      Refuse(prmPath, ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::ScriptTakenTwice,
                                   prmPath.str().c_str(), at->second.c_str()));
      return;
    }
    ScriptFile file;
    file.Path = prmPath;
    file.ObjectId = prmObjectId;
    file.Name = prmLinkName;
    file.Module = prmModule;
    if (prmExisting == nullptr) {
      newScripts.push_back(new GlobalScript(0, prmScriptName, prmType, std::string(), true));
      file.IsNew = true;
      file.ScriptId = static_cast<int>(newScripts.size());
    } else if (!prmExisting->ExternalyDefined() && !force) {
      Stt.Add(ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::ScriptEditedInDb, prmPath.str().c_str()));
      return;
    } else {
      file.ScriptId = prmExisting->GetId();
    }
    files.push_back(file);
  }

  // Whether a file of the tree may be read: a regular file (a link to one
  // included) that lies inside the tree. Any other is refused with Warning
  // 5261, and nothing of it is read.
  bool Readable(const os_path& prmPath) {
    std::error_code ec;
    const fs::file_status status = fs::status(prmPath.str(), ec);
    if (ec || !fs::is_regular_file(status)) {
      Refuse(prmPath, Refusal(prmPath, "it is not a regular file"));
      return false;
    }
    const fs::path real = fs::canonical(prmPath.str(), ec);
    const auto inside = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (ec || base.empty() || inside.first != base.end()) {
      Refuse(prmPath, Refusal(prmPath, "it leads out of the script tree"));
      return false;
    }
    return true;
  }

  // Whether something that is no directory is at prmPath (a dangling link
  // included); when there is, whether it may be read.
  bool Present(const os_path& prmPath) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(prmPath.str(), ec);
    if (ec || !fs::exists(status) || fs::is_directory(fs::status(prmPath.str(), ec))) return false;
    return Readable(prmPath);
  }

  // The script files of prmDir in name order; none when it does not exist,
  // Error 5242 when it exists but cannot be read.
  std::vector<os_path> ListScripts(const os_path& prmDir) {
    std::vector<os_path> result;
    std::error_code ec;
    if (!fs::exists(prmDir.str(), ec)) return result;
    std::vector<std::string> names;
    fs::directory_iterator it(prmDir.str(), ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) {
      Stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::ReadDirectoryFailed, prmDir.str().c_str(),
                           ec.message().c_str()));
      return result;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const os_path path(prmDir.str(), name);
      if (IsScriptFile(path) && Present(path)) result.push_back(path);
    }
    return result;
  }

  // A script of the configuration of that type and name: the one of
  // exactly that name, else one whose name differs only in case.
  const GlobalScript* FindScript(SCRIPTTYPE prmType, const std::string& prmName) const {
    const GlobalScript* other = nullptr;
    for (const auto& entry : cfg.GetGlobalScriptMapK()) {
      if (entry.second->GetType() != prmType) continue;
      if (entry.second->GetName() == prmName) return entry.second.GetPtr();
      if (other == nullptr && ZEPNoCase::IsEqual(entry.second->GetName(), prmName)) other = entry.second.GetPtr();
    }
    return other;
  }

  void Refuse(const os_path& prmPath, const ZEPStatus& prmWhy) {
    Stt.Add(prmWhy);
    reported.insert(NormalPath(prmPath.str()));
  }
  // The same for every file below the directory prmDir, which the final
  // scan then leaves to this message.
  void RefuseAll(const os_path& prmDir, const ZEPStatus& prmWhy) {
    Stt.Add(prmWhy);
    ZEPScanDirectory(prmDir, [&](const os_path& prmPath) { return reported.insert(NormalPath(prmPath.str())), true; },
                     true);
  }

 private:
  static ZEPStatus Refusal(const os_path& prmPath, const char* prmReason) {
    return ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::ScriptFileRefused, prmPath.str().c_str(),
                        prmReason);
  }

  const Cfg& cfg;
  ZEPStatus& Stt;
  bool force;
  fs::path base;                              // the tree, its links resolved
  std::map<std::string, std::string> claims;  // script -> the file that took it
};

// The directory of a component type: its escaped name; where a tree
// written before names were escaped has only the name as it stands, that
// one, unless it is a directory of the tree's own (a type named "Global")
// or the directory of another type (prmTypeDirs: every type's escaped
// directory). A file is read for one script at most.
os_path TypeDir(const os_path& prmBase, const std::string& prmType, const std::set<std::string>& prmTypeDirs) {
  const os_path dir(prmBase, TypeDirName(prmType));
  const os_path old(prmBase, prmType);
  if (old.str() == dir.str() || prmType == GlobalStr || prmType == SpecificStr || prmType == MappingStr ||
      prmTypeDirs.count(old.str()) != 0) {
    return dir;
  }
  std::error_code ec;
  return fs::exists(dir.str(), ec) ? dir : old;
}

// "<name>" (<id>), ... of prmTypes, for a message.
std::string Listed(const std::vector<const CompType*>& prmTypes) {
  std::string text;
  for (const CompType* type : prmTypes) {
    text += (text.empty() ? "\"" : ", \"") + type->GetName() + "\" (" + std::to_string(type->GetId()) + ")";
  }
  return text;
}

// <id> (<source class> -> <target class>), ... of prmCouples, for a message.
std::string Listed(const std::vector<const ClassCpl*>& prmCouples) {
  std::string text;
  for (const ClassCpl* couple : prmCouples) {
    text += (text.empty() ? "" : ", ") + std::to_string(couple->GetId()) + " (" + couple->GetSrcClassName() + " -> " +
            couple->GetDstClassName() + ")";
  }
  return text;
}

// The position of the first key of prmClass that holds the attribute
// prmAttribute; -1 when none.
int KeyHolding(const ZEPClass& prmClass, const std::string& prmAttribute) {
  const ZEPAttribute* attribute = prmClass.GetAttributeP(prmAttribute);
  if (attribute == nullptr) return -1;
  const ZEPKey* key = prmClass.GetKeyP(*attribute);
  return key == nullptr ? -1 : static_cast<int>(key->GetOrder());
}

}  // namespace

ZEPStatus Cfg::ImportScripts(const std::string& prmDir, bool prmForceOverwrite, bool prmDatabaseEdit) {
  return ImportScripts(prmDir, prmForceOverwrite, prmDatabaseEdit, &ZEPLogObject::ReserveIDChunk);
}

ZEPStatus DeleteScriptsEntry(Cfg& prmCfg) { return prmCfg.DeleteScripts(); }

ZEPStatus ImportScriptsEntry(Cfg& prmCfg, const std::string& prmDirectory, bool prmForce, bool prmDatabaseEdit) {
  return prmCfg.ImportScripts(prmDirectory, prmForce, prmDatabaseEdit);
}

ZEPStatus ExportScriptsEntry(Cfg& prmCfg, const std::string& prmDirectory) {
  return prmCfg.ExportScripts(prmDirectory);
}

ZEPStatus Cfg::ImportScripts(const std::string& prmDir, bool prmForceOverwrite, bool prmDatabaseEdit,
                             const IdReserver& prmReserveIds) {
  MVExecBlock block("ZEPConfig - Cfg::ImportScripts");
  ZEPStatus Stt;
  const os_path base(prmDir.empty() ? FindBaseScript() : prmDir);
  std::error_code ec;
  if (!fs::is_directory(base.str(), ec)) {
    return ZEPErrorCondition(ZEP::Fatal, -1, __FILE__, __LINE__,
                             ServerMessage(ServerMsg::NoScriptBase, base.str().c_str()).c_str());
  }
  if (connP == nullptr) return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfigSource);
  try {
    Collector c(*this, Stt, prmForceOverwrite, base);

    // Global and standalone scripts.
    const std::pair<const char*, SCRIPTTYPE> plain[] = {{GlobalStr, SCRIPT_GLOBAL}, {SpecificStr, SCRIPT_SCRIPT}};
    for (const auto& [dirName, type] : plain) {
      const os_path dir(base, dirName);
      const int heading = type == SCRIPT_GLOBAL ? ServerMsg::ImportGlobal : ServerMsg::ImportSpecific;
      OutStream << std::endl << ServerMessage(heading) << " " << dir.str() << std::endl;
      // Files named exactly like a script first, so that a file whose name
      // differs from a script's only in case cannot take that script from
      // the file of its own name.
      const std::vector<os_path> paths = c.ListScripts(dir);
      for (const bool exact : {true, false}) {
        for (const os_path& path : paths) {
          const std::string name = path.base();
          const GlobalScript* script = c.FindScript(type, name);
          if ((script != nullptr && script->GetName() == name) != exact) continue;
          c.Decide(path, script, type, name, 0, std::string(),
                   type == SCRIPT_GLOBAL ? std::string("Global") : ZEPServerCache::SpecificModuleName(name));
        }
      }
    }

    // The component types whose names can be directories of the tree, each
    // with its directory. Types whose names lead to one directory (two types
    // of one name) are all refused: the tree cannot say whose its scripts
    // are.
    std::vector<const CompType*> safeTypes;
    for (const auto& entry : compTypeV) {
      if (IsSafeTreeName(entry.second->GetName())) {
        safeTypes.push_back(entry.second.GetPtr());
      } else {
        Stt.Add(UnsafeTreeName(__FILE__, __LINE__, entry.second->GetName()));
      }
    }
    std::map<std::string, std::vector<const CompType*>> typesByDir;  // escaped directory -> its types, in id order
    for (const CompType* type : safeTypes) typesByDir[os_path(base, TypeDirName(type->GetName())).str()].push_back(type);
    std::set<std::string> typeDirs;
    for (const auto& entry : typesByDir) typeDirs.insert(entry.first);
    std::vector<std::pair<const CompType*, os_path>> types;
    for (const CompType* type : safeTypes) {
      const std::vector<const CompType*>& sharing = typesByDir[os_path(base, TypeDirName(type->GetName())).str()];
      if (sharing.size() == 1) {
        types.emplace_back(type, TypeDir(base, type->GetName(), typeDirs));
      } else if (sharing.front() == type) {
        const os_path dir(base, TypeDirName(type->GetName()));
        c.RefuseAll(dir, ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::TreeDirShared, dir.str().c_str(),
                                      Listed(sharing).c_str()));
      }
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportConnect) << std::endl;
    for (const auto& [type, dir] : types) {
      const os_path path(dir, std::string(ConnectStr) + "." + VBExtStr);
      if (!c.Present(path)) continue;
      c.Decide(path, type->GetConnectionScriptP(), SCRIPT_CONNECT, ConnectStr, type->GetId(),
               Upper(type->GetName()) + ".SCRIPT_CONNECT", ZEPServerCache::TypeModuleName(*type, ConnectStr));
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportServices) << std::endl;
    for (const auto& [type, dir] : types) {
      for (const os_path& path : c.ListScripts(os_path(dir, ServicesStr))) {
        const std::string name = ServiceFromFileName(path.base());
        c.Decide(path, type->GetServiceScriptP(name), SCRIPT_SERVICE, name, type->GetId(), name,
                 ZEPServerCache::TypeModuleName(*type, name), true);
      }
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportClasses) << std::endl;
    for (const auto& [type, dir] : types) {
      for (const os_path& path : c.ListScripts(os_path(dir, ClassesStr))) {
        const std::string name = path.base();
        c.Decide(path, type->GetClassScriptP(name), SCRIPT_CLASS, name, type->GetId(), Upper(name),
                 ZEPServerCache::TypeModuleName(*type, name), true);
      }
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportMapping) << std::endl;
    // Each couple's file by one rule: its place of escaped names; where that
    // is missing, its place before names were escaped, unless that is the
    // place of another couple now or the old place of more than one. A file
    // that is the place of more than one couple is read for none of them.
    const os_path mapping(base, MappingStr);
    const auto currentPlace = [&](const ClassCpl& prmCouple) {
      return os_path(os_path(mapping, MappingPartName(prmCouple.GetSrcCompType().GetName()) + "-" +
                                          MappingPartName(prmCouple.GetDstCompType().GetName())),
                     MappingPartName(prmCouple.GetSrcClassName()) + "-" + MappingPartName(prmCouple.GetDstClassName()) +
                         "." + VBExtStr)
          .str();
    };
    const auto oldPlace = [&](const ClassCpl& prmCouple) {
      return os_path(os_path(mapping, prmCouple.GetSrcCompType().GetName() + "-" + prmCouple.GetDstCompType().GetName()),
                     prmCouple.GetSrcClassName() + "-" + prmCouple.GetDstClassName() + "." + VBExtStr)
          .str();
    };
    std::vector<const ClassCpl*> couples;
    for (const auto& entry : classCplV) {
      const ClassCpl& couple = *entry.second;
      bool safe = true;
      for (const std::string* name : {&couple.GetSrcCompType().GetName(), &couple.GetDstCompType().GetName(),
                                      &couple.GetSrcClassName(), &couple.GetDstClassName()}) {
        if (!IsSafeTreeName(*name)) {
          Stt.Add(UnsafeTreeName(__FILE__, __LINE__, *name));
          safe = false;
        }
      }
      if (safe) couples.push_back(&couple);
    }
    std::set<std::string> currentPlaces;
    std::map<std::string, int> oldPlaces;
    for (const ClassCpl* couple : couples) {
      currentPlaces.insert(currentPlace(*couple));
      ++oldPlaces[oldPlace(*couple)];
    }
    std::map<std::string, std::vector<const ClassCpl*>> couplesByFile;  // in id order
    std::vector<std::string> files;                                     // in the order first found
    for (const ClassCpl* couple : couples) {
      std::string path = currentPlace(*couple);
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(path, ec))) {
        const std::string old = oldPlace(*couple);
        if (old == path || currentPlaces.count(old) != 0 || !fs::exists(fs::symlink_status(old, ec))) continue;
        if (oldPlaces[old] > 1) {
          if (c.reported.count(NormalPath(old)) == 0) {
            c.Refuse(os_path(old),
                     ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::AmbiguousScriptFile, old.c_str()));
          }
          continue;
        }
        path = old;
      }
      std::vector<const ClassCpl*>& claims = couplesByFile[path];
      if (claims.empty()) files.push_back(path);
      claims.push_back(couple);
    }
    for (const std::string& path : files) {
      const std::vector<const ClassCpl*>& claims = couplesByFile[path];
      if (claims.size() > 1) {
        c.Refuse(os_path(path), ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::TreeFileShared, path.c_str(),
                                             Listed(claims).c_str()));
        continue;
      }
      if (!c.Present(os_path(path))) continue;
      const ClassCpl& couple = *claims.front();
      const std::string name = couple.GetSrcClassName() + "-" + couple.GetDstClassName() + " :" +
                               couple.GetSrcCompType().GetName() + "-" + couple.GetDstCompType().GetName();
      c.Decide(os_path(path), couple.GetScript(), SCRIPT_MAPPING, name, couple.GetId(), name,
               ZEPServerCache::CoupleModuleName(couple));
    }

    // The ids of every new script, reserved before the first file is written.
    long previous = 0;
    bool reserved = c.newScripts.empty();
    if (!reserved) {
      const long count = static_cast<long>(c.newScripts.size());
      const ZEPStatus s = prmReserveIds(connP, "ZEP_SCRIPT", count, previous);
      reserved = !s.IsError();
      Stt.Add(s);
      if (!reserved) {
        Stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::NoScriptIds, static_cast<int>(count)));
      }
    }

    ZEPClass* scriptCls = GetClass(connP, "ZEP_SCRIPT");
    ZEPClass* linkCls = GetClass(connP, "ZEP_SCRIPTCOMPTYPE");
    ZEPClass* coupleCls = GetClass(connP, "ZEP_CLASSCOUPLE");
    const int textOrder = scriptCls->GetAttributeOrder("TEXT");
    const int scriptKey = scriptCls->GetKeyOrder("PK_ZEP_SCRIPT");
    const int coupleKey = KeyHolding(*coupleCls, "CLASSCOUPLEID");

    // The script check of every text before it is stored; a host of its
    // own, which runs no script of the configuration.
    std::unique_ptr<ZEPServerUserExit> checker;
    CheckFile::PathList taken = c.reported;
    for (const ScriptFile& file : c.files) {
      taken.insert(NormalPath(file.Path.str()));
      if (file.IsNew && !reserved) continue;  // reported once above
      std::string text;
      std::string reason;
      if (!ReadWholeFile(file.Path, text, reason)) {
        Stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::ReadScriptFailed, file.Path.str().c_str(),
                             reason.c_str()));
        continue;
      }
      // Only text in ASCII or UTF-8 without a byte-order mark is stored; any
      // other file is refused as one that fails the check, before it is
      // compiled. A NUL byte would end the text for the check and for the
      // column that stores it, and the rest would be lost without a word (a
      // UTF-16 file without its byte-order mark would keep one character).
      // Bytes that are not UTF-8 (a file saved in Latin-1, say) would pass
      // the check inside a string or a comment and reach the data that the
      // script writes. A byte-order mark would be compiled as a character
      // that is not allowed, a message that does not say what to do; the
      // mark is named, whichever encoding it marks. An empty file (a save
      // cut short) would replace a stored script that holds text with
      // nothing and drop its exits without a word: it is refused, and a
      // script meant to do nothing holds a comment. An empty file of a script
      // that is empty (as the export writes one) or new loses nothing, and is
      // taken, so that an export and an import give back every script.
      const auto refuse = [&](const std::string& prmWhy) {
        Stt.Add(ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::ScriptCheckFailed, file.Path.str().c_str(),
                             prmWhy.c_str()));
      };
      static constexpr char kTextForm[] = "; a script file is text in ASCII or UTF-8 without a byte-order mark";
      if (text.empty() && !file.IsNew && !GetGlobalScript(file.ScriptId).GetCode().empty()) {
        refuse("the file is empty (a save cut short?); a script meant to do nothing holds a comment, a line that "
               "begins with '");
        continue;
      }
      if (const ByteOrderMark* mark = MarkOf(text)) {
        refuse(std::string("the file begins with a ") + mark->encoding + " byte-order mark (" + mark->bytes +
               "); save it as UTF-8 without a byte-order mark");
        continue;
      }
      if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        refuse("the file holds a NUL byte at offset " + std::to_string(nul) + kTextForm);
        continue;
      }
      if (const std::size_t bad = ZEPFindInvalidUtf8(text); bad != std::string::npos) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[bad]));
        refuse("the file holds a byte that is not UTF-8 at offset " + std::to_string(bad) + " (" + hex + ")" +
               kTextForm + ": save it as UTF-8");
        continue;
      }
      text = ConvertLFtoCRLF(text);
      const GlobalScript* model = file.IsNew ? c.newScripts[static_cast<std::size_t>(file.ScriptId - 1)].GetPtr()
                                             : &GetGlobalScript(file.ScriptId);
      if (!checker) checker = std::make_unique<ZEPServerUserExit>(nullptr, "VBScript", -1);
      ZEPStatus checked = checker->ValidateScript(text, file.Module, model->GetType(), file.Path.str());
      if (!checked.IsOk()) {
        RemoveUnwantedStatus(checked);  // the markers of an aborted transfer say nothing here
        Stt.Add(ServerStatus(ZEP::Warning, __FILE__, __LINE__, ServerMsg::ScriptCheckFailed, file.Path.str().c_str(),
                             StatusText(checked).c_str()));
        continue;
      }
      const int id = file.IsNew ? static_cast<int>(previous + file.ScriptId) : file.ScriptId;

      ZEPStatus Temp;
      const auto step = [&](const ZEPStatus& prmResult) {
        if (!prmResult.IsOk()) Temp.Add(prmResult);
      };
      {
        ZEPTransaction trn("CreateScript", connP, ZEP::AutoRollback, &Stt);
        OutStream << ServerMessage(ServerMsg::ImportingFile) << ": " << file.Path.str() << std::endl;
        ZEPObject row;
        if (file.IsNew) {
          row = scriptCls->NewObject();
          if (!row.IsValid()) Temp.Add(SlotError(__FILE__, __LINE__, "A new row of ZEP_SCRIPT cannot be made"));
          if (!Temp.IsError()) step(row.SetData("SCRIPTID", ZEPData(static_cast<long>(id), ZEP::Integer)));
          if (!Temp.IsError()) step(row.SetData("SCRIPTLANGUAGEID", ZEPData(0L, ZEP::Integer)));
          if (!Temp.IsError()) step(row.SetData("SCRIPTTYPE", ZEPData(static_cast<long>(model->GetType()), ZEP::Integer)));
          if (!Temp.IsError()) step(row.SetData("NAME", ZEPData(model->GetName())));
        } else {
          if (scriptKey >= 0) {
            row = scriptCls->GetObject(static_cast<unsigned>(scriptKey), ZEPData(static_cast<long>(id), ZEP::Integer),
                                       ZEP::SearchBoth);
          }
          if (!row.IsValid()) Temp.Add(SlotError(__FILE__, __LINE__, "The row of the script is not in ZEP_SCRIPT"));
        }
        if (!Temp.IsError()) step(row.SetData("TEXTREADONLY", ZEPData(!prmDatabaseEdit)));
        if (!Temp.IsError()) {
          if (textOrder < 0) {
            Temp.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown));
          } else {
            step(row.SetData(static_cast<unsigned>(textOrder),
                             ZEPData(text.data(), static_cast<unsigned>(text.size()))));
          }
        }
        if (!Temp.IsError()) step(row.Save());

        if (file.IsNew && !Temp.IsError()) {
          const SCRIPTTYPE type = model->GetType();
          if (type == SCRIPT_CONNECT || type == SCRIPT_CLASS || type == SCRIPT_SERVICE) {
            ZEPObject link = linkCls->NewObject();
            if (!link.IsValid()) {
              Temp.Add(SlotError(__FILE__, __LINE__, "A new row of ZEP_SCRIPTCOMPTYPE cannot be made"));
            }
            if (!Temp.IsError()) step(link.SetData("COMPTYPEID", ZEPData(static_cast<long>(file.ObjectId), ZEP::Integer)));
            if (!Temp.IsError()) step(link.SetData("SCRIPTID", ZEPData(static_cast<long>(id), ZEP::Integer)));
            if (!Temp.IsError()) step(link.SetData("NAME", ZEPData(file.Name)));
            if (!Temp.IsError()) step(link.Save());
          } else if (type == SCRIPT_MAPPING) {
            ZEPObject couple;
            if (coupleKey >= 0) {
              couple = coupleCls->GetObject(static_cast<unsigned>(coupleKey),
                                            ZEPData(static_cast<long>(file.ObjectId), ZEP::Integer), ZEP::SearchBoth);
            }
            if (!couple.IsValid()) {
              Temp.Add(SlotError(__FILE__, __LINE__, "The row of the class couple is not in ZEP_CLASSCOUPLE"));
            }
            if (!Temp.IsError()) step(couple.SetData("SCRIPTID", ZEPData(static_cast<long>(id), ZEP::Integer)));
            if (!Temp.IsError()) step(couple.Save());
          }
        }
        if (!Temp.IsError()) step(trn.Commit());
        // An uncommitted transaction rolls back here, into Stt.
      }
      Stt.Add(ZEPAdapter::gGetError(true));
      Stt.Add(Temp);
      if (Temp.IsError()) continue;
      // The model follows what the database now holds.
      if (file.IsNew) {
        AddGlobalScript(new GlobalScript(id, model->GetName(), model->GetType(), text, true));
      } else {
        GetGlobalScript(id).SetCode(text);
      }
    }

    ZEPScanDirectory(base, CheckFile(Stt, taken), true);
  }
  ZEP_CATCH_ALL(Stt)
  return Stt;
}

ZEPStatus Cfg::DeleteScripts() {
  MVExecBlock block("ZEPConfig - Cfg::DeleteScripts");
  ZEPStatus Stt;
  if (connP == nullptr) return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfigSource);
  try {
    ZEPTransaction trn("DeleteScript", connP, ZEP::AutoCommit, &Stt);
    // The rows of one table; an iteration that fails ends the list there.
    // They are read before any is changed: a table is not changed while
    // it is being read.
    const auto rows = [&](const char* prmTable, mvvector<ZEPObject>& prmRows) {
      prmRows.clear();
      ZEPClass* cls = connP->GetClassP(prmTable, true);
      if (cls == nullptr) {
        ZEPAdapter::gGetError(true);  // a missing table is passed over
        return;
      }
      ZEPIterator it = cls->GetIterator(0);
      while (it.GetNext().IsOk()) prmRows.push_back(it.GetObject());
      ZEPAdapter::gGetError(true);
    };
    const auto add = [&](const ZEPStatus& prmResult) {
      if (!prmResult.IsOk()) Stt.Add(prmResult);
    };
    mvvector<ZEPObject> list;
    rows("ZEP_SCRIPTCOMPTYPE", list);
    for (ZEPObject& row : list) add(row.Delete());
    rows("ZEP_CLASSCOUPLE", list);
    for (ZEPObject& row : list) {
      add(row.SetData("SCRIPTID", ZEPData(0L, ZEP::Null)));
      add(row.Save());
    }
    rows("ZEP_SCRIPT", list);
    for (ZEPObject& row : list) add(row.Delete());
    list.clear();
    add(trn.Commit());
  }
  ZEP_CATCH_ALL(Stt)
  Stt.Add(ZEPAdapter::gGetError(true));
  return Stt;
}

}  // namespace ServerCfg
