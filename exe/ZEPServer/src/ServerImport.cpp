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
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerMain.h"
#include "ServerScripts.h"
#include "ServerTable.h"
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
  std::string Name;  // the link name; empty for global and standalone scripts
};

std::string Upper(std::string prmText) {
  for (char& c : prmText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return prmText;
}

// The whole file, every byte of it. False, with the reason, when it cannot
// be opened or read.
bool ReadWholeFile(const os_path& prmPath, std::string& prmText, std::string& prmReason) {
  errno = 0;
  std::ifstream in(prmPath.str(), std::ios::binary);
  if (!in) {
    prmReason = MVErrnoText(errno != 0 ? errno : EACCES);
    return false;
  }
  prmText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    prmReason = MVErrnoText(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

// The status a failed library call left in the error slot, or, when it
// left none, an error that says what could not be had.
ZEPStatus SlotError(const char* prmFile, unsigned prmLine, const char* prmWhat) {
  ZEPStatus stt = ZEPAdapter::gGetError(true);
  if (!stt.IsError()) stt.Add(ZEPErrorStr(prmFile, prmLine, "%s", prmWhat));
  return stt;
}

// The collection of the script files of one import.
class Collector {
 public:
  Collector(const Cfg& prmCfg, ZEPStatus& prmStt, bool prmForce) : cfg(prmCfg), Stt(prmStt), force(prmForce) {}

  std::vector<ScriptFile> files;
  std::vector<GlobalScriptSP> newScripts;  // id 0, empty code, in the order of their files

  // Decides for the file at prmPath: a new script when prmExisting is null,
  // left (Warning 5156) when it was edited in the database and not forced,
  // else a rewrite of prmExisting.
  void Decide(const os_path& prmPath, const GlobalScript* prmExisting, SCRIPTTYPE prmType,
              const std::string& prmScriptName, int prmObjectId, const std::string& prmLinkName) {
    ScriptFile file;
    file.Path = prmPath;
    file.ObjectId = prmObjectId;
    file.Name = prmLinkName;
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

  // The script files of prmDir in name order; none when it does not exist,
  // Error 5242 when it exists but cannot be read.
  std::vector<os_path> ListScripts(const os_path& prmDir) {
    std::vector<os_path> result;
    std::error_code ec;
    if (!fs::exists(prmDir.str(), ec)) return result;
    const os_directory directory(prmDir.str());
    if (!directory.is_open()) {
      fs::directory_iterator probe(prmDir.str(), ec);
      const std::string reason = ec ? ec.message() : std::string("not a directory");
      Stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::ReadDirectoryFailed, prmDir.str().c_str(),
                           reason.c_str()));
      return result;
    }
    for (const std::string& name : directory.files()) {
      const os_path path(prmDir.str(), name);
      if (IsScriptFile(path)) result.push_back(path);
    }
    return result;
  }

  // A script of the configuration of that type and name (ignoring case).
  const GlobalScript* FindScript(SCRIPTTYPE prmType, const std::string& prmName) const {
    for (const auto& entry : cfg.GetGlobalScriptMapK()) {
      if (entry.second->GetType() == prmType && ZEPNoCase::IsEqual(entry.second->GetName(), prmName)) {
        return entry.second.GetPtr();
      }
    }
    return nullptr;
  }

 private:
  const Cfg& cfg;
  ZEPStatus& Stt;
  bool force;
};

bool IsFile(const os_path& prmPath) {
  std::error_code ec;
  return fs::exists(prmPath.str(), ec) && !fs::is_directory(prmPath.str(), ec);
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
    Collector c(*this, Stt, prmForceOverwrite);

    // Global and standalone scripts.
    const std::pair<const char*, SCRIPTTYPE> plain[] = {{GlobalStr, SCRIPT_GLOBAL}, {SpecificStr, SCRIPT_SCRIPT}};
    for (const auto& [dirName, type] : plain) {
      const os_path dir(base, dirName);
      const int heading = type == SCRIPT_GLOBAL ? ServerMsg::ImportGlobal : ServerMsg::ImportSpecific;
      OutStream << std::endl << ServerMessage(heading) << " " << dir.str() << std::endl;
      for (const os_path& path : c.ListScripts(dir)) {
        const std::string name = path.base();
        c.Decide(path, c.FindScript(type, name), type, name, 0, std::string());
      }
    }

    // The component types whose names can be directories of the tree.
    std::vector<const CompType*> types;
    for (const auto& entry : compTypeV) {
      if (IsSafeTreeName(entry.second->GetName())) {
        types.push_back(entry.second.GetPtr());
      } else {
        Stt.Add(UnsafeTreeName(__FILE__, __LINE__, entry.second->GetName()));
      }
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportConnect) << std::endl;
    for (const CompType* type : types) {
      const os_path path(os_path(base, type->GetName()), std::string(ConnectStr) + "." + VBExtStr);
      if (!IsFile(path)) continue;
      c.Decide(path, type->GetConnectionScriptP(), SCRIPT_CONNECT, ConnectStr, type->GetId(),
               Upper(type->GetName()) + ".SCRIPT_CONNECT");
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportServices) << std::endl;
    for (const CompType* type : types) {
      for (const os_path& path : c.ListScripts(os_path(os_path(base, type->GetName()), ServicesStr))) {
        const std::string name = ServiceFromFileName(path.base());
        c.Decide(path, type->GetServiceScriptP(name), SCRIPT_SERVICE, name, type->GetId(), name);
      }
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportClasses) << std::endl;
    for (const CompType* type : types) {
      for (const os_path& path : c.ListScripts(os_path(os_path(base, type->GetName()), ClassesStr))) {
        const std::string name = path.base();
        c.Decide(path, type->GetClassScriptP(name), SCRIPT_CLASS, name, type->GetId(), Upper(name));
      }
    }

    OutStream << std::endl << ServerMessage(ServerMsg::ImportMapping) << std::endl;
    for (const auto& entry : classCplV) {
      const ClassCpl& couple = *entry.second;
      const std::string& srcType = couple.GetSrcCompType().GetName();
      const std::string& dstType = couple.GetDstCompType().GetName();
      bool safe = true;
      for (const std::string* name : {&srcType, &dstType, &couple.GetSrcClassName(), &couple.GetDstClassName()}) {
        if (!IsSafeTreeName(*name)) {
          Stt.Add(UnsafeTreeName(__FILE__, __LINE__, *name));
          safe = false;
        }
      }
      if (!safe) continue;
      const std::string fileBase = couple.GetSrcClassName() + "-" + couple.GetDstClassName();
      const os_path path(os_path(os_path(base, MappingStr), srcType + "-" + dstType),
                         fileBase + "." + VBExtStr);
      if (!IsFile(path)) continue;
      const std::string name = fileBase + " :" + srcType + "-" + dstType;
      c.Decide(path, couple.GetScript(), SCRIPT_MAPPING, name, couple.GetId(), name);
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

    CheckFile::PathList taken;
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
      text = ConvertLFtoCRLF(text);
      const GlobalScript* model = file.IsNew ? c.newScripts[static_cast<std::size_t>(file.ScriptId - 1)].GetPtr()
                                             : &GetGlobalScript(file.ScriptId);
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
