// com::DispatchObject: IDispatch and type information from a member table.
#include "comrt/dispobject.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "comrt/dispinvoke.h"
#include "comrt/object.h"
#include "comrt/safearray.h"

namespace com {

struct DispatchObject::Table {
  std::string typeName;
  IID iid;
  std::vector<DispMember> members;
  // MemberTableId's answer; 0 until asked after the members last changed.
  std::atomic<uint64_t> namesId{0};
  // For each DISPID, the first member of each kind (method, get, put,
  // put by reference) as an index into members, or -1: a call finds its
  // member without walking the table.  Kept as members are added (only
  // while the object or shared table is built, so readers need no lock).
  struct Kinds {
    int at[4] = {-1, -1, -1, -1};
  };
  // The usual small ids (DISPID_VALUE and up) by position, the others
  // hashed.
  static constexpr DISPID kLowIds = 256;
  std::vector<Kinds> low;
  std::unordered_map<DISPID, Kinds> byId;
  const Kinds* Find(DISPID id) const {
    if (id >= 0 && id < kLowIds) return static_cast<size_t>(id) < low.size() ? &low[static_cast<size_t>(id)] : nullptr;
    const auto found = byId.find(id);
    return found == byId.end() ? nullptr : &found->second;
  }
  Kinds& Slot(DISPID id) {
    if (id >= 0 && id < kLowIds) {
      if (static_cast<size_t>(id) >= low.size()) low.resize(static_cast<size_t>(id) + 1);
      return low[static_cast<size_t>(id)];
    }
    return byId[id];
  }
  void Index(size_t i) {
    const DispMember& m = members[i];
    int slot;
    switch (m.kind) {
      case INVOKE_FUNC: slot = 0; break;
      case INVOKE_PROPERTYGET: slot = 1; break;
      case INVOKE_PROPERTYPUT: slot = 2; break;
      case INVOKE_PROPERTYPUTREF: slot = 3; break;
      default: return;
    }
    int& at = Slot(m.id).at[slot];
    if (at < 0) at = static_cast<int>(i);
  }
};

namespace {

// Answered by every DispatchObject with itself, without a reference: see From.
constexpr IID kIID_DispatchObjectSelf = {0x9b1c64e2, 0x5d0a, 0x4c3e, {0x8f, 0x21, 0x44, 0x69, 0x73, 0x70, 0x4f, 0x62}};

bool SameName(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

HRESULT LookUpNames(const DispatchObject::Table& t, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_INVALIDARG;
  if (count == 0) return S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  HRESULT hr = S_OK;
  const DispMember* first = nullptr;
  for (const DispMember& m : t.members) {
    if (names[0] && SameName(m.name, names[0])) {
      first = &m;
      break;
    }
  }
  if (!first) return DISP_E_UNKNOWNNAME;
  ids[0] = first->id;
  // Parameter names: a parameter's DISPID is its position.  Any member of
  // that name (method, get or put) may declare it.
  for (UINT i = 1; i < count; ++i) {
    for (const DispMember& m : t.members) {
      if (m.id != first->id) continue;
      for (size_t p = 0; p < m.params.size(); ++p) {
        if (names[i] && SameName(m.params[p].name, names[i])) {
          ids[i] = static_cast<DISPID>(p);
          break;
        }
      }
      if (ids[i] != DISPID_UNKNOWN) break;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The member a call with these flags reaches: a method before a property
// get, a get before a method of the same id, a put before a put by
// reference (and the other way round for DISPATCH_PROPERTYPUTREF).
[[gnu::always_inline]] inline const DispMember* FindMember(const DispatchObject::Table& t, DISPID id, uint16_t flags) {
  const DispatchObject::Table::Kinds* kinds = t.Find(id);
  if (!kinds) return nullptr;
  const int* at = kinds->at;
  auto pick = [&](int first, int second) -> const DispMember* {
    if (at[first] >= 0) return &t.members[static_cast<size_t>(at[first])];
    if (second >= 0 && at[second] >= 0) return &t.members[static_cast<size_t>(at[second])];
    return nullptr;
  };
  const DispMember* m = nullptr;
  if ((flags & DISPATCH_METHOD) && (m = pick(0, -1))) return m;
  if ((flags & DISPATCH_PROPERTYGET) && (m = pick(1, 0))) return m;
  if ((flags & DISPATCH_PROPERTYPUT) && (m = pick(2, 3))) return m;
  if ((flags & DISPATCH_PROPERTYPUTREF) && (m = pick(3, 2))) return m;
  return nullptr;
}

// The argument list of a member's call, lent the buffer of an earlier
// call on the same thread: a property put or a method would otherwise take
// a heap block at every call.  The buffer goes back to the thread when the
// call ends (the larger one, when calls nest).  Under AddressSanitizer
// every call has a buffer of its own, so that a handler that keeps a
// pointer into its arguments is still caught.
#if defined(__SANITIZE_ADDRESS__)
class LentArguments {
 public:
  explicit LentArguments(std::vector<Variant>&) {}
};
#else
struct SpareArguments {
  std::vector<Variant>* kept;  // made at the thread's first call with arguments
  bool ended;
};
// One load from the thread pointer (initial-exec), where the shared
// library's usual model costs a call per access.
[[gnu::tls_model("initial-exec")]] constinit thread_local SpareArguments tSpareArguments{};

[[gnu::noinline]] void KeepArgumentsFirst() {
  struct Cleanup {
    ~Cleanup() {
      delete tSpareArguments.kept;
      tSpareArguments.kept = nullptr;
      tSpareArguments.ended = true;
    }
  };
  thread_local Cleanup cleanup;
  (void)cleanup;
  tSpareArguments.kept = new std::vector<Variant>();
}

class LentArguments {
 public:
  explicit LentArguments(std::vector<Variant>& args) : args_(args) {
    if (std::vector<Variant>* kept = tSpareArguments.kept) args_.swap(*kept);
  }
  ~LentArguments() {
    args_.clear();
    if (!tSpareArguments.kept) {
      if (tSpareArguments.ended) return;
      try {
        KeepArgumentsFirst();
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    if (args_.capacity() > tSpareArguments.kept->capacity()) args_.swap(*tSpareArguments.kept);
  }
  LentArguments(const LentArguments&) = delete;
  LentArguments& operator=(const LentArguments&) = delete;

 private:
  std::vector<Variant>& args_;
};
#endif

// A member's failure as the caller sees it: DISP_E_EXCEPTION with the
// texts in EXCEPINFO, or in the error info when there is none.  Kept out of
// the usual call.
[[gnu::noinline]] HRESULT ReportFailure(HRESULT hr, std::string description, std::string errSource,
                                        const DispatchObject::Table& t, EXCEPINFO* pExcepInfo) {
  // The member's own error info, if it set one, tells what went wrong.
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    ComError withInfo(hr, info, false);
    if (description.empty()) description = withInfo.Description();
    if (errSource.empty()) errSource = withInfo.Source();
  }
  if (errSource.empty()) errSource = t.typeName;
  // Without an EXCEPINFO the caller reads the texts from the error info.
  if (!pExcepInfo) SetError(hr, description, errSource, t.iid);
  if (pExcepInfo) {
    *pExcepInfo = EXCEPINFO{};
    pExcepInfo->scode = hr;
    pExcepInfo->bstrSource = SysAllocString(errSource.c_str());
    pExcepInfo->bstrDescription = SysAllocString(description.c_str());
  }
  return DISP_E_EXCEPTION;
}

// What a member threw: reported as its failure (nothing thrown may cross
// the interface), or the success code of a ComError that carries one.
[[gnu::noinline]] HRESULT ReportThrown(std::exception_ptr thrown, const DispatchObject::Table& t,
                                       EXCEPINFO* pExcepInfo) {
  HRESULT hr;
  std::string description, errSource;
  try {
    std::rethrow_exception(thrown);
  } catch (const ComError& e) {
    hr = e.Error();
    description = e.Description();
    errSource = e.Source();
  } catch (const std::exception& e) {
    hr = E_FAIL;
    description = e.what();
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (!FAILED(hr)) return hr;
  return ReportFailure(hr, std::move(description), std::move(errSource), t, pExcepInfo);
}

// Stores value through a BYREF argument, converted to the type it points at.
HRESULT StoreByRef(VARIANT* arg, const VARIANT& value) {
  const VARTYPE base = arg->vt & ~VT_BYREF;
  if (!arg->byref) return E_POINTER;
  if (base == VT_VARIANT) return VariantCopy(arg->pvarVal, &value);
  Variant v;
  HRESULT hr = VariantChangeType(&v, &value, 0, base);
  if (FAILED(hr)) return hr;
  if (base & VT_ARRAY) {
    if (*arg->pparray) SafeArrayDestroy(*arg->pparray);
    *arg->pparray = v.Detach().parray;
    return S_OK;
  }
  switch (base) {
    case VT_BSTR:
      SysFreeString(*arg->pbstrVal);
      *arg->pbstrVal = v.Detach().bstrVal;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (*arg->ppunkVal) (*arg->ppunkVal)->Release();
      *arg->ppunkVal = v.Detach().punkVal;
      break;
    case VT_I1: case VT_UI1: *arg->pbVal = v.bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: *arg->piVal = v.iVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: *arg->plVal = v.lVal; break;
    case VT_R4: *arg->pfltVal = v.fltVal; break;
    case VT_I8: case VT_UI8: *arg->pllVal = v.llVal; break;
    case VT_R8: case VT_DATE: *arg->pdblVal = v.dblVal; break;
    case VT_CY: *arg->pcyVal = v.cyVal; break;
    case VT_DECIMAL: *arg->pdecVal = v.decVal; break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

class TypeInfo final : public Object<ITypeInfo> {
 public:
  explicit TypeInfo(std::shared_ptr<DispatchObject::Table> t) : t_(std::move(t)) {}

  HRESULT GetTypeAttr(TYPEATTR** pp) override {
    if (!pp) return E_INVALIDARG;
    auto* a = new TYPEATTR{};
    a->guid = t_->iid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = TKIND_DISPATCH;
    a->cFuncs = static_cast<USHORT>(t_->members.size());
    a->cbSizeVft = 7 * sizeof(void*);  // IUnknown and IDispatch
    a->cbAlignment = alignof(void*);
    *pp = a;
    return S_OK;
  }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (index >= t_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const DispMember& m = t_->members[index];
    auto* f = new FUNCDESC{};
    f->memid = m.id;
    f->funckind = FUNC_DISPATCH;
    f->invkind = m.kind;
    f->callconv = CC_STDCALL;
    f->cParams = static_cast<SHORT>(m.params.size());
    f->elemdescFunc.tdesc.vt = m.resultType == VT_EMPTY ? static_cast<VARTYPE>(VT_VOID) : m.resultType;
    if (!m.params.empty()) {
      f->lprgelemdescParam = new ELEMDESC[m.params.size()]{};
      for (size_t i = 0; i < m.params.size(); ++i) {
        const DispParam& p = m.params[i];
        f->lprgelemdescParam[i].tdesc.vt = p.type | ((p.flags & PARAMFLAG_FOUT) ? VT_BYREF : 0);
        f->lprgelemdescParam[i].paramdesc.wParamFlags = p.flags;
        if (p.flags & PARAMFLAG_FOPT) ++f->cParamsOpt;
      }
    }
    *pp = f;
    return S_OK;
  }

  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT cMax, UINT* pc) override {
    if (!names || !pc) return E_INVALIDARG;
    *pc = 0;
    for (const DispMember& m : t_->members) {
      if (m.id != memid) continue;
      if (cMax > 0) names[(*pc)++] = SysAllocString(m.name.c_str());
      for (size_t i = 0; i < m.params.size() && *pc < cMax; ++i) names[(*pc)++] = SysAllocString(m.params[i].name.c_str());
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetRefTypeOfImplType(UINT, HREFTYPE*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetImplTypeFlags(UINT, INT*) override { return TYPE_E_ELEMENTNOTFOUND; }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    return LookUpNames(*t_, names, count, ids);
  }

  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* ctx, BSTR* file) override {
    const std::string* found = memid == MEMBERID_NIL ? &t_->typeName : nullptr;
    for (const DispMember& m : t_->members)
      if (!found && m.id == memid) found = &m.name;
    if (!found) return TYPE_E_ELEMENTNOTFOUND;
    if (name) *name = SysAllocString(found->c_str());
    if (doc) *doc = nullptr;
    if (ctx) *ctx = 0;
    if (file) *file = nullptr;
    return S_OK;
  }

  HRESULT GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return TYPE_E_TYPEMISMATCH; }
  HRESULT GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  void ReleaseTypeAttr(TYPEATTR* a) override { delete a; }
  void ReleaseFuncDesc(FUNCDESC* f) override {
    if (!f) return;
    delete[] f->lprgelemdescParam;
    delete f;
  }

 private:
  std::shared_ptr<DispatchObject::Table> t_;
};

class VariantEnum final : public Object<IEnumVARIANT> {
 public:
  explicit VariantEnum(std::shared_ptr<const std::vector<Variant>> items, size_t pos = 0)
      : items_(std::move(items)), pos_(pos) {}
  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) override {
    if (!rgVar || (celt > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < celt && pos_ < items_->size(); ++n, ++pos_) {
      VariantInit(&rgVar[n]);
      HRESULT hr = VariantCopy(&rgVar[n], &(*items_)[pos_]);
      if (FAILED(hr)) {
        for (ULONG k = 0; k < n; ++k) VariantClear(&rgVar[k]);
        if (fetched) *fetched = 0;
        return hr;
      }
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    pos_ = std::min(items_->size(), pos_ + celt);
    return pos_ < items_->size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** pp) override {
    if (!pp) return E_POINTER;
    *pp = new VariantEnum(items_, pos_);
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<Variant>> items_;
  size_t pos_;
};

}  // namespace

DispatchObject::DispatchObject(std::string typeName, const IID& iid)
    : table_(std::make_shared<Table>()) {
  table_->typeName = std::move(typeName);
  table_->iid = iid;
}

DispatchObject::DispatchObject(const SharedTable& shared) : table_(shared.table) {}

DispatchObject::SharedTable::SharedTable(std::string typeName, const IID& iid, std::vector<DispMember> members)
    : table(std::make_shared<Table>()) {
  table->typeName = std::move(typeName);
  table->iid = iid;
  table->members = std::move(members);
  for (size_t i = 0; i < table->members.size(); ++i) table->Index(i);
}

DispatchObject::~DispatchObject() = default;

const std::string& DispatchObject::TypeName() const noexcept { return table_->typeName; }

HRESULT DispatchObject::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == kIID_DispatchObjectSelf) {
    // Asked by From only, which takes no reference: none is added (two
    // atomic steps saved at every hand-over of an object to a script).
    // Asked first: From asks at every hand-over.
    *ppv = this;
    return S_OK;
  }
  return Object::QueryInterface(riid, ppv);
}

void* DispatchObject::QueryExtra(REFIID riid) {
  return riid == table_->iid ? static_cast<IDispatch*>(this) : nullptr;
}

DispatchObject* DispatchObject::From(IUnknown* p) noexcept {
  void* self = nullptr;
  if (!p || FAILED(p->QueryInterface(kIID_DispatchObjectSelf, &self)) || !self) return nullptr;
  return static_cast<DispatchObject*>(self);  // no reference added: the caller's keeps it
}

HRESULT DispatchObject::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_INVALIDARG;
  *pctinfo = 1;
  return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_INVALIDARG;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  *ppTInfo = new TypeInfo(table_);
  return S_OK;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return LookUpNames(*table_, rgszNames, cNames, rgDispId);
}

HRESULT DispatchObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IDispatch || riid == table_->iid ? S_OK : S_FALSE;
}

void DispatchObject::AddMember(DispMember member) {
  table_->members.push_back(std::move(member));
  table_->Index(table_->members.size() - 1);
  table_->namesId.store(0, std::memory_order_relaxed);
}

// The ids are handed out from one registry of the name-to-id mappings seen
// so far, keyed by the mapping itself (so two objects built alike share
// one id, and an id is never reused).  It holds one entry per distinct
// mapping, as many as there are kinds of object.
namespace {

// Member tables' keys start with 't', those of MemberTableIdOf with 'c', so
// that the two never meet.
uint64_t RegisteredId(std::string key) {
  static std::mutex lock;
  static std::unordered_map<std::string, uint64_t> ids;
  std::lock_guard<std::mutex> hold(lock);
  return ids.emplace(std::move(key), ids.size() + 1).first->second;
}

}  // namespace

namespace {

// MemberTableId's first answer for a table, kept out of line: the usual
// call only reads the number already worked out.
[[gnu::noinline]] uint64_t WorkOutNamesId(DispatchObject::Table& table) {
  std::string key = "t";
  for (const DispMember& m : table.members) {
    for (char c : m.name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += '\0';
    key.append(reinterpret_cast<const char*>(&m.id), sizeof m.id);
  }
  const uint64_t id = RegisteredId(std::move(key));
  table.namesId.store(id, std::memory_order_relaxed);
  return id;
}

// Which argument goes to which parameter of a call (-1: none yet); up to
// eight parameters on the stack.
class ParamSources {
 public:
  explicit ParamSources(size_t n) {
    if (n > std::size(stack_)) {
      heap_.reset(new int[n]);
      data_ = heap_.get();
    }
    std::fill(data_, data_ + n, -1);
  }
  int* get() { return data_; }

 private:
  int stack_[8];
  std::unique_ptr<int[]> heap_;
  int* data_ = stack_;
};

}  // namespace

uint64_t DispatchObject::MemberTableId() const {
  const uint64_t id = table_->namesId.load(std::memory_order_relaxed);
  return id != 0 ? id : WorkOutNamesId(*table_);
}

uint64_t DispatchObject::MemberTableIdOf(const std::string& mapping) { return RegisteredId("c" + mapping); }

void DispatchObject::AddMethod(std::string name, DISPID id, VARTYPE resultType, std::vector<DispParam> params,
                               DispHandler handler) {
  AddMember({std::move(name), id, INVOKE_FUNC, resultType, std::move(params), std::move(handler)});
}

void DispatchObject::AddPropertyGet(std::string name, DISPID id, VARTYPE type, DispHandler handler,
                                    std::vector<DispParam> params) {
  AddMember({std::move(name), id, INVOKE_PROPERTYGET, type, std::move(params), std::move(handler)});
}

void DispatchObject::AddPropertyPut(std::string name, DISPID id, VARTYPE type, DispHandler handler,
                                    std::vector<DispParam> params) {
  params.push_back({"value", type, PARAMFLAG_FIN});
  AddMember({std::move(name), id, INVOKE_PROPERTYPUT, VT_EMPTY, std::move(params), std::move(handler)});
}

void DispatchObject::AddPropertyPutRef(std::string name, DISPID id, VARTYPE type, DispHandler handler,
                                       std::vector<DispParam> params) {
  params.push_back({"value", type, PARAMFLAG_FIN});
  AddMember({std::move(name), id, INVOKE_PROPERTYPUTREF, VT_EMPTY, std::move(params), std::move(handler)});
}

HRESULT DispatchObject::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                               UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  DISPPARAMS& dp = pDispParams ? *pDispParams : none;
  if (dp.cNamedArgs > dp.cArgs || (dp.cArgs && !dp.rgvarg) || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
    return E_INVALIDARG;
  const DispMember* m = FindMember(*table_, dispIdMember, wFlags);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  const bool isPut = m->kind == INVOKE_PROPERTYPUT || m->kind == INVOKE_PROPERTYPUTREF;
  const size_t nParams = m->params.size();

  // Which argument (index into rgvarg) goes to which parameter.
  ParamSources sources(nParams);
  int* source = sources.get();
  auto fail = [&](HRESULT hr, UINT argIndex) {
    if (puArgErr) *puArgErr = argIndex;
    return hr;
  };
  for (UINT i = 0; i < dp.cNamedArgs; ++i) {
    const DISPID id = dp.rgdispidNamedArgs[i];
    size_t p;
    if (id == DISPID_PROPERTYPUT && isPut)
      p = nParams - 1;
    else if (id >= 0 && static_cast<size_t>(id) < nParams - (isPut ? 1 : 0))
      p = static_cast<size_t>(id);
    else
      return fail(DISP_E_PARAMNOTFOUND, i);
    if (source[p] >= 0) return fail(DISP_E_PARAMNOTFOUND, i);
    source[p] = static_cast<int>(i);
  }
  const UINT positional = dp.cArgs - dp.cNamedArgs;
  // A put without the named value argument takes its last positional
  // argument as the value.
  size_t next = 0;
  for (UINT j = 0; j < positional; ++j) {
    const UINT index = dp.cArgs - 1 - j;  // rgvarg holds them in reverse
    size_t p;
    if (isPut && source[nParams - 1] < 0 && j == positional - 1) {
      p = nParams - 1;
    } else {
      while (next < nParams && source[next] >= 0) ++next;
      if (next >= nParams - (isPut ? 1 : 0)) return fail(DISP_E_BADPARAMCOUNT, index);
      p = next++;
    }
    source[p] = static_cast<int>(index);
  }
  return CallMember(*m, dp.rgvarg, source, dp.cNamedArgs != 0, false, nullptr, lcid, pVarResult, pExcepInfo,
                    puArgErr);
}

static_assert(sizeof(Variant) == sizeof(VARIANT), "an array of Variant is an array of VARIANT");

// A put from InvokeInProcess has its value last, as a named put value
// would be; the other arguments fill the parameters in order.
HRESULT DispatchObject::InvokeInProcess(DISPID dispIdMember, uint16_t wFlags, Variant* args, UINT argc,
                                        Variant* result, EXCEPINFO* pExcepInfo, bool* written) {
  if (argc && !args) return E_INVALIDARG;
  const DispMember* m = FindMember(*table_, dispIdMember, wFlags);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  const bool isPut = m->kind == INVOKE_PROPERTYPUT || m->kind == INVOKE_PROPERTYPUTREF;
  const size_t nParams = m->params.size();
  if (isPut && argc == 0) return DISP_E_PARAMNOTOPTIONAL;
  if (argc > nParams) return DISP_E_BADPARAMCOUNT;
  ParamSources sources(nParams);
  int* source = sources.get();
  const UINT positional = isPut ? argc - 1 : argc;
  for (UINT j = 0; j < positional; ++j) source[j] = static_cast<int>(j);
  if (isPut) source[nParams - 1] = static_cast<int>(argc - 1);
  return CallMember(*m, args, source, isPut, true, written, 0, result, pExcepInfo, nullptr);
}

// The call once each parameter knows its argument (source[p], an index into
// args, or -1).  With take, args are the caller's own values: they may be
// moved into the call, and an out parameter's new value replaces its
// argument (flagged in written, when given); without, they are copied and
// written back only through BYREF.
// (Part of Invoke and InvokeInProcess, not a call of its own.)
[[gnu::always_inline]] inline HRESULT DispatchObject::CallMember(const DispMember& member, VARIANT* args,
                                                                 const int* source, bool named, bool take,
                                                                 bool* written, LCID lcid, VARIANT* pVarResult,
                                                                 EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  const DispMember* m = &member;
  const size_t nParams = m->params.size();
  auto fail = [&](HRESULT hr, UINT argIndex) {
    if (puArgErr) *puArgErr = argIndex;
    return hr;
  };
  DispCall call;
  call.lcid = lcid;
  call.object = this;
  std::optional<LentArguments> lent;
  if (nParams) lent.emplace(call.args);
  call.args.resize(nParams);
  for (size_t p = 0; p < nParams; ++p) {
    const DispParam& param = m->params[p];
    const bool missing = source[p] < 0 || (args[source[p]].vt == VT_ERROR &&
                                           args[source[p]].scode == DISP_E_PARAMNOTFOUND);
    if (missing) {
      if (!(param.flags & PARAMFLAG_FOPT))
        return source[p] < 0 && !named ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
      call.args[p] = Variant::Missing();
      continue;
    }
    VARIANT& arg = args[source[p]];
    // An out-only parameter starts empty whatever the caller's slot holds.
    if ((param.flags & PARAMFLAG_FOUT) && !(param.flags & PARAMFLAG_FIN)) continue;
    Variant& value = call.args[p];  // Empty
    HRESULT hr = S_OK;
    if (take && !(arg.vt & VT_BYREF) && !(param.flags & PARAMFLAG_FOUT)) {
      // The caller's value, taken as it is.
      static_cast<VARIANT&>(value) = arg;
      std::memset(&arg, 0, sizeof arg);
    } else {
      hr = VariantCopyInd(&value, &arg);
    }
    if (SUCCEEDED(hr) && param.type != VT_VARIANT && value.vt != param.type)
      hr = VariantChangeType(&value, &value, 0, param.type);
    if (FAILED(hr)) return fail(hr, static_cast<UINT>(source[p]));
  }

  HRESULT hr;
  try {
    hr = m->handler(call);
  } catch (...) {
    hr = ReportThrown(std::current_exception(), *table_, pExcepInfo);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr)) return ReportFailure(hr, std::string(), std::string(), *table_, pExcepInfo);

  // Out parameters go back through the caller's BYREF arguments, or in
  // place of the caller's own values.
  for (size_t p = 0; p < nParams; ++p) {
    if (!(m->params[p].flags & PARAMFLAG_FOUT) || source[p] < 0) continue;
    VARIANT* arg = &args[source[p]];
    if (arg->vt & VT_BYREF) {
      HRESULT st = StoreByRef(arg, call.args[p]);
      if (FAILED(st)) return fail(st, static_cast<UINT>(source[p]));
    } else if (take) {
      VariantClear(arg);
      *arg = call.args[p].Detach();
      if (written) written[source[p]] = true;
    }
  }

  if (pVarResult && m->resultType != VT_EMPTY && m->resultType != VT_VOID) {
    Variant& result = call.result;
    if (m->resultType != VT_VARIANT && result.vt != m->resultType) {
      HRESULT st = VariantChangeType(&result, &result, 0, m->resultType);
      if (FAILED(st)) return st;
    }
    if (pVarResult->vt != VT_EMPTY) VariantClear(pVarResult);
    *pVarResult = static_cast<VARIANT&>(result);
    std::memset(static_cast<VARIANT*>(&result), 0, sizeof(VARIANT));
  }
  return S_OK;
}

IEnumVARIANT* MakeVariantEnum(std::vector<Variant> items) {
  return new VariantEnum(std::make_shared<const std::vector<Variant>>(std::move(items)));
}

}  // namespace com
