// Host objects (IDispatch) inside the engine, engine objects as IDispatch,
// and the conversion of values between the two.
#include "vbs/ComBridge.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Engine.h"
#include "comrt/dispobject.h"
#include "comrt/errorinfo.h"
#include "comrt/object.h"
#include "comrt/safearray.h"
#include "comrt/typeinfo.h"
#include "vbs/Object.h"
#include "vbs/RuntimeError.h"

namespace vbs {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string fromBstr(BSTR b) { return b ? std::string(b, SysStringByteLen(b)) : std::string(); }

// The arguments of one call into a host object as VARIANTs, with a flag
// each for the member to mark what it wrote back; the few arguments of a
// property's get or put live on the native stack.
class HostArguments {
 public:
  explicit HostArguments(size_t n) : n_(n) {
    if (n_ <= kOnStack) {
      for (size_t i = 0; i < n_; ++i) new (stack_ + i * sizeof(com::Variant)) com::Variant();
      values_ = std::launder(reinterpret_cast<com::Variant*>(stack_));
      written_ = stackWritten_;
    } else {
      heap_.resize(n_);
      heapWritten_.reset(new bool[n_]());
      values_ = heap_.data();
      written_ = heapWritten_.get();
    }
  }
  ~HostArguments() {
    if (n_ <= kOnStack)
      for (size_t i = 0; i < n_; ++i) values_[i].~Variant();
  }
  HostArguments(const HostArguments&) = delete;
  HostArguments& operator=(const HostArguments&) = delete;

  com::Variant* data() { return values_; }
  com::Variant& operator[](size_t i) { return values_[i]; }
  bool* written() { return written_; }

 private:
  static constexpr size_t kOnStack = 4;
  size_t n_;
  alignas(com::Variant) unsigned char stack_[kOnStack * sizeof(com::Variant)];
  bool stackWritten_[kOnStack] = {};  // one store, not a call to fill n of them
  std::vector<com::Variant> heap_;
  std::unique_ptr<bool[]> heapWritten_;
  com::Variant* values_;
  bool* written_;
};

// A failed call's HRESULT and texts as the engine reports them.
int32_t CallFailure(HRESULT hr, EXCEPINFO& ei, ExcepInfo& ex) {
  if (hr == DISP_E_EXCEPTION) {
    if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
    hr = ei.scode ? ei.scode : com::ComError::WCodeToHRESULT(ei.wCode);
    ex.source = fromBstr(ei.bstrSource);
    ex.description = fromBstr(ei.bstrDescription);
    ex.helpFile = fromBstr(ei.bstrHelpFile);
    ex.helpContext = static_cast<int32_t>(ei.dwHelpContext);
    ClearExcepInfo(&ei);
    if (SUCCEEDED(hr)) hr = E_FAIL;
  }
  if (ex.description.empty() && (static_cast<uint32_t>(hr) & 0xFFFF0000u) != 0x800A0000u &&
      (static_cast<uint32_t>(hr) & 0xFFFF0000u) != 0x80020000u)
    ex.description = com::ComError(hr).ErrorMessage();
  return hr;
}

// The texts of a ComError a host object let out, and the failure it
// stands for.
int32_t ThrownFailure(const com::ComError& e, ExcepInfo& ex) {
  ex.source = e.Source();
  ex.description = e.Description().empty() ? e.ErrorMessage() : e.Description();
  return e.Error() < 0 ? e.Error() : E_FAIL;
}

// The same for any other C++ exception.
int32_t ThrownFailure(const std::exception& e, ExcepInfo& ex) {
  ex.description = e.what();
  return E_FAIL;
}

// Makes a call into a host object: a C++ exception it lets out becomes the
// call's failure, a failed HRESULT is reported as the engine reports it.
// The texts of a failure go to texts(), asked for only when the call fails.
// Answers S_OK or the failure.
template <typename Texts, typename Call>
[[gnu::always_inline]] inline int32_t GuardedCall(EXCEPINFO& ei, Texts&& texts, Call&& call) {
  HRESULT hr;
  try {
    hr = call();
  } catch (const com::ComError& e) {
    return ThrownFailure(e, texts());
  } catch (const std::exception& e) {
    return ThrownFailure(e, texts());
  }
  return FAILED(hr) ? CallFailure(hr, ei, texts()) : S_OK;
}

// Walks an IEnumVARIANT for For Each.
class HostEnumerator : public Enumerator {
 public:
  explicit HostEnumerator(IEnumVARIANT* e) : e_(e) {}
  ~HostEnumerator() override { e_->Release(); }
  bool Next(Variant& out) override {
    VARIANT v;
    VariantInit(&v);
    ULONG got = 0;
    HRESULT hr = e_->Next(1, &v, &got);
    if (FAILED(hr)) throw RuntimeError{hr, com::ComError(hr).ErrorMessage(), {}, 0, 0, {}, 0};
    if (got != 1) return false;
    try {
      out = fromVARIANT(v);
    } catch (...) {
      VariantClear(&v);
      throw;
    }
    VariantClear(&v);
    return true;
  }

 private:
  IEnumVARIANT* e_;
};

// A host object seen from scripts.
class HostObject : public Object {
 public:
  // table is d itself when d is a DispatchObject, else null.
  HostObject(IDispatch* d, com::DispatchObject* table) : d_(d), table_(table) { d_->AddRef(); }
  ~HostObject() override { d_->Release(); }
  // COM identity is the IUnknown a QueryInterface answers; asked only by
  // Is, so not at every wrap of an object the host hands over.
  const void* Identity() const noexcept override {
    if (!identity_) {
      IUnknown* unk = nullptr;
      if (SUCCEEDED(d_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk))) && unk) {
        identity_ = unk;
        unk->Release();
      } else {
        identity_ = d_;
      }
    }
    return identity_;
  }
  IDispatch* dispatch() const { return d_; }

  std::string TypeName() const override {
    std::string name = "Object";
    ITypeInfo* ti = nullptr;
    if (SUCCEEDED(d_->GetTypeInfo(0, 0, &ti)) && ti) {
      BSTR b = nullptr;
      if (SUCCEEDED(ti->GetDocumentation(MEMBERID_NIL, &b, nullptr, nullptr, nullptr)) && b) name = fromBstr(b);
      SysFreeString(b);
      ti->Release();
    }
    return name;
  }

  int32_t GetDispId(const std::string& name) override {
    std::string key = lower(name);
    if (!ids_) ids_ = std::make_unique<std::unordered_map<std::string, DISPID>>();
    auto it = ids_->find(key);
    if (it != ids_->end()) return it->second;
    DISPID id = DISPID_UNKNOWN;
    std::string copy = name;
    LPOLESTR names[1] = {copy.data()};
    if (FAILED(d_->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) id = DISPID_UNKNOWN;
    ids_->emplace(std::move(key), id);
    return id;
  }

  bool WritesArguments() const noexcept override { return true; }
  void ArgumentsByReference(const bool* byRef, int argc) noexcept override {
    byRef_ = byRef;
    byRefCount_ = argc;
  }

  // What the object's type information says of the member: a property when
  // it has a get and no method of that id.  Asked only after a call failed.
  bool IsProperty(int32_t dispid) override {
    ITypeInfo* ti = nullptr;
    if (FAILED(d_->GetTypeInfo(0, 0, &ti)) || !ti) return false;
    bool get = false, method = false;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(ti->GetTypeAttr(&attr)) && attr) {
      for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(ti->GetFuncDesc(i, &fd)) || !fd) continue;
        if (fd->memid == dispid) {
          if (fd->invkind == INVOKE_PROPERTYGET) get = true;
          else if (fd->invkind == INVOKE_FUNC) method = true;
        }
        ti->ReleaseFuncDesc(fd);
      }
      ti->ReleaseTypeAttr(attr);
    }
    ti->Release();
    return get && !method;
  }

  // A dispatch object of this process built from a member table can say
  // which table it has; any other (a proxy, a hand-made IDispatch) cannot.
  uint64_t MemberTableId() const noexcept override {
    if (!table_) return 0;
    try {
      return table_->MemberTableId();
    } catch (...) {
      return 0;  // out of memory while working it out: look names up instead
    }
  }

  // A call site's call: the id it kept serves while this object answers
  // the same member table, and the call goes straight in process.
  int32_t InvokeAt(MemberSite& site, const std::string& name, InvokeKind kind, Variant* args, int argc,
                   Variant& result, std::unique_ptr<ExcepInfo>& excep) override {
    const uint64_t table = MemberTableId();
    if (table == 0 || table != site.table) {
      if (!ResolveSite(site, name, table)) return kUnknownName;
      if (table == 0) {
        // No table: the name is looked up at every call, as here.
        ExcepInfo ex;
        const int32_t hr = Invoke(site.id, kind, args, argc, result, ex);
        if (hr < 0) excep = std::make_unique<ExcepInfo>(std::move(ex));
        return hr;
      }
    }
    inProcess_ = true;
    return InvokeInProcess(site.id, kind, args, argc, result, [&excep]() -> ExcepInfo& {
      excep = std::make_unique<ExcepInfo>();
      return *excep;
    });
  }

  int32_t Invoke(int32_t dispid, InvokeKind kind, Variant* args, int argc, Variant& result, ExcepInfo& ex) override {
    if (inProcess_ || (table_ && MemberTableId() != 0)) {
      inProcess_ = true;
      return InvokeInProcessApart(dispid, kind, args, argc, result, ex);
    }
    return InvokeByDispatch(dispid, kind, args, argc, result, ex);
  }

  // Any other IDispatch is called by Invoke with DISPPARAMS (kept apart, so
  // that the usual in-process call does not carry its frame).
  [[gnu::noinline]] int32_t InvokeByDispatch(int32_t dispid, InvokeKind kind, Variant* args, int argc, Variant& result,
                                             ExcepInfo& ex) {
    const bool put = kind == InvokeKind::PropPut || kind == InvokeKind::PropPutRef;
    // DISPPARAMS hold the arguments last first.  The variables a script
    // passes to a method go by reference (VT_BYREF | VT_VARIANT), so that
    // it sees what the method writes back; values (literals, constants,
    // what an expression answers) and omitted arguments go as they are.
    const bool* variables = byRefCount_ == argc ? byRef_ : nullptr;
    byRef_ = nullptr;  // this call's alone, not a call the method makes back
    byRefCount_ = 0;
    // A few arguments (a property's get or put) live on the stack.
    const size_t n = static_cast<size_t>(argc);
    constexpr size_t kOnStack = 4;
    com::Variant stackValues[kOnStack];
    VARIANT stackArgs[kOnStack];
    bool stackByRef[kOnStack];
    std::vector<com::Variant> heapValues;
    std::vector<VARIANT> heapArgs;
    std::unique_ptr<bool[]> heapByRef;
    com::Variant* values = stackValues;
    VARIANT* vargs = stackArgs;
    bool* byRef = stackByRef;
    if (n > kOnStack) {
      heapValues.resize(n);
      heapArgs.resize(n);
      heapByRef.reset(new bool[n]);
      values = heapValues.data();
      vargs = heapArgs.data();
      byRef = heapByRef.get();
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t slot = n - 1 - i;
      toVARIANT(args[i], &values[slot]);
      byRef[slot] = !put && variables && variables[i] && !args[i].isMissing();
      if (byRef[slot]) {
        VariantInit(&vargs[slot]);
        vargs[slot].vt = VT_BYREF | VT_VARIANT;
        vargs[slot].pvarVal = &values[slot];
      } else {
        vargs[slot] = values[slot];  // a shallow view; values keeps ownership
      }
    }
    DISPPARAMS dp{n == 0 ? nullptr : vargs, nullptr, static_cast<UINT>(argc), 0};
    DISPID putId = DISPID_PROPERTYPUT;
    if (put) {
      dp.rgdispidNamedArgs = &putId;
      dp.cNamedArgs = 1;
    }
    com::Variant res;
    EXCEPINFO ei{};
    UINT argErr = 0;
    const int32_t hr = GuardedCall(ei, [&ex]() -> ExcepInfo& { return ex; }, [&] {
      return d_->Invoke(dispid, IID_NULL, 0, static_cast<uint16_t>(kind), &dp, put ? nullptr : &res, &ei, &argErr);
    });
    if (FAILED(hr)) return hr;
    // S_FALSE counts as success; the result stays as the callee left it.
    if (!put) result = fromVARIANT(res);
    for (size_t slot = 0; slot < n; ++slot)
      if (byRef[slot]) args[n - 1 - slot] = fromVARIANT(values[slot]);
    return S_OK;
  }

  // InvokeInProcess for Invoke (InvokeAt, the usual way, has it inline).
  [[gnu::noinline]] int32_t InvokeInProcessApart(int32_t dispid, InvokeKind kind, Variant* args, int argc,
                                                 Variant& result, ExcepInfo& ex) {
    return InvokeInProcess(dispid, kind, args, argc, result, [&ex]() -> ExcepInfo& { return ex; });
  }

  // A dispatch object of this process whose members are all in its table
  // is called without DISPPARAMS: the arguments go in the order written,
  // and only what the member writes to an out parameter comes back.
  // (Part of InvokeAt, not a call of its own.)
  template <typename Texts>
  [[gnu::always_inline]] int32_t InvokeInProcess(int32_t dispid, InvokeKind kind, Variant* args, int argc,
                                                 Variant& result, Texts&& texts) {
    const bool put = kind == InvokeKind::PropPut || kind == InvokeKind::PropPutRef;
    com::Variant res;
    EXCEPINFO ei{};
    if (argc == 0) {
      // A property read, the usual call: nothing to convert or write back.
      const int32_t hr = GuardedCall(ei, texts, [&] {
        return table_->InvokeInProcess(dispid, static_cast<uint16_t>(kind), nullptr, 0, put ? nullptr : &res, &ei,
                                       nullptr);
      });
      if (FAILED(hr)) return hr;
      if (!put) TakeResult(res, result);
      return S_OK;
    }
    if (argc == 1 && put) {
      // A property write (obj.Name = v): its one value on the stack.
      com::Variant value;
      toVARIANT(args[0], &value);
      bool written = false;
      const int32_t hr = GuardedCall(ei, texts, [&] {
        return table_->InvokeInProcess(dispid, static_cast<uint16_t>(kind), &value, 1, nullptr, &ei, &written);
      });
      if (FAILED(hr)) return hr;
      if (written) args[0] = fromVARIANT(value);
      return S_OK;
    }
    HostArguments values(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) toVARIANT(args[i], &values[static_cast<size_t>(i)]);
    const int32_t hr = GuardedCall(ei, texts, [&] {
      return table_->InvokeInProcess(dispid, static_cast<uint16_t>(kind), values.data(), static_cast<UINT>(argc),
                                     put ? nullptr : &res, &ei, values.written());
    });
    if (FAILED(hr)) return hr;
    if (!put) TakeResult(res, result);
    for (int i = 0; i < argc; ++i)
      if (values.written()[i]) args[i] = fromVARIANT(values[static_cast<size_t>(i)]);
    return S_OK;
  }

  // A call's result as a script value.  S_FALSE counts as success: the
  // result stays as the callee left it.
  [[gnu::always_inline]] static void TakeResult(com::Variant& res, Variant& result) {
    if (res.vt == VT_BSTR && res.bstrVal) {
      // The usual result, a text: copied and let go here.
      result = Variant::str(res.bstrVal, SysStringByteLen(res.bstrVal));
      SysFreeString(res.bstrVal);
      res.vt = VT_EMPTY;
    } else {
      result = fromVARIANT(res);
    }
  }

  std::unique_ptr<Enumerator> NewEnum() override {
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
    com::Variant res;
    EXCEPINFO ei{};
    HRESULT hr = d_->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &dp, &res, &ei, nullptr);
    ClearExcepInfo(&ei);
    if (FAILED(hr)) return nullptr;
    IUnknown* unk = nullptr;
    if (res.vt == VT_UNKNOWN) unk = res.punkVal;
    else if (res.vt == VT_DISPATCH) unk = res.pdispVal;
    if (!unk) return nullptr;
    IEnumVARIANT* en = nullptr;
    if (FAILED(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en))) || !en) return nullptr;
    return std::make_unique<HostEnumerator>(en);
  }

 private:
  IDispatch* d_;
  com::DispatchObject* table_;  // d_ itself when it is one, else null
  mutable const void* identity_ = nullptr;
  // Set once the object has answered a member table: its calls go by
  // InvokeInProcess from then on (a table, once answered, stays).
  bool inProcess_ = false;
  // Which arguments of the coming call are variables (ArgumentsByReference).
  const bool* byRef_ = nullptr;
  int byRefCount_ = 0;
  // The ids of the names asked for; made at the first (a call site that
  // kept its id asks none).
  std::unique_ptr<std::unordered_map<std::string, DISPID>> ids_;
};

// Answered by a ScriptDispatch with itself, so that an engine object coming
// back from the host is known without a cast across unknown types.
constexpr IID kIID_ScriptDispatch = {0x3e0f5a71, 0x2c6b, 0x4d19, {0xa4, 0x53, 0x63, 0x72, 0x69, 0x70, 0x74, 0x44}};

// An engine object (script class, Dictionary) offered to the host.
class ScriptDispatch : public com::Object<IDispatch> {
 public:
  explicit ScriptDispatch(ObjectPtr o) : o_(std::move(o)) {}

 protected:
  void* QueryExtra(REFIID riid) override { return riid == kIID_ScriptDispatch ? this : nullptr; }

 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT cNames, LCID, DISPID* ids) override {
    if (!names || !ids || cNames == 0) return E_INVALIDARG;
    for (UINT i = 0; i < cNames; ++i) ids[i] = DISPID_UNKNOWN;
    ids[0] = o_->GetDispId(names[0] ? names[0] : "");
    return ids[0] == DISPID_UNKNOWN || cNames > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei,
                 UINT*) override {
    if (!dp) return E_INVALIDARG;
    try {
      std::vector<Variant> args;
      UINT named = dp->cNamedArgs;
      for (UINT i = dp->cArgs; i > named; --i) args.push_back(fromVARIANT(dp->rgvarg[i - 1]));
      if (named) args.push_back(fromVARIANT(dp->rgvarg[0]));  // the value of a put
      InvokeKind kind = static_cast<InvokeKind>(flags & 0xF);
      if (flags & DISPATCH_PROPERTYPUTREF) kind = InvokeKind::PropPutRef;
      else if (flags & DISPATCH_PROPERTYPUT) kind = InvokeKind::PropPut;
      Variant r;
      ExcepInfo ex;
      HRESULT hr = o_->Invoke(id, kind, args.data(), static_cast<int>(args.size()), r, ex);
      if (FAILED(hr)) return fillException(ei, hr, ex.source, ex.description);
      if (result) toVARIANT(r, result);
      return hr;
    } catch (const RuntimeError& e) {
      HRESULT hr = e.number > 0 && e.number < 65536 ? static_cast<HRESULT>(0x800A0000u | static_cast<uint32_t>(e.number))
                                                    : e.number;
      return fillException(ei, hr, e.source.empty() ? "Microsoft VBScript runtime error" : e.source, e.description);
    } catch (const ScriptAbort& a) {
      // The call that runs this script is stopping: the host sees this
      // member fail with the stop, and the engine, which holds it, stops
      // the call when the host returns to it, whatever the host answers.
      const RuntimeError stopped = abortError(a);
      return fillException(ei, stopped.number, stopped.source, stopped.description);
    } catch (...) {
      return fillException(ei, E_FAIL, "Microsoft VBScript runtime error", "The script ended abnormally");
    }
  }

  const ObjectPtr& object() const { return o_; }

 private:
  static HRESULT fillException(EXCEPINFO* ei, HRESULT hr, const std::string& source, const std::string& desc) {
    if (!ei) return hr;
    *ei = EXCEPINFO{};
    ei->scode = hr;
    ei->bstrSource = SysAllocStringByteLen(source.data(), static_cast<UINT>(source.size()));
    ei->bstrDescription = SysAllocStringByteLen(desc.data(), static_cast<UINT>(desc.size()));
    return DISP_E_EXCEPTION;
  }

  ObjectPtr o_;
};

Variant fromScalar(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::null();
    case VT_I2: return Variant::integer(v.iVal);
    case VT_I4: return Variant::lng(v.lVal);
    case VT_INT: return Variant::lng(v.intVal);
    case VT_R4: return Variant::single(v.fltVal);
    case VT_R8: return Variant::dbl(v.dblVal);
    case VT_CY: return Variant::currency(v.cyVal.int64);
    case VT_DATE: return Variant::date(v.date);
    case VT_BSTR: return v.bstrVal ? Variant::str(v.bstrVal, SysStringByteLen(v.bstrVal)) : Variant::str(std::string());
    case VT_ERROR: return Variant::error(v.scode);
    case VT_BOOL: return Variant::rawBoolean(v.boolVal);
    case VT_UI1: return Variant::byte(v.bVal);
    case VT_I1: return Variant::integer(v.cVal);
    case VT_UI2: return Variant::lng(v.uiVal);
    case VT_UI4:
    case VT_UINT:
      return v.ulVal <= 0x7FFFFFFFu ? Variant::lng(static_cast<int32_t>(v.ulVal)) : Variant::dbl(v.ulVal);
    case VT_I8:
      return v.llVal >= INT32_MIN && v.llVal <= INT32_MAX ? Variant::lng(static_cast<int32_t>(v.llVal))
                                                          : Variant::dbl(static_cast<double>(v.llVal));
    case VT_UI8:
      return v.ullVal <= 0x7FFFFFFFu ? Variant::lng(static_cast<int32_t>(v.ullVal))
                                     : Variant::dbl(static_cast<double>(v.ullVal));
    case VT_DECIMAL: {
      com::Variant d;
      if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) throwError(13);
      return Variant::dbl(d.dblVal);
    }
    case VT_DISPATCH: return v.pdispVal ? Variant::object(wrapDispatch(v.pdispVal)) : Variant::nothing();
    case VT_UNKNOWN: {
      if (!v.punkVal) return Variant::nothing();
      IDispatch* d = nullptr;
      if (FAILED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) throwError(13);
      Variant r = Variant::object(wrapDispatch(d));
      d->Release();
      return r;
    }
    default: throwError(13);
  }
}

Variant fromSafeArray(SAFEARRAY* psa, VARTYPE elemVt) {
  auto arr = std::make_shared<Array>();
  if (!psa) return Variant::array(std::move(arr));
  arr->fixed = (psa->fFeatures & FADF_FIXEDSIZE) != 0;
  UINT dims = SafeArrayGetDim(psa);
  size_t total = 1;
  for (UINT d = 1; d <= dims; ++d) {
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(psa, d, &lb);
    SafeArrayGetUBound(psa, d, &ub);
    arr->bounds.push_back({lb, ub - lb + 1});
    total *= static_cast<size_t>(ub - lb + 1);
  }
  arr->data.resize(total);
  std::vector<LONG> idx(dims);
  for (UINT d = 0; d < dims; ++d) idx[d] = arr->bounds[d].lower;
  for (size_t n = 0; n < total; ++n) {
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr;
    if (elemVt == VT_VARIANT) {
      hr = SafeArrayGetElement(psa, idx.data(), &tmp);
    } else {
      tmp.vt = elemVt;
      hr = SafeArrayGetElement(psa, idx.data(), &tmp.llVal);
    }
    if (FAILED(hr)) throwError(13);
    try {
      arr->data[n] = fromVARIANT(tmp);
    } catch (...) {
      VariantClear(&tmp);
      throw;
    }
    VariantClear(&tmp);
    // The last subscript varies fastest in the engine's layout.
    for (UINT d = dims; d-- > 0;) {
      if (++idx[d] < arr->bounds[d].lower + arr->bounds[d].count) break;
      idx[d] = arr->bounds[d].lower;
    }
  }
  return Variant::array(std::move(arr));
}

}  // namespace

ObjectPtr wrapDispatch(IDispatch* d) {
  if (!d) return ObjectPtr();
  // The host's own objects are mostly dispatch objects of this process;
  // an engine object that went out to the host comes back as itself.
  if (com::DispatchObject* table = com::DispatchObject::From(d)) return ObjectPtr(new HostObject(d, table));
  void* self = nullptr;
  if (SUCCEEDED(d->QueryInterface(kIID_ScriptDispatch, &self)) && self) {
    auto* sd = static_cast<ScriptDispatch*>(self);
    ObjectPtr o = sd->object();
    sd->Release();
    return o;
  }
  return ObjectPtr(new HostObject(d, nullptr));
}

IDispatch* dispatchOf(const ObjectPtr& o) {
  if (!o) return nullptr;
  if (auto* h = dynamic_cast<HostObject*>(o.get())) {
    h->dispatch()->AddRef();
    return h->dispatch();
  }
  return new ScriptDispatch(o);  // RefCount starts at one: the caller's reference
}

namespace {

Variant fromReferenceOrArray(const VARIANT& v) {
  if (v.vt & VT_BYREF) {
    VARIANT inner;
    VariantInit(&inner);
    if (FAILED(VariantCopyInd(&inner, &v))) throwError(13);
    Variant r;
    try {
      r = fromVARIANT(inner);
    } catch (...) {
      VariantClear(&inner);
      throw;
    }
    VariantClear(&inner);
    return r;
  }
  return fromSafeArray(v.parray, static_cast<VARTYPE>(v.vt & VT_TYPEMASK));
}

}  // namespace

Variant fromVARIANT(const VARIANT& v) {
  if (v.vt & (VT_BYREF | VT_ARRAY)) return fromReferenceOrArray(v);
  return fromScalar(v);
}

void toVARIANT(const Variant& v, VARIANT* out) {
  if (out->vt != VT_EMPTY) VariantClear(out);
  switch (v.type()) {
    case vtEmpty: return;
    case vtNull: out->vt = VT_NULL; return;
    case vtInteger: out->vt = VT_I2; out->iVal = v.i2(); return;
    case vtLong: out->vt = VT_I4; out->lVal = v.i4(); return;
    case vtSingle: out->vt = VT_R4; out->fltVal = v.r4(); return;
    case vtDouble: out->vt = VT_R8; out->dblVal = v.r8(); return;
    case vtCurrency: out->vt = VT_CY; out->cyVal.int64 = v.cy(); return;
    case vtDate: out->vt = VT_DATE; out->date = v.r8(); return;
    case vtString:
      out->bstrVal = SysAllocStringByteLen(v.s().data(), static_cast<UINT>(v.s().size()));
      out->vt = VT_BSTR;
      return;
    case vtObject:
      out->pdispVal = dispatchOf(v.objPtr());
      out->vt = VT_DISPATCH;
      return;
    case vtError: out->vt = VT_ERROR; out->scode = v.i4(); return;
    case vtBoolean: out->vt = VT_BOOL; out->boolVal = v.i2(); return;
    case vtByte: out->vt = VT_UI1; out->bVal = v.ui1(); return;
    default: break;
  }
  if (!v.isArray()) return;
  const Array& a = v.arr();
  SAFEARRAY* psa;
  if (a.bounds.empty()) {
    psa = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  } else {
    std::vector<SAFEARRAYBOUND> b;
    for (auto& d : a.bounds) b.push_back({static_cast<ULONG>(d.count), d.lower});
    psa = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(b.size()), b.data());
    std::vector<LONG> idx(a.bounds.size());
    for (size_t d = 0; d < idx.size(); ++d) idx[d] = a.bounds[d].lower;
    for (const auto& item : a.data) {
      com::Variant tmp;
      toVARIANT(item, &tmp);
      SafeArrayPutElement(psa, idx.data(), &tmp);
      for (size_t d = idx.size(); d-- > 0;) {
        if (++idx[d] < a.bounds[d].lower + a.bounds[d].count) break;
        idx[d] = a.bounds[d].lower;
      }
    }
  }
  // An array declared with its size (Dim a(3)) says so to the host.
  if (psa && a.fixed) psa->fFeatures |= FADF_FIXEDSIZE;
  out->parray = psa;
  out->vt = VT_ARRAY | VT_VARIANT;
}

}  // namespace vbs
