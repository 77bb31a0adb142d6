// CZEPCOMObject and CZEPCOMList: objects and collections as scripts see them.
#include "ZEPCOMObject.h"

#include "ZEPAdapter.h"
#include "ZEPCOMConnection.h"
#include "ZEPCOMUtil.h"
#include "ZEPClass.h"
#include "ZEPData.h"
#include "ZEPStatus.h"
#include "comrt/bstr.h"
#include "comrt/errorinfo.h"

#include <mutex>

namespace {

// Member ids of the fixed members. All of them lie below kAttributeBase, so Invoke hands them to
// the shared table, and higher ids go to InvokeAttribute.
enum : DISPID {
  kSave = 1,
  kDelete = 2,
  kIsNew = 3,
  kIsValid = 4,
  kIsModified = 5,
  kClass = 6,
  kGetUniqueKey = 7,
};

// Source named on every error this wrapper raises, and the type name of its member table.
const char kObjectSource[] = "ZEPObject";

// Names that no class has, as scripts asked for them: the id of one is the
// same on every object, so that a caller may keep it, and a call of it can
// still say which name was missing.  As many as scripts misspell.
std::mutex unknownLock;
// Shared by all object wrappers and guarded by unknownLock. A name's index plus kUnknownBase is
// its id. Entries are only ever appended, so an id handed out once keeps naming the same string.
std::vector<std::string> unknownNames;

// Linear search, then append. Asking for "NAEM" twice gives the same id: the first new name gets
// kUnknownBase and the next kUnknownBase + 1. The comparison is exact, so names that differ only
// in case get separate ids.
DISPID UnknownNameId(const char* prmName) {
  std::lock_guard<std::mutex> hold(unknownLock);
  for (std::size_t i = 0; i < unknownNames.size(); ++i)
    if (unknownNames[i] == prmName) return CZEPCOMObject::kUnknownBase + static_cast<DISPID>(i);
  unknownNames.emplace_back(prmName);
  return CZEPCOMObject::kUnknownBase + static_cast<DISPID>(unknownNames.size() - 1);
}

// Reverse of UnknownNameId. It gives false for an id past the names recorded so far, which
// InvokeAttribute turns into DISP_E_MEMBERNOTFOUND.
bool UnknownName(DISPID prmId, std::string& prmName) {
  std::lock_guard<std::mutex> hold(unknownLock);
  const std::size_t index = static_cast<std::size_t>(prmId - CZEPCOMObject::kUnknownBase);
  if (index >= unknownNames.size()) return false;
  prmName = unknownNames[index];
  return true;
}

// Only sound inside the lambdas of the object member table, where the call's object is a
// CZEPCOMObject.
CZEPCOMObject& Self(com::DispCall& prmCall) { return *static_cast<CZEPCOMObject*>(prmCall.object); }

// A library failure left in the error slot by an operation that returns
// no status, as the error of the member.
void ThrowSlot(const char* prmSource) {
  // An OK status leaves the member to finish normally; anything else becomes a thrown ComError.
  const ZEPStatus status = ZEPAdapter::gGetError(true);
  if (!status.IsOk()) CZEPCOMUtil::ThrowStatus(status, prmSource);
}

// With no EXCEPINFO to fill, the error goes to com::SetError. Otherwise the caller's info is reset
// and given the code, source and text, and the caller then returns DISP_E_EXCEPTION.
void FillException(EXCEPINFO* prmInfo, HRESULT prmHr, const std::string& prmText) {
  if (!prmInfo) {
    com::SetError(prmHr, prmText, kObjectSource);
    return;
  }
  *prmInfo = EXCEPINFO{};
  prmInfo->scode = prmHr;
  prmInfo->bstrSource = SysAllocString(kObjectSource);
  prmInfo->bstrDescription = SysAllocString(prmText.c_str());
}

}  // namespace

// ---------------------------------------------------------------- CZEPCOMObject

const com::DispatchObject::SharedTable& CZEPCOMObject::Members() {
  using com::DispCall;
  // Function-local static, built on first use and shared by every object wrapper.
  static const SharedTable table(
      kObjectSource, IID_IDispatch,
      {
          {"Item", DISPID_VALUE, INVOKE_PROPERTYGET, VT_VARIANT, {{"name", VT_BSTR}},
           [](DispCall& c) {
             CZEPCOMObject& self = Self(c);
             const int order = self.AttributeOrder(c.args[0].ToString());
             if (order < 0) throw com::ComError(DISP_E_MEMBERNOTFOUND, "Unknown attribute: " + c.args[0].ToString());
             // GetAttribute reports through an EXCEPINFO rather than by throwing. A local one is
             // passed in and turned into a ComError; both strings are freed here because nothing
             // else releases this local info.
             EXCEPINFO info{};
             const HRESULT hr = self.GetAttribute(static_cast<unsigned>(order), &c.result, &info);
             if (FAILED(hr)) {
               // The error is built before the frees because it copies the description into a
               // std::string.
               com::ComError error(hr, std::string(info.bstrDescription ? info.bstrDescription : ""), kObjectSource);
               SysFreeString(info.bstrDescription);
               SysFreeString(info.bstrSource);
               throw error;
             }
             return S_OK;
           }},
          {"Item", DISPID_VALUE, INVOKE_PROPERTYPUT, VT_EMPTY, {{"name", VT_BSTR}, {"value", VT_VARIANT}},
           [](DispCall& c) {
             CZEPCOMObject& self = Self(c);
             const int order = self.AttributeOrder(c.args[0].ToString());
             if (order < 0) throw com::ComError(DISP_E_MEMBERNOTFOUND, "Unknown attribute: " + c.args[0].ToString());
             EXCEPINFO info{};
             // Same pattern for a put. On failure the attribute keeps its value, because
             // PutAttribute converts before it calls SetData.
             const HRESULT hr = self.PutAttribute(static_cast<unsigned>(order), c.args[1], &info);
             if (FAILED(hr)) {
               com::ComError error(hr, std::string(info.bstrDescription ? info.bstrDescription : ""), kObjectSource);
               SysFreeString(info.bstrDescription);
               SysFreeString(info.bstrSource);
               throw error;
             }
             return S_OK;
           }},
          {"Save", kSave, INVOKE_FUNC, VT_EMPTY, {},
           [](DispCall& c) {
             // A copy of the handle; the header says it is the same object, so Save acts on the
             // wrapped object.
             ZEPObject object = Self(c).object;
             const ZEPStatus status = object.Save();
             if (status.IsError()) CZEPCOMUtil::ThrowStatus(status, kObjectSource);
             return S_OK;
           }},
          {"Delete", kDelete, INVOKE_FUNC, VT_EMPTY, {},
           [](DispCall& c) {
             ZEPObject object = Self(c).object;
             const ZEPStatus status = object.Delete();
             if (status.IsError()) CZEPCOMUtil::ThrowStatus(status, kObjectSource);
             return S_OK;
           }},
          {"IsNew", kIsNew, INVOKE_PROPERTYGET, VT_BOOL, {},
           [](DispCall& c) {
             // IsValid is tested first, so an invalid object answers False without IsNew being
             // asked of it.
             c.result = Self(c).object.IsValid() && Self(c).object.IsNew();
             return S_OK;
           }},
          {"IsValid", kIsValid, INVOKE_PROPERTYGET, VT_BOOL, {},
           [](DispCall& c) {
             c.result = Self(c).object.IsValid();
             return S_OK;
           }},
          {"IsModified", kIsModified, INVOKE_PROPERTYGET, VT_BOOL, {},
           [](DispCall& c) {
             c.result = Self(c).object.IsValid() && Self(c).object.IsModified();
             return S_OK;
           }},
          {"Class", kClass, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             CZEPCOMObject& self = Self(c);
             // The class wrapper is made only on the first request, with no connection wrapper,
             // and then kept. This moves classObject from null to set, which MemberTableId notices
             // through namesFor.
             if (!self.classObject && self.object.GetClassP())
               self.classObject = CZEPCOMClass::New(*self.object.GetClassP(), nullptr);
             c.result = com::Variant(self.classObject.Get());
             return S_OK;
           }},
          {"GetUniqueKey", kGetUniqueKey, INVOKE_FUNC, VT_BSTR,
           {{"key", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT}, {"separator", VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOPT}},
           [](DispCall& c) {
             CZEPCOMObject& self = Self(c);
             // Defaults are key 0 and separator "|"; GetUniqueKey() on a two-key class joins key
             // 0's values with "|".
             const unsigned key = c.IsMissing(0) ? 0u : static_cast<unsigned>(c.args[0].lVal);
             const std::string separator = c.IsMissing(1) ? std::string("|") : c.args[1].ToString();
             // Refuses an invalid object, a classless one, or a key at or past the key count. For
             // example, with GetNbKey() == 1, key 1 fails with DISP_E_BADINDEX.
             if (!self.object.IsValid() || !self.object.GetClassP() || key >= self.object.GetClassP()->GetNbKey())
               throw com::ComError(DISP_E_BADINDEX, "The class has no key " + std::to_string(key), kObjectSource);
             c.result = self.object.GetUniqueKey(key, separator);
             // GetUniqueKey returns no status, so a library failure is read from the error slot
             // right after it.
             ThrowSlot(kObjectSource);
             return S_OK;
           }},
      });
  return table;
}

CZEPCOMObject::CZEPCOMObject(const ZEPObject& prmObject, IDispatch* prmClassObject)
    : DispatchObject(Members()), object(prmObject), classObject(prmClassObject) {}

com::Ptr<IDispatch> CZEPCOMObject::New(const ZEPObject& prmObject, IDispatch* prmClassObject) {
  return com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMObject(prmObject, prmClassObject)), false);
}

// The wrapper answers a private interface id with itself, so that it can be
// told from any other COM object without a cast across unknown types.
namespace {
const IID kIID_CZEPCOMObject = {0x5a45504f, 0x424a, 0x4543, {0x54, 0x57, 0x52, 0x41, 0x50, 0x50, 0x45, 0x52}};
}

HRESULT CZEPCOMObject::QueryInterface(REFIID riid, void** ppv) {
  // Tested before the base, so the base table never sees the private id.
  if (ppv && riid == kIID_CZEPCOMObject) {
    *ppv = this;  // no reference: see FromUnknown
    return S_OK;
  }
  return DispatchObject::QueryInterface(riid, ppv);
}

const CZEPCOMObject* CZEPCOMObject::FromUnknown(IUnknown* prmObject) {
  void* self = nullptr;
  // Any other object fails the query and gives null. No reference is added, so the result lives
  // only as long as the caller's reference on prmObject.
  if (!prmObject || FAILED(prmObject->QueryInterface(kIID_CZEPCOMObject, &self))) return nullptr;
  return static_cast<const CZEPCOMObject*>(self);
}

int CZEPCOMObject::AttributeOrder(const std::string& prmName) const {
  const ZEPClass* cls = object.GetClassP();
  // An object with no class gives -1, so every name is unknown to both Item and GetIDsOfNames.
  return cls ? cls->GetAttributeOrder(prmName) : -1;
}

HRESULT CZEPCOMObject::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  // Only single-name lookups are tried against attributes first, so an attribute called Save hides
  // the Save method. Lookups with named arguments (cNames > 1) go straight to the base.
  if (riid == IID_NULL && rgszNames && rgDispId && cNames == 1 && rgszNames[0]) {
    const int order = AttributeOrder(rgszNames[0]);
    if (order >= 0) {
      // For example, the attribute at order 2 answers to 0x10002.
      rgDispId[0] = kAttributeBase + order;
      return S_OK;
    }
  }
  HRESULT hr = DispatchObject::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  // Only a name the table also lacks gets an unknown-name id; other base failures pass through.
  if (hr == DISP_E_UNKNOWNNAME && riid == IID_NULL && rgszNames && rgDispId && cNames == 1 && rgszNames[0]) {
    // Known, so that the call can say which name the class lacks.
    rgDispId[0] = UnknownNameId(rgszNames[0]);
    hr = S_OK;
  }
  return hr;
}

uint64_t CZEPCOMObject::MemberTableId() const {
  // Recomputed only when classObject has changed since the last call.
  if (namesFor != classObject.Get()) {
    // The class wrapper changes only from none to one made on demand.
    namesFor = classObject.Get();
    const auto* classWrapper = dynamic_cast<const CZEPCOMClass*>(classObject.Get());
    // Only a CZEPCOMClass wrapping this object's own class counts. A wrapper of another class
    // would map names to the wrong attribute orders, so the number falls back to 0.
    namesClass = classWrapper && classWrapper->GetClassP() && classWrapper->GetClassP() == object.GetClassP()
                     ? classWrapper
                     : nullptr;
  }
  // 0 tells the caller to look names up on each object.
  return namesClass ? namesClass->ObjectNamesId() : 0;
}

// The number of the mapping from names to ids that every object of the
// class answers: the attribute names in order decide it (the members and
// unknown names are alike for all).
uint64_t CZEPCOMClass::ObjectNamesId() const {
  // A classless wrapper counts zero attributes.
  const unsigned count = cls ? cls->GetNbAttribute() : 0;
  // Only the count is compared, so the number is kept while the attribute count stays the same.
  if (objectNamesId == 0 || objectNamesCount != count) {
    // The mapping is "ZEPObject" followed by a NUL before each name. Attributes ID and NAME give
    // "ZEPObject\0ID\0NAME"; the NULs keep "AB","C" apart from "A","BC".
    std::string mapping = "ZEPObject";
    for (unsigned i = 0; i < count; ++i) {
      mapping += '\0';
      mapping += cls->GetAttribute(i).GetName();
    }
    objectNamesId = com::DispatchObject::MemberTableIdOf(mapping);
    objectNamesCount = count;
  }
  return objectNamesId;
}

HRESULT CZEPCOMObject::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags, DISPPARAMS* pDispParams,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  // Ids below kAttributeBase are the fixed members of the table.
  if (dispIdMember < kAttributeBase)
    return DispatchObject::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  // Attribute ids accept only IID_NULL, as IDispatch::Invoke requires.
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Null DISPPARAMS counts as no arguments.
  return InvokeAttribute(dispIdMember, wFlags, pDispParams ? pDispParams->rgvarg : nullptr,
                         pDispParams ? pDispParams->cArgs : 0, pVarResult, pExcepInfo);
}

HRESULT CZEPCOMObject::InvokeInProcess(DISPID dispIdMember, uint16_t wFlags, com::Variant* args, UINT argc,
                                       com::Variant* result, EXCEPINFO* pExcepInfo, bool* written) {
  // Same split for the in-process path, whose arguments are already Variants.
  if (dispIdMember < kAttributeBase)
    return DispatchObject::InvokeInProcess(dispIdMember, wFlags, args, argc, result, pExcepInfo, written);
  return InvokeAttribute(dispIdMember, wFlags, args, argc, result, pExcepInfo);
}

HRESULT CZEPCOMObject::InvokeAttribute(DISPID prmId, uint16_t prmFlags, VARIANT* prmArgs, UINT prmArgc,
                                       VARIANT* prmResult, EXCEPINFO* prmExcepInfo) {
  // Unknown-name ids sit above every attribute id, so they are tested first.
  if (prmId >= kUnknownBase) {
    std::string name;
    if (!UnknownName(prmId, name)) return DISP_E_MEMBERNOTFOUND;
    const ZEPClass* cls = object.GetClassP();
    // A call of a name the class lacks. The text carries the class and the missing name, e.g. "...
    // the class CUSTOMER has no attribute NAEM"; this is the unknown-name error the header lists.
    FillException(prmExcepInfo, static_cast<HRESULT>(0x800A01B6u),
                  "Object doesn't support this property or method: the class " + (cls ? cls->GetName() : std::string()) +
                      " has no attribute " + name);
    return DISP_E_EXCEPTION;
  }
  const unsigned order = static_cast<unsigned>(prmId - kAttributeBase);
  const ZEPClass* cls = object.GetClassP();
  // An order at or past the class's attribute count, or a missing class, is not a member of this
  // object.
  if (!cls || order >= cls->GetNbAttribute()) return DISP_E_MEMBERNOTFOUND;
  // A put (or putref) takes exactly the new value as its one argument.
  if (prmFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (prmArgc != 1) return DISP_E_BADPARAMCOUNT;
    return PutAttribute(order, prmArgs[0], prmExcepInfo);
  }
  // A get takes no arguments, so obj.NAME(1) fails with DISP_E_BADPARAMCOUNT.
  if (prmArgc != 0) return DISP_E_BADPARAMCOUNT;
  // Read into a local first, so prmResult changes only on success; its old content is cleared
  // before the new one is moved in.
  com::Variant value;
  const HRESULT hr = GetAttribute(order, &value, prmExcepInfo);
  if (SUCCEEDED(hr) && prmResult) {
    VariantClear(prmResult);
    *prmResult = value.Detach();
  }
  return hr;
}

HRESULT CZEPCOMObject::GetAttribute(unsigned prmOrder, VARIANT* prmResult, EXCEPINFO* prmExcepInfo) {
  // An invalid object fails before any data is read.
  if (!object.IsValid()) {
    FillException(prmExcepInfo, CZEPCOMUtil::kLibraryError | 3021, "The object is not valid");
    return DISP_E_EXCEPTION;
  }
  const ZEPData value = object.GetData(prmOrder);
  // GetData returns no status, so the error slot is read right after it.
  const ZEPStatus failure = ZEPAdapter::gGetError(true);
  if (!failure.IsOk()) {
    FillException(prmExcepInfo, CZEPCOMUtil::StatusHResult(failure), failure.GetMsg());
    return DISP_E_EXCEPTION;
  }
  // A failed conversion is reported as DISP_E_OVERFLOW with the date message.
  if (!CZEPCOMUtil::ZEPData2VARIANT(prmResult, value)) {
    FillException(prmExcepInfo, DISP_E_OVERFLOW, "The date of the attribute cannot be shown as a script date");
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

HRESULT CZEPCOMObject::PutAttribute(unsigned prmOrder, const VARIANT& prmValue, EXCEPINFO* prmExcepInfo) {
  // Callers have already checked that the order is below the class's attribute count.
  const ZEPAttribute& attribute = object.GetClassP()->GetAttribute(prmOrder);
  ZEPData value;
  // Converted to the attribute's type first; on failure SetData is never called. DISP_E_OVERFLOW
  // picks the range text, and any other failure picks the type text.
  const HRESULT hr = CZEPCOMUtil::VARIANT2ZEPData(prmValue, attribute.GetType(), value);
  if (FAILED(hr)) {
    FillException(prmExcepInfo, hr,
                  (hr == DISP_E_OVERFLOW ? "The value is out of the range of the attribute " : "The value does not fit the type of the attribute ") +
                      attribute.GetName());
    return DISP_E_EXCEPTION;
  }
  const ZEPStatus status = object.SetData(prmOrder, value);
  // Only an error status is refused; other statuses let the put succeed.
  if (status.IsError()) {
    FillException(prmExcepInfo, CZEPCOMUtil::StatusHResult(status), status.GetMsg());
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

// ---------------------------------------------------------------- CZEPCOMList

namespace {

// Ids of Count and Parent; Item uses DISPID_VALUE and _NewEnum DISPID_NEWENUM.
enum : DISPID { kCount = 1, kParent = 2 };

CZEPCOMList& List(com::DispCall& prmCall) { return *static_cast<CZEPCOMList*>(prmCall.object); }

}  // namespace

com::Ptr<IDispatch> CZEPCOMList::New(const std::string& prmTypeName, std::vector<com::Variant> prmItems,
                                     IDispatch* prmParent) {
  return com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMList(prmTypeName, std::move(prmItems), prmParent)),
                             false);
}

// Members are added per instance rather than taken from a shared table, under the type name the
// caller gives.
CZEPCOMList::CZEPCOMList(const std::string& prmTypeName, std::vector<com::Variant> prmItems, IDispatch* prmParent)
    : DispatchObject(prmTypeName), items(std::move(prmItems)), parent(prmParent) {
  using com::DispCall;
  AddPropertyGet("Count", kCount, VT_I4, [](DispCall& c) {
    c.result = static_cast<int32_t>(List(c).items.size());
    return S_OK;
  });
  AddPropertyGet(
      "Item", DISPID_VALUE, VT_VARIANT,
      [](DispCall& c) {
        const std::vector<com::Variant>& all = List(c).items;
        const int32_t index = c.args[0].lVal;
        // 1-based: with items {a, b}, Item(1) is a and Item(2) is b, while 0 or 3 fail with
        // DISP_E_BADINDEX.
        if (index < 1 || static_cast<std::size_t>(index) > all.size())
          throw com::ComError(DISP_E_BADINDEX, "There is no element " + std::to_string(index));
        c.result = all[static_cast<std::size_t>(index - 1)];
        return S_OK;
      },
      {{"index", VT_I4}});
  AddMethod("_NewEnum", DISPID_NEWENUM, VT_UNKNOWN, {}, [](DispCall& c) {
    // The enumerator is built over the list's items on each For Each.
    c.result = com::Variant(static_cast<IUnknown*>(com::MakeVariantEnum(List(c).items)), false);
    return S_OK;
  });
  AddPropertyGet("Parent", kParent, VT_DISPATCH, [](DispCall& c) {
    c.result = com::Variant(List(c).parent.Get());
    return S_OK;
  });
}
