// erpsim-engine: the engine behind every coclass of a VRX bundle.  A class
// finds its bundle through the registry value VrxBundle of its CLSID; the
// manager coclass "<Name>Manager" opens the store of a bus component and
// answers the queries, the class coclasses are the business objects.
// Every object's members are those of its interface in the bundle's type
// library, so GetTypeInfo describes them and a member the type library
// lacks is unknown (DISP_E_UNKNOWNNAME).
#include "Engine.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>

#include "comrt/bstr.h"
#include "comrt/classtable.h"
#include "comrt/dispinvoke.h"
#include "erpsim/bundle.h"
#include "erpsim/connector.h"
#include "registry/RegistryKey.h"

namespace erpsim::engine {

namespace {

// Creates the connector's date converter on first use, under the mutex, and keeps it in a static
// for every later call. If CoCreateInstance fails, the call throws and converter stays null, so
// the next call tries again.
com::Ptr<IDispatch> DateConverter() {
  static std::mutex mutex;
  static IDispatch* converter = nullptr;  // kept for the life of the process
  std::lock_guard lock(mutex);
  if (!converter) {
    HRESULT hr = CoCreateInstance(kDateConverterClsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                  reinterpret_cast<void**>(&converter));
    if (FAILED(hr)) Throw(hr, "the connector's date converter is not available (is erpsim-connector registered?)");
  }
  return converter;
}

// Takes over the caller's reference to object. It asks for riid and then releases that reference,
// so the object lives on through whatever QueryInterface stored in ppv.
HRESULT HandOut(IUnknown* object, REFIID riid, void** ppv) {
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// The bundle a class names (its VrxBundle value), read anew once the
// registry file has changed: objects are created one by one, and the
// registry reads its whole file at every look-up.
std::optional<std::string> BundleOf(REFCLSID clsid) {
  // The registry file is identified by its path, device, inode, modification time in nanoseconds
  // and size. Editing or replacing the file changes the stamp. A file that cannot be stat'ed keeps
  // the defaults, with size -1.
  struct Stamp {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtimeNs = 0;
    off_t size = -1;
    bool operator==(const Stamp&) const = default;
  };
  static std::mutex mutex;
  // Allocated and never deleted, so no destructor runs for them at process exit.
  static auto* bundles = new std::map<CLSID, std::optional<std::string>>;
  static auto* stamp = new Stamp;
  Stamp now;
  now.path = registry::RegistryFile();
  struct stat st;
  if (::stat(now.path.c_str(), &st) == 0) {
    now.dev = st.st_dev;
    now.ino = st.st_ino;
    // For example, a modification time of 5 s and 250 ns gives 5000000250.
    now.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    now.size = st.st_size;
  }
  {
    std::lock_guard lock(mutex);
    // A new stamp empties the cache, so every class is read from the registry again.
    if (!(now == *stamp)) {
      bundles->clear();
      *stamp = now;
    }
    // A cached answer may be an empty optional, so a class without a bundle is not looked up again
    // until the file changes.
    if (auto it = bundles->find(clsid); it != bundles->end()) return it->second;
  }
  // The registry is read outside the lock, so two threads that both miss may each read it.
  std::optional<std::string> bundle;
  registry::RegistryKey key;
  if (registry::RegistryKey::Open(registry::Root::kClassesRoot, "CLSID\\" + com::GuidToString(clsid),
                                  registry::Access::kRead, &key).Ok()) {
    bundle = key.GetString(kBundleValue);
  }
  std::lock_guard lock(mutex);
  // The answer is cached only if the stamp is still the one this read started from. If another
  // thread saw a newer file meanwhile, the answer is returned but not stored.
  if (*stamp == now) (*bundles)[clsid] = bundle;
  return bundle;
}

// Asks the interface for its own name through the MEMBERID_NIL documentation. Falls back when itf
// is null or the name comes back empty.
std::string InterfaceName(ITypeInfo* itf, const std::string& fallback) {
  com::Bstr name;
  if (itf) itf->GetDocumentation(MEMBERID_NIL, name.GetAddress(), nullptr, nullptr, nullptr);
  return name.empty() ? fallback : name.str();
}

// Enumerations of query answers.
class Enumeration final : public com::DispatchObject {
 public:
  // Hands the items out in order. next_ moves only in nextElement, so hasMoreElements can be asked
  // any number of times.
  explicit Enumeration(std::vector<com::Ptr<IDispatch>> items)
      : DispatchObject("com.velnix.util.Enumeration"), items_(std::move(items)) {
    // The hint is accepted and ignored.
    AddMethod("hintNextBufferSize", 1, VT_EMPTY, {{"size", VT_I4}}, [](com::DispCall&) { return S_OK; });
    AddMethod("hasMoreElements", 2, VT_BOOL, {}, [this](com::DispCall& c) {
      c.result = next_ < items_.size();
      return S_OK;
    });
    AddMethod("nextElement", 3, VT_DISPATCH, {}, [this](com::DispCall& c) {
      if (next_ >= items_.size()) Throw(E_FAIL, "java.util.NoSuchElementException: the enumeration is at its end");
      c.result = com::Variant(items_[next_++].Get());
      return S_OK;
    });
  }

 private:
  std::vector<com::Ptr<IDispatch>> items_;
  size_t next_ = 0;
};

}  // namespace

IDispatch* NewEnumeration(std::vector<com::Ptr<IDispatch>> items) { return new Enumeration(std::move(items)); }

com::Variant JavaDate(int64_t seconds) {
  return com::Invoke(DateConverter(), "CToJava", DISPATCH_METHOD, {static_cast<long long>(seconds)});
}

bool JavaSeconds(IDispatch* date, int64_t* seconds) {
  try {
    com::Variant millis = com::Invoke(date, "getTime", DISPATCH_METHOD);
    // Converts the milliseconds to whole seconds, rounding toward minus infinity. For example,
    // 1500 ms gives 1, and -1500 ms gives -1 - 1 = -2 because the remainder -500 is negative. A
    // ComError during the call gives false and leaves *seconds unchanged.
    millis.ChangeType(VT_I8);
    *seconds = millis.llVal / 1000 - (millis.llVal % 1000 < 0 ? 1 : 0);
    return true;
  } catch (const com::ComError&) {
    return false;
  }
}

TypedObject::TypedObject(ITypeInfo* itf, const std::string& fallbackName)
    : DispatchObject(InterfaceName(itf, fallbackName)) {}

void TypedObject::AddTypedMembers(ITypeInfo* itf, const Resolver& resolve, USHORT paramFlags) {
  if (!itf) return;
  TYPEATTR* attr = nullptr;
  if (FAILED(itf->GetTypeAttr(&attr))) return;
  // The count is copied before ReleaseTypeAttr, because attr is no longer valid afterwards.
  const UINT count = attr->cFuncs;
  itf->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < count; ++i) {
    FUNCDESC* f = nullptr;
    // A function whose description cannot be read is skipped, and no member is added for it.
    if (FAILED(itf->GetFuncDesc(i, &f))) continue;
    // names[0] receives the member's name and names[1..] its parameter names, up to 64 in all.
    BSTR names[64] = {};
    UINT got = 0;
    itf->GetNames(f->memid, names, 64, &got);
    com::DispMember m;
    m.name = got > 0 && names[0] ? names[0] : "";
    m.id = f->memid;
    m.kind = f->invkind;
    // A VT_VOID return is registered as VT_EMPTY: no result.
    m.resultType = f->elemdescFunc.tdesc.vt == VT_VOID ? static_cast<VARTYPE>(VT_EMPTY) : f->elemdescFunc.tdesc.vt;
    for (SHORT p = 0; p < f->cParams; ++p) {
      // Parameter p takes names[p + 1] when the type library gave it. Otherwise it is called "p"
      // plus its index. For example, with got == 2, parameter 0 is named from names[1] and
      // parameter 1 becomes "p1".
      m.params.push_back({static_cast<UINT>(p) + 1 < got && names[p + 1] ? names[p + 1] : "p" + std::to_string(p),
                          f->lprgelemdescParam[p].tdesc.vt, paramFlags});
    }
    for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
    itf->ReleaseFuncDesc(f);
    m.handler = resolve(m.name);
    if (!m.handler) {
      // The name is copied, because m is moved into AddMember below.
      const std::string member = m.name;
      // The member stays listed, but calling it throws E_NOTIMPL with its name.
      m.handler = [member](com::DispCall&) -> HRESULT { Throw(E_NOTIMPL, member + " is not served by the engine"); };
    }
    AddMember(std::move(m));
  }
}

}  // namespace erpsim::engine

using namespace erpsim;
using namespace erpsim::engine;

// Resolves clsid to a bundle, then to its loaded model, then to a coclass, and returns a class
// factory for it. A coclass named after the library plus "Manager", for example "SalesManager" in
// library "Sales", makes managers. Any other coclass must be a class of the definitions and makes
// business objects. Each factory holds the shared model, so the model outlives every object it
// creates.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const std::optional<std::string> bundle = BundleOf(clsid);
  if (!bundle) {
    return com::SetError(CLASS_E_CLASSNOTAVAILABLE,
                         "class " + com::GuidToString(clsid) + " names no bundle (" + kBundleValue + ")", kSource);
  }
  HRESULT hr;
  std::shared_ptr<const BundleModel> model = LoadModel(*bundle, &hr);
  // LoadModel has set hr to the failure that is returned here.
  if (!model) return hr;
  const CoClassInfo* coclass = model->CoClassOf(clsid);
  if (!coclass) {
    return com::SetError(CLASS_E_CLASSNOTAVAILABLE, "bundle " + *bundle + " has no coclass " + com::GuidToString(clsid),
                         kSource);
  }
  com::FactoryFunction create;
  if (coclass->name == model->library + "Manager") {
    create = [model, coclass](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
      // Both factories refuse aggregation.
      if (outer) return CLASS_E_NOAGGREGATION;
      return HandOut(NewManager(model, *coclass), iid, out);
    };
  } else if (const ClassDefinition* cls = model->definitions.FindClass(coclass->name)) {
    create = [model, cls](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
      if (outer) return CLASS_E_NOAGGREGATION;
      return HandOut(static_cast<IDispatch*>(new BusinessObject(model, *cls)), iid, out);
    };
  } else {
    return com::SetError(CLASS_E_CLASSNOTAVAILABLE,
                         "coclass " + coclass->name + " of " + *bundle + " is no class of its definitions", kSource);
  }
  // The factory's own reference is given up, so it lives through ppv.
  return HandOut(com::MakeClassFactory(std::move(create)), riid, ppv);
}
