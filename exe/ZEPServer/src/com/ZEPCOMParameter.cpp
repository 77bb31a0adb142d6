// The COM collections of properties and parameters, and their elements.
#include "ZEPCOMParameter.h"

#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPCOMUtil.h"
#include "ZEPData.h"
#include "ZEPError.h"
#include "ZEPMessageNumbers.h"
#include "ZEPNoCase.h"
#include "ZEPStatus.h"
#include "comrt/dispobject.h"
#include "comrt/errorinfo.h"
#include "comrt/safearray.h"

namespace {

using com::DispCall;

// Source named on every error raised by these collections and elements.
const char kCollectionSource[] = "StaticCollection object";

// What the two element kinds differ in.
ZEP::DataType ElementType(const ZEPProperty& prmProperty) { return prmProperty.Value().GetType(); }
// A property's type is the type of its current value; a parameter's is its declared type.
ZEP::DataType ElementType(const ZEPParameter& prmParameter) { return prmParameter.GetType(); }
// A property's attributes come from its own GetType; a parameter always reports ReadWrite.
int ElementAttributes(const ZEPProperty& prmProperty) { return prmProperty.GetType(); }
int ElementAttributes(const ZEPParameter&) { return ZEP::ReadWrite; }
// A property's choices are copied into a vector. Parameters have none, so their Values is an empty
// array.
std::vector<std::string> ElementChoice(const ZEPProperty& prmProperty) {
  return std::vector<std::string>(prmProperty.GetChoice().begin(), prmProperty.GetChoice().end());
}
std::vector<std::string> ElementChoice(const ZEPParameter&) { return {}; }

// One element of a collection, reached by position in the counted
// collection (collections of these wrappers never change their length).
template <class T>
class CZEPCOMElement : public com::DispatchObject {
 public:
  // Holds the counted collection and a position rather than the element, so every member looks the
  // element up again.
  CZEPCOMElement(const MVSmartPtr<ZEPCollection<T>>& prmCollection, std::size_t prmIndex, IDispatch* prmParent)
      : DispatchObject(Members()), collection(prmCollection), index(prmIndex), parent(prmParent) {}

 private:
  static CZEPCOMElement& Self(DispCall& prmCall) { return *static_cast<CZEPCOMElement*>(prmCall.object); }
  T& Get() {
    // A position past the current length gives the library error ElementNotInCollection instead of
    // an out-of-range read.
    if (index >= collection->size())
      throw com::ComError(CZEPCOMUtil::kLibraryError | ZEPMsg::ElementNotInCollection,
                          "The element is no longer in its collection", kCollectionSource);
    return (*collection)[index];
  }

  static const SharedTable& Members() {
    // Built once per T by a lambda, because only parameters get the extra Direction member.
    static const SharedTable table = [] {
      std::vector<com::DispMember> members = {
          {"Value", DISPID_VALUE, INVOKE_PROPERTYGET, VT_VARIANT, {},
           [](DispCall& c) {
             if (!CZEPCOMUtil::ZEPData2VARIANT(&c.result, Self(c).Get().Value()))
               throw com::ComError(DISP_E_OVERFLOW, "The date cannot be shown as a script date", kCollectionSource);
             return S_OK;
           }},
          {"Value", DISPID_VALUE, INVOKE_PROPERTYPUT, VT_EMPTY, {{"value", VT_VARIANT}},
           [](DispCall& c) {
             T& element = Self(c).Get();
             ZEPData value;
             // The value is converted to the element's type, which for a property is the type of
             // its current value. Set runs only if that conversion succeeds.
             const HRESULT hr = CZEPCOMUtil::VARIANT2ZEPData(c.args[0], ElementType(element), value);
             if (FAILED(hr))
               throw com::ComError(hr, "The value does not fit " + element.Name(), kCollectionSource);
             const ZEPStatus status = element.Set(value);
             // Only an error status is refused.
             if (status.IsError()) CZEPCOMUtil::ThrowStatus(status, kCollectionSource);
             return S_OK;
           }},
          {"Name", 1, INVOKE_PROPERTYGET, VT_BSTR, {},
           [](DispCall& c) {
             c.result = Self(c).Get().Name();
             return S_OK;
           }},
          {"Type", 2, INVOKE_PROPERTYGET, VT_I4, {},
           [](DispCall& c) {
             // The library type is turned into the script's data-type number.
             c.result = static_cast<int32_t>(CZEPCOMUtil::ZEPDataType2DataTypeEnum(ElementType(Self(c).Get())));
             return S_OK;
           }},
          {"Attributes", 3, INVOKE_PROPERTYGET, VT_I4, {},
           [](DispCall& c) {
             c.result = static_cast<int32_t>(ElementAttributes(Self(c).Get()));
             return S_OK;
           }},
          {"Values", 4, INVOKE_FUNC, VT_VARIANT, {},
           [](DispCall& c) {
             const std::vector<std::string> choice = ElementChoice(Self(c).Get());
             // A zero-based array of strings: choices {"A","B"} give array(0) = "A" and array(1) =
             // "B". No choices give a zero-length array.
             SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(choice.size()));
             if (!array) return E_OUTOFMEMORY;
             for (LONG i = 0; i < static_cast<LONG>(choice.size()); ++i) {
               com::Variant text(choice[static_cast<std::size_t>(i)]);
               SafeArrayPutElement(array, &i, &text);
             }
             // The result is filled by hand because it is an array of VARIANTs.
             VariantClear(&c.result);
             c.result.vt = VT_ARRAY | VT_VARIANT;
             c.result.parray = array;
             return S_OK;
           }},
          {"Parent", 5, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             c.result = com::Variant(Self(c).parent.Get());
             return S_OK;
           }},
      };
      // Direction (id 6) exists only on parameter elements.
      if constexpr (std::is_same_v<T, ZEPParameter>)
        members.push_back({"Direction", 6, INVOKE_PROPERTYGET, VT_I4, {}, [](DispCall& c) {
                             c.result = static_cast<int32_t>(Self(c).Get().GetDirection());
                             return S_OK;
                           }});
      return SharedTable(std::is_same_v<T, ZEPParameter> ? "ZEPParameter" : "ZEPProperty", IID_IDispatch,
                         std::move(members));
    }();
    return table;
  }

  MVSmartPtr<ZEPCollection<T>> collection;
  std::size_t index;
  com::Ptr<IDispatch> parent;
};

// The two element classes, and which one a collection of T makes.
class CZEPCOMProperty final : public CZEPCOMElement<ZEPProperty> {
 public:
  using CZEPCOMElement::CZEPCOMElement;
};
class CZEPCOMParameter final : public CZEPCOMElement<ZEPParameter> {
 public:
  using CZEPCOMElement::CZEPCOMElement;
};
// Maps an element type to the wrapper class that StaticCollection::ElementAt makes for it.
template <class T>
struct ElementClass;
template <>
struct ElementClass<ZEPProperty> {
  using type = CZEPCOMProperty;
};
template <>
struct ElementClass<ZEPParameter> {
  using type = CZEPCOMParameter;
};

// The collection: Count, Item, _NewEnum, Parent.
template <class T>
class StaticCollection : public com::DispatchObject {
 public:
  // One empty slot per element; each wrapper is made only when first asked for.
  StaticCollection(const MVSmartPtr<ZEPCollection<T>>& prmCollection, IDispatch* prmParent)
      : DispatchObject(Members()), collection(prmCollection), parent(prmParent), elements(prmCollection->size()) {}

 private:
  static StaticCollection& Self(DispCall& prmCall) { return *static_cast<StaticCollection*>(prmCall.object); }

  IDispatch* ElementAt(std::size_t prmIndex) {
    // Grows the cache if the collection has become longer since construction.
    if (elements.size() < collection->size()) elements.resize(collection->size());
    com::Ptr<IDispatch>& element = elements[prmIndex];
    // Made on the first request and kept, so Item(1) asked twice returns the same object.
    if (!element) {
      using Made = typename ElementClass<T>::type;
      // Elements get the collection's parent, not the collection wrapper, as their Parent.
      element = com::Ptr<IDispatch>(static_cast<IDispatch*>(new Made(collection, prmIndex, parent.Get())), false);
    }
    return element.Get();
  }

  [[noreturn]] static void NotFound() {
    // The status is built only to obtain the library's text for that message number.
    const ZEPStatus status = ZEPError(__FILE__, __LINE__, ZEPMsg::ElementNotInCollection);
    throw com::ComError(CZEPCOMUtil::kLibraryError | ZEPMsg::ElementNotInCollection, status.GetMsg(),
                        kCollectionSource);
  }

  static const SharedTable& Members() {
    static const SharedTable table(
        std::is_same_v<T, ZEPParameter> ? "ZEPParameters" : "ZEPProperties", IID_IDispatch,
        {
            {"Count", 1, INVOKE_PROPERTYGET, VT_I4, {},
             [](DispCall& c) {
               c.result = static_cast<int32_t>(Self(c).collection->size());
               return S_OK;
             }},
            {"Item", DISPID_VALUE, INVOKE_PROPERTYGET, VT_DISPATCH, {{"index", VT_VARIANT}},
             [](DispCall& c) {
               StaticCollection& self = Self(c);
               com::Variant key;
               // VariantCopyInd unwraps a by-reference argument, so a script variable passed ByRef
               // is read as its value.
               VariantCopyInd(&key, &c.args[0]);
               std::size_t position = 0;
               switch (key.vt) {
                 // Integer kinds are positions: Item(1) is position 0, and 0 or anything past
                 // Count gives NotFound.
                 case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
                 case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: {
                   com::Variant number;
                   if (FAILED(VariantChangeType(&number, &key, 0, VT_I8))) NotFound();
                   if (number.llVal < 1 || static_cast<unsigned long long>(number.llVal) > self.collection->size())
                     NotFound();
                   position = static_cast<std::size_t>(number.llVal - 1);
                   break;
                 }
                 // A string finds the first element whose name matches without regard to case; the
                 // loop stops once position is set.
                 case VT_BSTR: {
                   const std::string name = key.ToString();
                   const ZEPCollection<T>& all = *self.collection;
                   position = all.size();
                   for (std::size_t i = 0; i < all.size() && position == all.size(); ++i)
                     if (ZEPNoCase::IsEqual(all[i].Name(), name)) position = i;
                   if (position == all.size()) NotFound();
                   break;
                 }
                 default:
                   // Any other kind, such as a double, is refused with E_INVALIDARG rather than
                   // converted.
                   return E_INVALIDARG;
               }
               c.result = com::Variant(self.ElementAt(position));
               return S_OK;
             }},
            {"_NewEnum", DISPID_NEWENUM, INVOKE_FUNC, VT_UNKNOWN, {},
             [](DispCall& c) {
               StaticCollection& self = Self(c);
               std::vector<com::Variant> items;
               // Every position is wrapped (or taken from the cache) before the enumerator is
               // made.
               for (std::size_t i = 0; i < self.collection->size(); ++i) items.emplace_back(self.ElementAt(i));
               c.result = com::Variant(static_cast<IUnknown*>(com::MakeVariantEnum(std::move(items))), false);
               return S_OK;
             }},
            {"Parent", 2, INVOKE_PROPERTYGET, VT_DISPATCH, {},
             [](DispCall& c) {
               c.result = com::Variant(Self(c).parent.Get());
               return S_OK;
             }},
        });
    return table;
  }

  MVSmartPtr<ZEPCollection<T>> collection;
  com::Ptr<IDispatch> parent;
  std::vector<com::Ptr<IDispatch>> elements;
};

}  // namespace

HRESULT CDefaultPropertyDelegate::CreatePropertyCollection(
    IDispatch* prmParent, const MVSmartPtr<ZEPCollection<ZEPProperty>>& prmProperties, com::Ptr<IDispatch>& prmResult) {
  prmResult = nullptr;
  // A null collection gives E_POINTER and leaves prmResult null.
  if (!prmProperties) return E_POINTER;
  prmResult = com::Ptr<IDispatch>(
      static_cast<IDispatch*>(new StaticCollection<ZEPProperty>(prmProperties, prmParent)), false);
  return S_OK;
}

HRESULT CDefaultPropertyDelegate::CreateParameterCollection(
    IDispatch* prmParent, const MVSmartPtr<ZEPCollection<ZEPParameter>>& prmParameters,
    com::Ptr<IDispatch>& prmResult) {
  prmResult = nullptr;
  // Same as for properties: a null collection gives E_POINTER with prmResult null.
  if (!prmParameters) return E_POINTER;
  prmResult = com::Ptr<IDispatch>(
      static_cast<IDispatch*>(new StaticCollection<ZEPParameter>(prmParameters, prmParent)), false);
  return S_OK;
}
