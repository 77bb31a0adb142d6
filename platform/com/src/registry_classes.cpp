// The registry-backed lookup of ProgIDs and classes behind the class table.
#include "comrt/registry_classes.h"

#include <mutex>

#include "comrt/classtable.h"
#include "registry/RegistryKey.h"

namespace com {
namespace {

// Reads the default value of the key "<progId>\CLSID" under the classes root and parses it as a
// CLSID, so "My.Thing" opens "My.Thing\CLSID"; an empty ProgID, a missing key, a missing value or
// unparsable text all give CO_E_CLASSSTRING.
HRESULT ResolveProgID(const std::string& progId, CLSID* clsid) {
  registry::RegistryKey key;
  if (progId.empty() || !registry::RegistryKey::Open(registry::Root::kClassesRoot, progId + "\\CLSID",
                                                     registry::Access::kRead, &key)
                             .Ok()) {
    return CO_E_CLASSSTRING;
  }
  std::optional<std::string> text = key.GetString("");
  if (!text || FAILED(CLSIDFromString(text->c_str(), clsid))) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT ResolveClass(REFCLSID clsid, uint32_t clsctx, REFIID riid, void** ppv) {
  HRESULT hr = REGDB_E_CLASSNOTREG;
  // The in-process server is tried first. Only REGDB_E_CLASSNOTREG falls through to the local
  // server; a success or any other failure returns at once. With neither bit set the result stays
  // REGDB_E_CLASSNOTREG.
  if (clsctx & CLSCTX_INPROC_SERVER) {
    hr = detail::GetInprocServerClassObject(clsid, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (clsctx & CLSCTX_LOCAL_SERVER) hr = detail::GetLocalServerClassObject(clsid, riid, ppv);
  return hr;
}

}  // namespace

void UseRegistryClasses() {
  static std::once_flag once;
  // call_once installs both resolvers a single time, however many threads call this and however
  // often.
  std::call_once(once, [] {
    SetProgIDResolver(ResolveProgID);
    SetClassResolver(ResolveClass);
  });
}

namespace detail {

// Reads the default value of "CLSID\<clsid>\<server>"; on false, value is left untouched.
bool ReadServerEntry(REFCLSID clsid, const char* server, std::string* value) {
  registry::RegistryKey key;
  std::string path = "CLSID\\" + GuidToString(clsid) + "\\" + server;
  if (!registry::RegistryKey::Open(registry::Root::kClassesRoot, path, registry::Access::kRead, &key).Ok()) {
    return false;
  }
  std::optional<std::string> text = key.GetString("");
  if (!text) return false;
  *value = *text;
  return true;
}

}  // namespace detail
}  // namespace com
