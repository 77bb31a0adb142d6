// The COM wrappers of adapters, connections, classes and iterators.
#include "ZEPCOMConnection.h"

#include <vector>

#include "ZEPAdapter.h"
#include "ZEPCOMObject.h"
#include "ZEPCOMParameter.h"
#include "ZEPCOMUtil.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPData.h"
#include "ZEPError.h"
#include "ZEPMessageNumbers.h"
#include "ZEPObject.h"
#include "ZEPProperty.h"
#include "ZEPStatus.h"
#include "comrt/errorinfo.h"
#include "comrt/safearray.h"

namespace {

using com::DispCall;

// The batch in which wrappers read objects from the backend.
constexpr unsigned kReadBatch = 100;

// Each wrapper class builds its own table in Members, so this cast to T is sound only while a
// table serves objects of T alone.
template <class T>
T& Self(DispCall& prmCall) {
  return *static_cast<T*>(prmCall.object);
}

// Reads the adapter's error state and throws it as a COM error when it is not Ok. It runs right
// after library calls whose result alone does not show a failure (NewObject, GetObject,
// GetIterator), so that the library's own message reaches the script.
void ThrowSlot(const char* prmSource) {
  const ZEPStatus status = ZEPAdapter::gGetError(true);
  if (!status.IsOk()) CZEPCOMUtil::ThrowStatus(status, prmSource);
}

// An attribute's description: Name (1), Type (2), Length (3), IsReadable
// (4), IsWritable (5).
class CZEPCOMAttribute : public com::DispatchObject {
 public:
  // The constructor is private, so this is the only way to make an attribute wrapper; like every
  // New in this file, it hands the fresh object to the pointer with false.
  static com::Ptr<IDispatch> New(const ZEPAttribute& prmAttribute) {
    return com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMAttribute(prmAttribute)), false);
  }

 private:
  explicit CZEPCOMAttribute(const ZEPAttribute& prmAttribute)
      : DispatchObject(Members()), cls(&prmAttribute.GetClass()), attribute(&prmAttribute) {}
  // Built once as a function-local static and shared by every attribute wrapper. Each getter reads
  // the attribute on every call, and nothing is cached in the wrapper.
  static const SharedTable& Members() {
    static const SharedTable table(
        "ZEPAttribute", IID_IDispatch,
        {
            {"Name", 1, INVOKE_PROPERTYGET, VT_BSTR, {},
             [](DispCall& c) {
               c.result = Self<CZEPCOMAttribute>(c).attribute->GetName();
               return S_OK;
             }},
            {"Type", 2, INVOKE_PROPERTYGET, VT_I4, {},
             [](DispCall& c) {
               // The library's data type is mapped to the COM enum, and that enum value is
               // returned as a 32-bit integer.
               c.result = static_cast<int32_t>(
                   CZEPCOMUtil::ZEPDataType2DataTypeEnum(Self<CZEPCOMAttribute>(c).attribute->GetType()));
               return S_OK;
             }},
            {"Length", 3, INVOKE_PROPERTYGET, VT_I4, {},
             [](DispCall& c) {
               c.result = static_cast<int32_t>(Self<CZEPCOMAttribute>(c).attribute->GetLength());
               return S_OK;
             }},
            {"IsReadable", 4, INVOKE_PROPERTYGET, VT_BOOL, {},
             [](DispCall& c) {
               c.result = Self<CZEPCOMAttribute>(c).attribute->vIsReadable();
               return S_OK;
             }},
            {"IsWritable", 5, INVOKE_PROPERTYGET, VT_BOOL, {},
             [](DispCall& c) {
               c.result = Self<CZEPCOMAttribute>(c).attribute->vIsWritable();
               return S_OK;
             }},
        });
    return table;
  }

  MVSmartPtr<ZEPClass> cls;  // keeps the attribute alive
  const ZEPAttribute* attribute;
};

// The classes of a connection wrapper. It points back to its connection
// wrapper without a reference (the connection wrapper holds it) and keeps
// the library connection itself.
class CZEPCOMClasses : public com::DispatchObject {
 public:
  // Keeps the library connection as well as the owner, so that Names and ClassObject still work
  // after Detach has cleared the owner.
  explicit CZEPCOMClasses(CZEPCOMConnection& prmOwner)
      : DispatchObject(Members()), owner(&prmOwner), connection(prmOwner.GetConnectionP()) {}
  // Called from the connection wrapper's destructor, so that the raw owner pointer is never
  // followed after that wrapper is gone. From then on Parent returns null and ClassObject makes
  // wrappers outside the connection's cache.
  void Detach() { owner = nullptr; }

 private:
  static const SharedTable& Members();
  // Asks the connection for the full class list on each call. Count, Item by number and _NewEnum
  // therefore each see the list as it is at that moment, and a number can name a different class
  // between two calls.
  std::vector<std::string> Names() const {
    mvvector<std::string> names;
    connection->vGetClassList(names, ZEP::All);
    return std::vector<std::string>(names.begin(), names.end());
  }
  // With an owner, the owner's cache makes the same class come back as the same wrapper. Once
  // detached, each call makes a new class wrapper with no connection wrapper. Returns null when
  // the connection has no class of that name.
  com::Ptr<IDispatch> ClassObject(const std::string& prmName) {
    if (owner) return owner->GetClassObject(prmName);
    ZEPClass* cls = connection->GetClassP(prmName, true);
    return cls ? CZEPCOMClass::New(*cls, nullptr) : nullptr;
  }

  CZEPCOMConnection* owner;
  MVSmartPtr<ZEPConnection> connection;
};

const com::DispatchObject::SharedTable& CZEPCOMClasses::Members() {
  static const SharedTable table(
      "ZEPClasses", IID_IDispatch,
      {
          {"Count", 1, INVOKE_PROPERTYGET, VT_I4, {},
           [](DispCall& c) {
             c.result = static_cast<int32_t>(Self<CZEPCOMClasses>(c).Names().size());
             return S_OK;
           }},
          {"Item", DISPID_VALUE, INVOKE_PROPERTYGET, VT_DISPATCH, {{"index", VT_VARIANT}},
           [](DispCall& c) {
             CZEPCOMClasses& self = Self<CZEPCOMClasses>(c);
             // A by-reference argument is dereferenced first. A string is taken as a class name,
             // and anything else must convert to a 32-bit integer, which is a 1-based number. With
             // three classes, 1 to 3 are accepted; 0 or 4 throws DISP_E_BADINDEX, and 2 reads
             // names[1].
             com::Variant key;
             VariantCopyInd(&key, &c.args[0]);
             std::string name;
             if (key.vt == VT_BSTR) {
               name = key.ToString();
             } else {
               com::Variant number;
               if (FAILED(VariantChangeType(&number, &key, 0, VT_I4)))
                 throw com::ComError(E_INVALIDARG, "A class is named by its name or its number", "ZEPClasses");
               const std::vector<std::string> names = self.Names();
               if (number.lVal < 1 || static_cast<std::size_t>(number.lVal) > names.size())
                 throw com::ComError(DISP_E_BADINDEX, "There is no class " + std::to_string(number.lVal),
                                     "ZEPClasses");
               name = names[static_cast<std::size_t>(number.lVal - 1)];
             }
             // When no wrapper comes back, the library's pending error is preferred; if none is
             // pending, an error naming the class is made here.
             com::Ptr<IDispatch> cls = self.ClassObject(name);
             if (!cls) {
               ZEPStatus status = ZEPAdapter::gGetError(true);
               if (status.IsOk())
                 status = ZEPErrorCondition(ZEP::Error, -1, __FILE__, __LINE__,
                                            ("The connection has no class " + name).c_str());
               CZEPCOMUtil::ThrowStatus(status, "ZEPClasses");
             }
             c.result = com::Variant(cls.Get());
             return S_OK;
           }},
          {"_NewEnum", DISPID_NEWENUM, INVOKE_FUNC, VT_UNKNOWN, {},
           [](DispCall& c) {
             // Every wrapper is built up front. A listed name for which no class object comes back
             // is skipped silently, whereas Item throws for it.
             CZEPCOMClasses& self = Self<CZEPCOMClasses>(c);
             std::vector<com::Variant> items;
             for (const std::string& name : self.Names())
               if (com::Ptr<IDispatch> cls = self.ClassObject(name)) items.emplace_back(cls.Get());
             c.result = com::Variant(static_cast<IUnknown*>(com::MakeVariantEnum(std::move(items))), false);
             return S_OK;
           }},
          {"Parent", 2, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             CZEPCOMClasses& self = Self<CZEPCOMClasses>(c);
             // Null once the connection wrapper has detached this object.
             c.result = com::Variant(self.owner ? static_cast<IDispatch*>(self.owner) : nullptr);
             return S_OK;
           }},
      });
  return table;
}

// The objects of an iterator from where it stands, as wrappers.
std::vector<com::Variant> RemainingObjects(ZEPIterator& prmIterator, IDispatch* prmClassObject, const char* prmSource) {
  // Calls GetNext until EndOfIteration and wraps each object with the given class wrapper as its
  // parent. It starts from where the iterator stands, so objects already passed with Next are left
  // out. An error throws, and the objects collected so far are dropped.
  std::vector<com::Variant> items;
  for (;;) {
    const ZEPStatus status = prmIterator.GetNext();
    if (status.Is(ZEPMsg::EndOfIteration)) break;
    if (status.IsError()) CZEPCOMUtil::ThrowStatus(status, prmSource);
    items.emplace_back(CZEPCOMObject::New(prmIterator.GetObject(), prmClassObject).Get());
  }
  return items;
}

// Key values from a script: one value or an array of them.
mvvector<ZEPData> KeyValues(const com::Variant& prmValues, const ZEPKey& prmKey) {
  // A by-reference argument is dereferenced first. A single value counts as one key value. An
  // array must have one dimension and VARIANT elements, and is read from its lower to its upper
  // bound inclusive, so a lower bound other than 0 works. For a two-attribute key, an array ("A",
  // 7) gives two values, each converted to its attribute's type.
  std::vector<com::Variant> given;
  com::Variant values;
  VariantCopyInd(&values, &prmValues);
  if (values.vt & VT_ARRAY) {
    SAFEARRAY* array = (values.vt & VT_BYREF) ? *values.pparray : values.parray;
    LONG low = 0, high = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &low)) ||
        FAILED(SafeArrayGetUBound(array, 1, &high)))
      throw com::ComError(DISP_E_TYPEMISMATCH, "The key values must be one value or a list of them", "ZEPClass");
    for (LONG i = low; i <= high; ++i) {
      com::Variant element;
      // The element type is checked only inside the loop. An empty array of any element type
      // therefore passes here and fails only at the count check, unless the key has no attributes.
      if ((values.vt & VT_TYPEMASK) == VT_VARIANT) {
        SafeArrayGetElement(array, &i, &element);
      } else {
        throw com::ComError(DISP_E_TYPEMISMATCH, "The key values must be a list of values", "ZEPClass");
      }
      given.push_back(std::move(element));
    }
  } else {
    given.push_back(values);
  }
  // The number of values must equal the key's attribute count exactly; neither fewer nor more are
  // accepted.
  if (given.size() != prmKey.GetNbAttribute())
    throw com::ComError(DISP_E_BADPARAMCOUNT,
                        "The key " + prmKey.GetName() + " has " + std::to_string(prmKey.GetNbAttribute()) +
                            " attributes, " + std::to_string(given.size()) + " values were given",
                        "ZEPClass");
  mvvector<ZEPData> fields(static_cast<unsigned>(given.size()));
  for (unsigned i = 0; i < given.size(); ++i) {
    ZEPData value;
    // Each value is converted to the type of the key attribute at the same position. A failed
    // conversion keeps its HRESULT in the COM error it throws.
    const HRESULT hr = CZEPCOMUtil::VARIANT2ZEPData(given[i], prmKey.GetAttribute(i).GetType(), value);
    if (FAILED(hr))
      throw com::ComError(hr, "The value does not fit the key attribute " + prmKey.GetAttribute(i).GetName(),
                          "ZEPClass");
    fields.push_back(value);
  }
  return fields;
}

// An omitted optional argument becomes an empty string, which GetIterator receives as its filter
// or sort order.
std::string OptionalText(const DispCall& prmCall, std::size_t prmIndex) {
  return prmCall.IsMissing(prmIndex) ? std::string() : prmCall.args[prmIndex].ToString();
}

}  // namespace

// ---------------------------------------------------------------- adapter

const com::DispatchObject::SharedTable& CZEPCOMAdapter::Members() {
  static const SharedTable table(
      "ZEPAdapter", IID_IDispatch,
      {
          {"Name", 1, INVOKE_PROPERTYGET, VT_BSTR, {},
           [](DispCall& c) {
             c.result = Self<CZEPCOMAdapter>(c).adapter->GetName();
             return S_OK;
           }},
          {"Parent", 2, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             // The parent given at construction. It is null for an adapter wrapper that a
             // connection wrapper made for itself.
             c.result = com::Variant(Self<CZEPCOMAdapter>(c).parent.Get());
             return S_OK;
           }},
          {"IsReadable", 3, INVOKE_PROPERTYGET, VT_BOOL, {},
           [](DispCall& c) {
             c.result = Self<CZEPCOMAdapter>(c).adapter->vIsReadable();
             return S_OK;
           }},
          {"IsWritable", 4, INVOKE_PROPERTYGET, VT_BOOL, {},
           [](DispCall& c) {
             c.result = Self<CZEPCOMAdapter>(c).adapter->vIsWritable();
             return S_OK;
           }},
      });
  return table;
}

CZEPCOMAdapter::CZEPCOMAdapter(ZEPAdapter& prmAdapter, IDispatch* prmParent)
    : DispatchObject(Members()), adapter(&prmAdapter), parent(prmParent) {}

com::Ptr<IDispatch> CZEPCOMAdapter::New(ZEPAdapter& prmAdapter, IDispatch* prmParent) {
  return com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMAdapter(prmAdapter, prmParent)), false);
}

// ---------------------------------------------------------------- connection

const com::DispatchObject::SharedTable& CZEPCOMConnection::Members() {
  // Adapter and Parent (DISPIDs 2 and 3) return the same adapter wrapper.
  static const SharedTable table(
      "ZEPConnection", IID_IDispatch,
      {
          {"Name", 1, INVOKE_PROPERTYGET, VT_BSTR, {},
           [](DispCall& c) {
             c.result = Self<CZEPCOMConnection>(c).connection->GetName();
             return S_OK;
           }},
          {"Adapter", 2, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             c.result = com::Variant(Self<CZEPCOMConnection>(c).adapterObject.Get());
             return S_OK;
           }},
          {"Parent", 3, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             c.result = com::Variant(Self<CZEPCOMConnection>(c).adapterObject.Get());
             return S_OK;
           }},
          {"Classes", 4, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             CZEPCOMConnection& self = Self<CZEPCOMConnection>(c);
             // Made on the first read and kept, so later reads return the same wrapper. It holds a
             // raw pointer back to this connection wrapper, which the destructor clears through
             // Detach.
             if (!self.classesObject)
               self.classesObject = com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMClasses(self)), false);
             c.result = com::Variant(self.classesObject.Get());
             return S_OK;
           }},
          {"Properties", 5, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             CZEPCOMConnection& self = Self<CZEPCOMConnection>(c);
             // A copy: the script reads the properties, and secure ones
             // (passwords) show no value.
             MVSmartPtr<ZEPCollection<ZEPProperty>> copy(new ZEPCollection<ZEPProperty>());
             // A new collection is built on each read. The write flag is cleared on every
             // property, and a secure property is replaced by one with the same name and type but
             // an empty value. A failed HRESULT from building the collection is returned as it is,
             // not thrown.
             const ZEPCollection<ZEPProperty>& all = self.connection->GetConnectionProperties();
             for (std::size_t i = 0; i < all.size(); ++i) {
               ZEPProperty property = all[i];
               if (property.IsSecure()) property = ZEPProperty(property.Name(), ZEPData(), property.GetType());
               property.SetType(property.GetType() & ~ZEP::Write);
               copy->Add(property);
             }
             com::Ptr<IDispatch> collection;
             const HRESULT hr = CDefaultPropertyDelegate::CreatePropertyCollection(&self, copy, collection);
             if (FAILED(hr)) return hr;
             c.result = com::Variant(collection.Get());
             return S_OK;
           }},
      });
  return table;
}

// When no adapter wrapper is given, one is made with no parent, so Adapter and Parent never return
// null.
CZEPCOMConnection::CZEPCOMConnection(ZEPConnection& prmConnection, IDispatch* prmAdapterObject)
    : DispatchObject(Members()), connection(&prmConnection), adapterObject(prmAdapterObject) {
  if (!adapterObject) adapterObject = CZEPCOMAdapter::New(prmConnection.GetAdapter(), nullptr);
}

// The classes wrapper and every cached class wrapper point back here without a reference. Clearing
// those pointers leaves wrappers that scripts still hold usable: the classes wrapper then works
// detached, and a class wrapper makes its own connection wrapper when one is asked for.
CZEPCOMConnection::~CZEPCOMConnection() {
  if (classesObject) static_cast<CZEPCOMClasses*>(classesObject.Get())->Detach();
  for (auto& entry : classObjects) static_cast<CZEPCOMClass*>(entry.second.Get())->connectionObject = nullptr;
}

com::Ptr<IDispatch> CZEPCOMConnection::New(ZEPConnection& prmConnection, IDispatch* prmAdapterObject) {
  return com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMConnection(prmConnection, prmAdapterObject)), false);
}

// Null when the object is not a connection wrapper.
CZEPCOMConnection* CZEPCOMConnection::FromDispatch(IDispatch* prmObject) {
  return dynamic_cast<CZEPCOMConnection*>(prmObject);
}

// The cache is keyed by class name, and an entry is reused only while it wraps the same ZEPClass
// object. For example, if "Orders" is cached and the connection later returns a different ZEPClass
// for that name, a new wrapper is made. The old wrapper, which a script may still hold, loses its
// back pointer and leaves the cache.
com::Ptr<IDispatch> CZEPCOMConnection::GetClassObject(ZEPClass& prmClass) {
  auto known = classObjects.find(prmClass.GetName());
  // A class made again (after its connection was closed) gets a new wrapper.
  if (known != classObjects.end() && static_cast<CZEPCOMClass*>(known->second.Get())->GetClassP() == &prmClass)
    return known->second;
  com::Ptr<IDispatch> object = CZEPCOMClass::New(prmClass, this);
  if (known != classObjects.end()) {
    static_cast<CZEPCOMClass*>(known->second.Get())->connectionObject = nullptr;
    known->second = object;
  } else {
    classObjects.emplace(prmClass.GetName(), object);
  }
  return object;
}

// Null when the connection has no class of that name; otherwise the cached or refreshed wrapper.
com::Ptr<IDispatch> CZEPCOMConnection::GetClassObject(const std::string& prmName) {
  ZEPClass* cls = connection->GetClassP(prmName, true);
  return cls ? GetClassObject(*cls) : nullptr;
}

// ---------------------------------------------------------------- class

const com::DispatchObject::SharedTable& CZEPCOMClass::Members() {
  static const SharedTable table(
      "ZEPClass", IID_IDispatch,
      {
          {"Name", 1, INVOKE_PROPERTYGET, VT_BSTR, {},
           [](DispCall& c) {
             c.result = Self<CZEPCOMClass>(c).cls->GetName();
             return S_OK;
           }},
          {"Connection", 2, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             c.result = com::Variant(Self<CZEPCOMClass>(c).ConnectionObject().Get());
             return S_OK;
           }},
          {"Parent", 3, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             c.result = com::Variant(Self<CZEPCOMClass>(c).ConnectionObject().Get());
             return S_OK;
           }},
          {"Attributes", 4, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             CZEPCOMClass& self = Self<CZEPCOMClass>(c);
             std::vector<com::Variant> items;
             // A new list and new attribute wrappers are made on each read. The list has this
             // class wrapper as its parent.
             for (const ZEPAttribute* attribute : self.cls->GetAttributes())
               items.emplace_back(CZEPCOMAttribute::New(*attribute).Get());
             c.result = com::Variant(CZEPCOMList::New("ZEPAttributes", std::move(items), &self).Get());
             return S_OK;
           }},
          {"NewObject", 5, INVOKE_FUNC, VT_DISPATCH, {},
           [](DispCall& c) {
             CZEPCOMClass& self = Self<CZEPCOMClass>(c);
             const ZEPObject object = self.cls->NewObject();
             // The library's error is thrown first; the generic InvalidObject error is used only
             // when no error is pending but no object came back.
             ThrowSlot("ZEPClass");
             if (!object.IsValid())
               CZEPCOMUtil::ThrowStatus(
                   ZEPErrorCondition(ZEP::Error, ZEPMsg::InvalidObject, __FILE__, __LINE__,
                                     ("The class " + self.cls->GetName() + " made no object").c_str()),
                   "ZEPClass");
             c.result = com::Variant(CZEPCOMObject::New(object, &self).Get());
             return S_OK;
           }},
          {"GetObject", 6, INVOKE_FUNC, VT_DISPATCH,
           {{"keyValues", VT_VARIANT}, {"keyIndex", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT}},
           [](DispCall& c) {
             CZEPCOMClass& self = Self<CZEPCOMClass>(c);
             // Key 0 when keyIndex is omitted. A key index the class lacks throws DISP_E_BADINDEX
             // with that index in the message.
             const unsigned index = c.IsMissing(1) ? 0u : static_cast<unsigned>(c.args[1].lVal);
             const ZEPKey* key = self.cls->GetKeyP(index);
             if (!key)
               throw com::ComError(DISP_E_BADINDEX,
                                   "The class " + self.cls->GetName() + " has no key " + std::to_string(index),
                                   "ZEPClass");
             const ZEPObject object = self.cls->GetObject(index, KeyValues(c.args[0], *key), ZEP::SearchBoth);
             ThrowSlot("ZEPClass");
             // An object that is not found gives a null result, not an error, unless the library
             // left an error pending.
             c.result = com::Variant(object.IsValid() ? CZEPCOMObject::New(object, &self).Get() : nullptr);
             return S_OK;
           }},
          {"GetIterator", 7, INVOKE_FUNC, VT_DISPATCH,
           {{"filter", VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOPT}, {"orderBy", VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOPT}},
           [](DispCall& c) {
             CZEPCOMClass& self = Self<CZEPCOMClass>(c);
             // The iterator reads objects from the backend in batches of kReadBatch (100). Objects
             // it yields get this class wrapper as their parent.
             const ZEPIterator iterator = self.cls->GetIterator(OptionalText(c, 0), OptionalText(c, 1), kReadBatch);
             ThrowSlot("ZEPClass");
             c.result = com::Variant(CZEPCOMIterator::New(iterator, &self).Get());
             return S_OK;
           }},
          {"_NewEnum", DISPID_NEWENUM, INVOKE_FUNC, VT_UNKNOWN, {},
           [](DispCall& c) {
             CZEPCOMClass& self = Self<CZEPCOMClass>(c);
             // Reads every object of the class at once into wrappers. When the iterator is not
             // valid, the enumeration is empty.
             ZEPIterator iterator = self.cls->GetIterator(kReadBatch);
             ThrowSlot("ZEPClass");
             std::vector<com::Variant> items;
             if (iterator.IsValid()) items = RemainingObjects(iterator, &self, "ZEPClass");
             c.result = com::Variant(static_cast<IUnknown*>(com::MakeVariantEnum(std::move(items))), false);
             return S_OK;
           }},
      });
  return table;
}

CZEPCOMClass::CZEPCOMClass(ZEPClass& prmClass, CZEPCOMConnection* prmConnectionObject)
    : DispatchObject(Members()), cls(&prmClass), connectionObject(prmConnectionObject) {}

com::Ptr<IDispatch> CZEPCOMClass::New(ZEPClass& prmClass, CZEPCOMConnection* prmConnectionObject) {
  return com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMClass(prmClass, prmConnectionObject)), false);
}

// Uses the back pointer while it is set. Otherwise, for a wrapper made detached or one whose
// connection wrapper is gone, it makes its own connection wrapper once and keeps it; that wrapper
// also gets its own adapter wrapper.
com::Ptr<IDispatch> CZEPCOMClass::ConnectionObject() {
  if (connectionObject) return com::Ptr<IDispatch>(static_cast<IDispatch*>(connectionObject));
  if (!ownConnectionObject) ownConnectionObject = CZEPCOMConnection::New(cls->GetConnection(), nullptr);
  return ownConnectionObject;
}

// ---------------------------------------------------------------- iterator

const com::DispatchObject::SharedTable& CZEPCOMIterator::Members() {
  static const SharedTable table(
      "ZEPIterator", IID_IDispatch,
      {
          {"Next", 1, INVOKE_FUNC, VT_BOOL, {},
           [](DispCall& c) {
             // An iterator that is not valid always answers false. The positioned flag records
             // whether Object may read the current object; reaching the end clears it.
             CZEPCOMIterator& self = Self<CZEPCOMIterator>(c);
             if (!self.iterator.IsValid()) {
               c.result = false;
               return S_OK;
             }
             const ZEPStatus status = self.iterator.GetNext();
             if (status.Is(ZEPMsg::EndOfIteration)) {
               self.positioned = false;
               c.result = false;
               return S_OK;
             }
             if (status.IsError()) CZEPCOMUtil::ThrowStatus(status, "ZEPIterator");
             self.positioned = true;
             c.result = true;
             return S_OK;
           }},
          {"Object", 2, INVOKE_PROPERTYGET, VT_DISPATCH, {},
           [](DispCall& c) {
             CZEPCOMIterator& self = Self<CZEPCOMIterator>(c);
             // Null before the first Next, after the end and after _NewEnum. Each read makes a new
             // object wrapper.
             const ZEPObject object = self.positioned ? self.iterator.GetObject() : ZEPObject();
             c.result = com::Variant(object.IsValid() ? CZEPCOMObject::New(object, self.classObject.Get()).Get()
                                                      : nullptr);
             return S_OK;
           }},
          {"_NewEnum", DISPID_NEWENUM, INVOKE_FUNC, VT_UNKNOWN, {},
           [](DispCall& c) {
             // Consumes the rest of the iterator. The positioned flag is cleared afterwards, so
             // Object returns null until Next succeeds again.
             CZEPCOMIterator& self = Self<CZEPCOMIterator>(c);
             std::vector<com::Variant> items;
             if (self.iterator.IsValid()) items = RemainingObjects(self.iterator, self.classObject.Get(), "ZEPIterator");
             self.positioned = false;
             c.result = com::Variant(static_cast<IUnknown*>(com::MakeVariantEnum(std::move(items))), false);
             return S_OK;
           }},
      });
  return table;
}

// The wrapper holds its own ZEPIterator copy, and it keeps the class wrapper so that it can pass
// it as the parent of the objects it wraps.
CZEPCOMIterator::CZEPCOMIterator(const ZEPIterator& prmIterator, IDispatch* prmClassObject)
    : DispatchObject(Members()), iterator(prmIterator), classObject(prmClassObject) {}

com::Ptr<IDispatch> CZEPCOMIterator::New(const ZEPIterator& prmIterator, IDispatch* prmClassObject) {
  return com::Ptr<IDispatch>(static_cast<IDispatch*>(new CZEPCOMIterator(prmIterator, prmClassObject)), false);
}
