// Writing and removing the registry entries of the server's classes.
#include "ServerRegistration.h"

#include <vector>

#include "ZEPServerInterfaces.h"
#include "registry/RegistryKey.h"

namespace {

using registry::RegistryKey;
using registry::Root;
using registry::Status;
using registry::StatusCode;

struct ClassEntry {
  const CLSID& clsid;
  const char* progId;         // versioned
  const char* indepProgId;    // version independent
  const char* description;
  const char* serverArguments;  // after the program's path
};

const ClassEntry kClasses[] = {
    {CLSID_ZEPServerMain, "ZEPServer.ZEPServerMain.1", "ZEPServer.ZEPServerMain", "ZEPServerMain Class", ""},
    {CLSID_ZEPServerSlave, "ZEPServer.ZEPServerSlave.1", "ZEPServer.ZEPServerSlave", "ZEPServerSlave Class",
     " -slave"},
};

const char* const kExeNames[] = {"ZEPServer-2.0-Debug-mt.exe", "ZEPServer-2.0-mt.exe"};

// The two type libraries, recorded for the record only: the interfaces are
// C++ declarations, no type-library file exists.
constexpr GUID LIBID_ZEPSERVERLib = {0x6E1B3C23, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};
constexpr GUID LIBID_MVSCIPTLOGMESSAGELib = {0x6E1B3C24, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};

struct TypeLibEntry {
  const GUID& libid;
  const char* version;
  const char* description;
};
const TypeLibEntry kTypeLibs[] = {
    {LIBID_ZEPSERVERLib, "2.0", "ZEPServer 2.0 Type Library"},
    {LIBID_MVSCIPTLOGMESSAGELib, "1.0", "MV Script Log Message 1.0 Type Library"},
};

// Collects the first failure of a series of registry changes.
class Writer {
 public:
  bool Ok() const { return status.Ok(); }
  const Status& GetStatus() const { return status; }

  // Creates prmPath and sets its value prmName (empty: the default) to prmText.
  void Set(const std::string& prmPath, const std::string& prmName, const std::string& prmText) {
    if (!status.Ok()) return;
    RegistryKey key;
    status = RegistryKey::Create(Root::kClassesRoot, prmPath, &key);
    if (status.Ok()) status = key.SetString(prmName, prmText);
  }
  // Deletes prmPath with everything below it; a missing key is no failure.
  void Remove(const std::string& prmPath) {
    if (!status.Ok()) return;
    RegistryKey root;
    status = RegistryKey::Open(Root::kClassesRoot, "", registry::Access::kWrite, &root);
    if (status.Code() == StatusCode::kNotFound) {
      status = Status();
      return;
    }
    if (status.Ok()) status = root.DeleteTree(prmPath);
    if (status.Code() == StatusCode::kNotFound) status = Status();
  }
  // Deletes prmPath when it holds nothing any more.
  void RemoveWhenEmpty(const std::string& prmPath) {
    if (!status.Ok()) return;
    RegistryKey key;
    if (!RegistryKey::Open(Root::kClassesRoot, prmPath, registry::Access::kRead, &key).Ok()) return;
    if (key.SubKeys().empty()) Remove(prmPath);
  }

 private:
  Status status;
};

std::string QuotedPath(const std::string& prmPath) {
  if (prmPath.find_first_of(" \t") == std::string::npos) return prmPath;
  return "\"" + prmPath + "\"";
}

HRESULT Outcome(const Writer& prmWriter, std::string* prmMessage) {
  if (prmWriter.Ok()) return S_OK;
  if (prmMessage != nullptr) *prmMessage = prmWriter.GetStatus().Message();
  return SELFREG_E_CLASS;
}

}  // namespace

HRESULT ZEPServerRegister(const std::string& prmProgramPath, std::string* prmMessage) {
  const std::string appId = com::GuidToString(APPID_ZEPServer);
  Writer w;
  w.Set("AppID\\" + appId, "", "ZEPServer");
  for (const char* exe : kExeNames) w.Set(std::string("AppID\\") + exe, "AppID", appId);
  for (const ClassEntry& c : kClasses) {
    const std::string clsid = com::GuidToString(c.clsid);
    w.Set(c.progId, "", c.description);
    w.Set(std::string(c.progId) + "\\CLSID", "", clsid);
    w.Set(c.indepProgId, "", c.description);
    w.Set(std::string(c.indepProgId) + "\\CLSID", "", clsid);
    w.Set(std::string(c.indepProgId) + "\\CurVer", "", c.progId);
    // The class key is replaced whole, so nothing of an earlier
    // registration lingers in it.
    const std::string key = "CLSID\\" + clsid;
    w.Remove(key);
    w.Set(key, "", c.description);
    w.Set(key, "AppID", appId);
    w.Set(key + "\\ProgID", "", c.progId);
    w.Set(key + "\\VersionIndependentProgID", "", c.indepProgId);
    w.Set(key + "\\LocalServer32", "", QuotedPath(prmProgramPath) + c.serverArguments);
  }
  for (const TypeLibEntry& t : kTypeLibs) {
    w.Set("TypeLib\\" + com::GuidToString(t.libid) + "\\" + t.version, "", t.description);
  }
  return Outcome(w, prmMessage);
}

HRESULT ZEPServerUnregister(std::string* prmMessage) {
  Writer w;
  w.Remove("AppID\\" + com::GuidToString(APPID_ZEPServer));
  for (const char* exe : kExeNames) w.Remove(std::string("AppID\\") + exe);
  for (const ClassEntry& c : kClasses) {
    w.Remove(c.progId);
    w.Remove(c.indepProgId);
    w.Remove("CLSID\\" + com::GuidToString(c.clsid));
  }
  for (const TypeLibEntry& t : kTypeLibs) w.Remove("TypeLib\\" + com::GuidToString(t.libid));
  w.RemoveWhenEmpty("TypeLib");
  return Outcome(w, prmMessage);
}
