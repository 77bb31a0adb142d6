// Reading a bundle for the engine, once per process.
#include "Model.h"

#include <map>
#include <mutex>

#include "comrt/bstr.h"
#include "comrt/errorinfo.h"
#include "comrt/typelib.h"

namespace erpsim::engine {

// Walks `tables` in order and returns the first entry whose `className` matches exactly, or null
// when none does. The pointer points into this model's vector, so it stays valid only as long as
// the model itself.
const StoreTable* BundleModel::TableOf(const std::string& className) const {
  for (const StoreTable& t : tables)
    if (t.className == className) return &t;
  return nullptr;
}

// Finds a coclass by exact, case-sensitive name, taking the first match in library order, or
// returns null.
const CoClassInfo* BundleModel::CoClassNamed(const std::string& name) const {
  for (const CoClassInfo& c : coclasses)
    if (c.name == name) return &c;
  return nullptr;
}

// Finds a coclass by CLSID, taking the first match, or returns null when the library declares no
// such class.
const CoClassInfo* BundleModel::CoClassOf(REFCLSID clsid) const {
  for (const CoClassInfo& c : coclasses)
    if (c.clsid == clsid) return &c;
  return nullptr;
}

// A path is read once and its model is shared by every later caller. Failures are not cached, so a
// later call retries the read. The key is the path text as given, so two spellings of one folder
// are loaded separately.
std::shared_ptr<const BundleModel> LoadModel(const std::string& path, HRESULT* hr) {
  static std::mutex mutex;
  // The map is allocated once and never deleted.
  static auto* cache = new std::map<std::string, std::shared_ptr<const BundleModel>>;
  // The lock is held for the whole load, so concurrent callers for any path wait, and no path is
  // ever read twice.
  std::lock_guard lock(mutex);
  if (auto it = cache->find(path); it != cache->end()) return it->second;

  auto model = std::make_shared<BundleModel>();
  model->path = path;
  std::string error;
  // The schema is built from the definitions just read, so the two reads must run in this order; a
  // failure in either stops the load.
  if (!ReadBundle(path, &model->definitions, &error) || !StoreSchema(model->definitions, &model->tables, &error)) {
    *hr = com::SetError(E_FAIL, "bundle " + path + ": " + error, "erpsim-engine");
    return nullptr;
  }
  const std::string file = path + "/" + kTypeLibFile;
  *hr = LoadTypeLib(file.c_str(), model->typelib.GetAddressOf());
  if (FAILED(*hr)) return nullptr;  // LoadTypeLib has said why
  com::Bstr name;
  // Index -1 asks for the library's own name. When that name is empty, the model falls back to the
  // name derived from the bundle path.
  model->typelib->GetDocumentation(-1, name.GetAddress(), nullptr, nullptr, nullptr);
  model->library = name.empty() ? BundleName(path) : name.str();
  for (UINT i = 0; i < model->typelib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    com::Ptr<ITypeInfo> info;
    TYPEATTR* attr = nullptr;
    // The checks short-circuit, so `info` and `attr` are used only after each earlier call
    // succeeded. Entries that are not coclasses, or that cannot be read, are left out of
    // `coclasses`.
    if (FAILED(model->typelib->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS ||
        FAILED(model->typelib->GetTypeInfo(i, info.GetAddressOf())) || FAILED(info->GetTypeAttr(&attr))) {
      continue;
    }
    CoClassInfo c;
    c.clsid = attr->guid;
    // Only the GUID is needed, so the attributes are released before any further call.
    info->ReleaseTypeAttr(attr);
    com::Bstr coclass;
    info->GetDocumentation(MEMBERID_NIL, coclass.GetAddress(), nullptr, nullptr, nullptr);
    c.name = coclass.str();
    HREFTYPE ref;
    // Only implemented type 0 is looked up. When it is missing, `itf` stays null.
    if (SUCCEEDED(info->GetRefTypeOfImplType(0, &ref))) info->GetRefTypeInfo(ref, c.itf.GetAddressOf());
    model->coclasses.push_back(std::move(c));
  }
  (*cache)[path] = model;
  *hr = S_OK;
  return model;
}

}  // namespace erpsim::engine
