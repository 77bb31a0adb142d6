// ZEPClass and its attributes, keys, foreign keys and extended attributes:
// building and reading a class description, condition texts and dumps.
#include "ZEPClass.h"

#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMessage.h"
#include "ZEPUtl.h"
#include "mvcore/MVDebug.h"

namespace {

// prmText in single quotes, inner quotes doubled.
void AppendQuoted(std::string& prmOut, const char* prmText) {
  prmOut += '\'';
  // The null test comes before any dereference, so a null prmText writes the same pair of quotes
  // as an empty one. Each quote inside is written twice, so it's becomes 'it''s'.
  for (const char* p = prmText; p != nullptr && *p != '\0'; ++p) {
    if (*p == '\'') prmOut += '\'';
    prmOut += *p;
  }
  prmOut += '\'';
}

}  // namespace

// ===========================================================================
// ZEPAttribute

ZEPAttribute::ZEPAttribute(ZEPClass& prmClass, const std::string& prmName, ZEPDatatype prmType,
                           unsigned short prmLength, unsigned short prmScale)
    : name(prmName), type(prmType), order(0), length(prmLength), scale(prmScale), foreign(false),
      classR(prmClass) {}

ZEPAttribute::~ZEPAttribute() = default;

bool ZEPAttribute::vIsAggregate() const { return true; }

bool ZEPAttribute::vIsStripped() const { return true; }

// Records NotImplemented in the adapter's error slot instead of throwing; the call returns
// normally and nothing changes.
void ZEPAttribute::vSetIsStripped(bool) const {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
}

// The base attribute writes nothing to the stream, so printing a ZEPAttribute reference through
// operator<< shows only the error unless a derived type overrides this.
void ZEPAttribute::vDump(std::ostream&) const {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
}

// Both lookups go through the owning class, which asks its connection in turn.
ZEPConnection& ZEPAttribute::GetConnection() const { return classR.GetConnection(); }

ZEPAdapter& ZEPAttribute::GetAdapter() const { return classR.GetAdapter(); }

// One function-local static serves every caller, so a const reference to it stays valid for the
// rest of the program and needs no owner.
const ZEPValueList& ZEPAttribute::EmptyValueList() {
  static const ZEPValueList empty;
  return empty;
}

// Builds the status but does not record it. Long values are cut, so a 500-character value shows
// its first 200 characters followed by "...". The message also receives the attribute name, the
// class name and the type text.
ZEPStatus ZEPAttribute::NotConvertible(const char* prmFile, unsigned prmLine, const ZEPData& prmValue) const {
  constexpr std::size_t kShown = 200;
  std::string shown = prmValue.AsString();
  if (shown.size() > kShown) shown = shown.substr(0, kShown) + "...";
  return ZEPError(prmFile, prmLine, ZEPMsg::ValueNotConvertible, shown.c_str(), name.c_str(),
                  classR.GetName().c_str(), GetTypeName().c_str());
}

// The type's name followed by its size and, for some types, a detail. A String of length 40 gets
// [40]. Another type with length 10 and scale 2 gets (10,2). Length and scale both 0 add nothing.
std::string ZEPAttribute::GetTypeName() const {
  MV_TRACE_METHOD(ZEPAttribute);
  std::ostringstream out;
  out << type.GetName();
  if (type == ZEP::String && length != 0) {
    out << '[' << length << ']';
  } else if (length != 0 || scale != 0) {
    out << '(' << length;
    if (scale != 0) out << ',' << scale;
    out << ')';
  }
  if (type == ZEP::ValueList) {
    const ZEPValueList& values = vGetValueList();
    // Up to 25 entries are listed as " - a(1), b(2)", each pair's first and second member. Longer
    // lists show only their size and a catalogue label.
    if (values.size() <= 25) {
      bool first = true;
      for (const auto& entry : values) {
        out << (first ? " - " : ", ") << entry.first << '(' << entry.second << ')';
        first = false;
      }
    } else {
      // The catalogue text closes the parenthesis ("values)").
      out << " (" << values.size() << ' '
          << ZEPAdapter::GetMessageFile().FetchMessage(ZEPMsg::LabelManyValues);
    }
  } else if (type == ZEP::Vector) {
    const ZEPClass* elementP = vGetVectorClassP();
    // A vector without an element class still prints its parentheses, as "()".
    out << '(' << (elementP != nullptr ? elementP->GetName() : std::string()) << ')';
  }
  return out.str();
}

// Prints one line per attribute: its order right-aligned in 4 columns, its name left-aligned and
// padded to 31, then the access code and the type text. The access code is RW for readable and
// writable, RO for read only, WO for write only and -- for neither.
void ZEPAttribute::Dump(std::ostream& prmStream) const {
  const bool readable = vIsReadable();
  const bool writable = vIsWritable();
  const char* access = readable ? (writable ? "RW" : "RO") : (writable ? "WO" : "--");
  // Clears any left adjustment the caller's stream carries, so the order is padded on its left
  // side.
  prmStream.unsetf(std::ios::left);
  prmStream << std::setw(4) << order << ' ';
  prmStream.setf(std::ios::left, std::ios::adjustfield);
  prmStream << std::setw(31) << name;
  prmStream.unsetf(std::ios::left);
  prmStream << access << ' ' << GetTypeName() << std::endl;
}

// A null pointer writes nothing. This overload uses the non-virtual Dump, while the reference
// overload below goes through the virtual vDump.
std::ostream& operator<<(std::ostream& prmStream, const ZEPAttribute* prmAttribute) {
  if (prmAttribute != nullptr) prmAttribute->Dump(prmStream);
  return prmStream;
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPAttribute& prmAttribute) {
  prmAttribute.vDump(prmStream);
  return prmStream;
}

// ===========================================================================
// ZEPKey and ZEPForeignKey

ZEPKey::ZEPKey(ZEPClass& prmClass, const std::string& prmName, unsigned prmOrder, bool prmInternal,
               const mvvector<unsigned int>& prmFields)
    : classP(&prmClass), name(prmName), order(prmOrder), internal(prmInternal), fieldsV(prmFields) {}

ZEPKey::~ZEPKey() = default;

// Maps a position inside the key to the attribute's order in the class; -1 marks a position past
// the key's end.
int ZEPKey::GetAttributeOrder(unsigned i) const {
  return i < fieldsV.size() ? static_cast<int>(fieldsV[i]) : -1;
}

// Two steps: the position gives an order, and the order gives the class's attribute. The result is
// null if either step is out of range.
ZEPAttribute* ZEPKey::GetAttributeP(unsigned i) const {
  if (i >= fieldsV.size()) return nullptr;
  return classP->GetAttributeP(fieldsV[i]);
}

// The throwing forms report AttributeUnknown for a bad position, a bad order and an unknown name
// alike.
ZEPAttribute& ZEPKey::GetAttribute(unsigned i) const {
  ZEPAttribute* attrP = GetAttributeP(i);
  if (attrP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  return *attrP;
}

ZEPAttribute& ZEPKey::GetAttribute(const std::string& prmName) const {
  ZEPAttribute* attrP = GetAttributeP(prmName);
  if (attrP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  return *attrP;
}

// A linear, case-insensitive scan over this key's fields only. A name that the class has but the
// key does not use is not found, and the first match wins.
ZEPAttribute* ZEPKey::GetAttributeP(const std::string& prmName) const {
  for (unsigned i = 0; i < fieldsV.size(); ++i) {
    ZEPAttribute* attrP = GetAttributeP(i);
    if (attrP != nullptr && ZEPNoCase::IsEqual(attrP->GetName(), prmName)) return attrP;
  }
  return nullptr;
}

// A foreign key is never internal. Its fields are attributes of this class; prmForeignIndex
// selects a key of prmForeignClass.
ZEPForeignKey::ZEPForeignKey(ZEPClass& prmClass, const std::string& prmName, unsigned prmOrder,
                             const mvvector<unsigned int>& prmFields, const ZEPClass& prmForeignClass,
                             unsigned prmForeignIndex)
    : ZEPKey(prmClass, prmName, prmOrder, false, prmFields),
      foreignClassP(&prmForeignClass),
      foreignIndex(prmForeignIndex) {}

ZEPForeignKey::~ZEPForeignKey() = default;

// Position i of this key pairs with position i of the referenced key in the foreign class. The
// result is null if that key no longer resolves.
ZEPAttribute* ZEPForeignKey::GetForeignAttributeP(unsigned i) const {
  const ZEPKey* keyP = foreignClassP->GetKeyP(foreignIndex);
  return keyP != nullptr ? keyP->GetAttributeP(i) : nullptr;
}

ZEPAttribute& ZEPForeignKey::GetForeignAttribute(unsigned i) const {
  ZEPAttribute* attrP = GetForeignAttributeP(i);
  if (attrP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  return *attrP;
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPKey& prmKey) {
  // Prints as Name(a, b). A field that does not resolve leaves an empty slot between its commas.
  prmStream << prmKey.GetName() << '(';
  for (unsigned i = 0; i < prmKey.GetNbAttribute(); ++i) {
    if (i != 0) prmStream << ", ";
    const ZEPAttribute* attrP = prmKey.GetAttributeP(i);
    if (attrP != nullptr) prmStream << attrP->GetName();
  }
  return prmStream << ')';
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPForeignKey& prmKey) {
  // Prints, for example, "FK(a, b) on Other using unique index PK(x, y)". The referenced key's
  // part is left out if its index does not resolve.
  prmStream << static_cast<const ZEPKey&>(prmKey) << " on " << prmKey.GetForeignClass().GetName()
            << " using unique index ";
  const ZEPKey* keyP = prmKey.GetForeignClass().GetKeyP(prmKey.GetForeignIndex());
  if (keyP != nullptr) prmStream << *keyP;
  return prmStream;
}

// ===========================================================================
// ZEPAttributeExt

ZEPAttributeExt::ZEPAttributeExt(const mvvector<const ZEPKey*>& prmPath, const ZEPAttribute& prmAttribute)
    : attributeP(&prmAttribute), pathV(10) {
  pathV.assign(prmPath.begin(), prmPath.end());
  // Fixed from the first step only. A path that starts with a plain key and later crosses a
  // foreign key counts as IsKey, not IsForeignKey.
  foreignFirst = !pathV.empty() && dynamic_cast<const ZEPForeignKey*>(pathV[0]) != nullptr;
}

// An empty path means a direct attribute, which is neither a key nor a foreign-key attribute.
bool ZEPAttributeExt::IsKey() const { return !pathV.empty() && !IsForeignKey(); }

bool ZEPAttributeExt::IsForeignKey() const { return foreignFirst; }

// Keeps the foreign-key steps in walk order and drops the plain keys.
mvvector<const ZEPForeignKey*> ZEPAttributeExt::GetForeignPath() const {
  mvvector<const ZEPForeignKey*> result;
  for (const ZEPKey* keyP : pathV) {
    if (const auto* fkP = dynamic_cast<const ZEPForeignKey*>(keyP)) result.push_back(fkP);
  }
  return result;
}

const ZEPAttribute& ZEPAttributeExt::GetAttribute() const {
  if (attributeP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  return *attributeP;
}

// Format bits combine, and KeyPath takes precedence over ForeignPath when both are set. With path
// PK, FK1 and separator '.', Name|KeyPath gives "PK.FK1.attr" and Name|ForeignPath gives
// "FK1.attr". A format without Name gives just the prefix, ending in the separator. When IsValid
// is false the result is empty.
std::string ZEPAttributeExt::GetName(Format prmFormat, char prmKeySep) const {
  std::string result;
  if (!IsValid()) return result;
  // The test requires every bit of the flag, not just one of them.
  if ((prmFormat & KeyPath) == KeyPath) {
    for (const ZEPKey* keyP : pathV) {
      result += keyP->GetName();
      result += prmKeySep;
    }
  } else if ((prmFormat & ForeignPath) == ForeignPath) {
    for (const ZEPForeignKey* fkP : GetForeignPath()) {
      result += fkP->GetName();
      result += prmKeySep;
    }
  }
  if ((prmFormat & Name) == Name) result += attributeP->GetName();
  return result;
}

// ===========================================================================
// ZEPClass: construction and the base virtual operations

ZEPClass::ZEPClass(ZEPConnection& prmConnection, const std::string& prmName)
    : connectionSP(&prmConnection), name(prmName), attributeV(10), locked(false) {}

namespace {

// The end listeners. Never destroyed, so that classes that end while the
// process ends still find the list whole.
std::mutex& EndListenersLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<ZEPClass::EndListener>& EndListeners() {
  static std::vector<ZEPClass::EndListener>* listeners = new std::vector<ZEPClass::EndListener>;
  return *listeners;
}

}  // namespace

// Listeners are only appended, never removed. Adding the same listener twice makes it run twice
// for each class that ends.
void ZEPClass::gAddEndListener(EndListener prmListener) {
  std::lock_guard<std::mutex> guard(EndListenersLock());
  EndListeners().push_back(prmListener);
}

// The list is copied under the lock and the calls run outside it. A listener may therefore add
// listeners without blocking on the non-recursive mutex, but one added during the calls is not
// called for this class. Derived parts are already destroyed here, so virtual calls a listener
// makes resolve to ZEPClass's own versions.
ZEPClass::~ZEPClass() {
  std::vector<EndListener> listeners;
  {
    std::lock_guard<std::mutex> guard(EndListenersLock());
    listeners = EndListeners();
  }
  for (EndListener listener : listeners) listener(*this);
}

// Base defaults: level 0, a main class with direct scope, and access taken from the connection.
// None of the optional iterator, order, filter or count features are offered.
unsigned int ZEPClass::vGetLevel() const { return 0; }
ZEP::ClassType ZEPClass::vGetType() const { return ZEP::MainClass; }
ZEP::ClassScope ZEPClass::vGetScope() const { return ZEP::Direct; }
bool ZEPClass::vIsReadable() const { return connectionSP->vIsReadable(); }
bool ZEPClass::vIsWritable() const { return connectionSP->vIsWritable(); }
bool ZEPClass::vIsAbstract() const { return false; }
// A class counts only as its own descendant. The bool is ignored, and a null prmOther gives false.
bool ZEPClass::vIsDescendentOf(const ZEPClass* prmOther, bool) const { return prmOther == this; }
bool ZEPClass::vHasIteratorSupport() const { return false; }
bool ZEPClass::vHasPerformantCustomIteratorSupport() const { return false; }
bool ZEPClass::vHasOrderBySupport() const { return false; }
bool ZEPClass::vHasNetChangeIteratorSupport() const { return false; }
bool ZEPClass::vHasFilterSupport() const { return false; }
bool ZEPClass::vHasFastCountSupport() const { return false; }
bool ZEPClass::vIsInternalKeyAvailableOnNewObject() const { return false; }

// -1 tells the caller nothing was counted; the condition text is ignored.
int ZEPClass::vGetCount(const std::string&) const {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
  return -1;
}

// Writes nothing, so printing a base ZEPClass reference through operator<< shows nothing, while
// the pointer overload uses Dump.
void ZEPClass::vDump(std::ostream&, bool) const {}

ZEPObject ZEPClass::vNewObject() {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
  return ZEPObject();
}

ZEPObject ZEPClass::vDuplicateObject(const ZEPObject&) {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
  return ZEPObject();
}

ZEPClass* ZEPClass::vGetBaseClassP() { return nullptr; }

// Forwards to the non-const overload, so an override of that one serves both.
const ZEPClass* ZEPClass::vGetBaseClassP() const { return const_cast<ZEPClass*>(this)->vGetBaseClassP(); }

// A null pointer is invalid without any virtual call.
bool ZEPClass::gIsValid(const ZEPClass* prmClass) { return prmClass != nullptr && prmClass->vIsValid(); }

ZEPAdapter& ZEPClass::GetAdapter() const { return connectionSP->GetAdapter(); }

// ===========================================================================
// ZEPClass: building the description

ZEPStatus ZEPClass::AddAttribute(ZEPAttribute& prmAttribute) {
  MV_TRACE_METHOD(ZEPClass);
  // A locked class refuses every change to its description; attributes, keys and foreign keys all
  // check this first.
  if (locked) return ZEPError(__FILE__, __LINE__, ZEPMsg::ClassLocked);
  attributeV.push_back(&prmAttribute);
  // The name index notices the new size at its next lookup.
  prmAttribute.SetOrder(static_cast<unsigned short>(attributeV.size() - 1));
  return ZEPStatus();
}

// prmAttributes is an array of unsigned orders when prmResolved is set, and an array of const
// char* names otherwise. The list is built locally and moved out only on success, so a failure
// leaves prmResult unchanged. For example, names {"a","b"} with a at order 0 and b at order 3 give
// {0,3}. Duplicate entries are accepted.
ZEPStatus ZEPClass::CreateAttributeVector(mvvector<unsigned int>& prmResult, void* prmAttributes,
                                          unsigned prmNbAttr, bool prmResolved) const {
  // Refuses a null array or a zero count before reading anything.
  if (prmAttributes == nullptr || prmNbAttr == 0) return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
  mvvector<unsigned int> result(10);
  for (unsigned i = 0; i < prmNbAttr; ++i) {
    unsigned int order;
    if (prmResolved) {
      order = static_cast<const unsigned int*>(prmAttributes)[i];
      // An order must be in range and its slot must hold an attribute.
      if (order >= GetNbAttribute() || attributeV[order] == nullptr)
        return ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeOrderInvalid, static_cast<int>(order),
                        name.c_str());
    } else {
      const char* attrName = static_cast<const char* const*>(prmAttributes)[i];
      // A null name counts as unknown.
      const int found = attrName != nullptr ? GetAttributeOrder(attrName) : -1;
      if (found < 0) return ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
      order = static_cast<unsigned int>(found);
    }
    result.push_back(order);
  }
  prmResult = std::move(result);
  return ZEPStatus();
}

ZEPStatus ZEPClass::AddKey(const std::string& prmName, void* prmAttributes, unsigned prmNbAttr, bool prmInternal,
                           bool prmResolved) {
  MV_TRACE_METHOD(ZEPClass);
  if (locked) return ZEPError(__FILE__, __LINE__, ZEPMsg::ClassLocked);
  mvvector<unsigned int> fields(10);
  ZEPStatus status = CreateAttributeVector(fields, prmAttributes, prmNbAttr, prmResolved);
  if (status.IsError()) return status;
  // The key list is created on the first key.
  if (!keyVP) keyVP = std::make_unique<mvvector<ZEPKey>>(1);
  // GetNbKey() is read before the push, so the new key's index is the count of keys before it: 0,
  // then 1 and so on.
  keyVP->push_back(ZEPKey(*this, prmName, GetNbKey(), prmInternal, fields));
  return status;
}

// The referenced key sets how many entries are read, not the caller. If it has 2 attributes,
// entries 0 and 1 of prmAttributes are used, and the raw pointer form cannot check that the array
// is that long.
ZEPStatus ZEPClass::AddForeignKey(const std::string& prmName, const ZEPClass& prmForeignClass,
                                  unsigned prmForeignIndex, void* prmAttributes, bool prmResolved) {
  MV_TRACE_METHOD(ZEPClass);
  if (locked) return ZEPError(__FILE__, __LINE__, ZEPMsg::ClassLocked);
  if (prmForeignIndex >= prmForeignClass.GetNbKey())
    return ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  const unsigned nbAttr = prmForeignClass.GetKey(prmForeignIndex).GetNbAttribute();
  mvvector<unsigned int> fields(10);
  ZEPStatus status = CreateAttributeVector(fields, prmAttributes, nbAttr, prmResolved);
  if (status.IsError()) return status;
  // Only now that the whole list is built, so that a refusal changes nothing.
  for (unsigned int order : fields) attributeV[order]->foreign = true;
  if (!foreignKeyVP) foreignKeyVP = std::make_unique<mvvector<ZEPForeignKey>>(2);
  // A foreign key named like one of this class's attributes gets a prefix, so Customer becomes
  // FK_Customer when an attribute Customer exists.
  const std::string keyName = GetAttributeOrder(prmName) >= 0 ? "FK_" + prmName : prmName;
  foreignKeyVP->push_back(
      ZEPForeignKey(*this, keyName, GetNbForeignKey(), fields, prmForeignClass, prmForeignIndex));
  return status;
}

ZEPStatus ZEPClass::AddKey(const std::string& KeyName, std::span<const unsigned int> Attributes, bool Internal) {
  // const_cast only fits the span into the void* form; CreateAttributeVector only reads the array.
  return AddKey(KeyName, const_cast<unsigned int*>(Attributes.data()), static_cast<unsigned>(Attributes.size()),
                Internal, true);
}

ZEPStatus ZEPClass::AddKey(const std::string& KeyName, std::span<const char* const> Attributes, bool Internal) {
  return AddKey(KeyName, const_cast<const char**>(Attributes.data()), static_cast<unsigned>(Attributes.size()),
                Internal, false);
}

// The referenced key decides how many entries are read: a list of another
// length is refused (after the lock and index checks, in their order).
bool ZEPClass::ForeignListFits(const ZEPClass& prmForeignClass, unsigned prmForeignIndex,
                               std::size_t prmSize) const {
  // Answers true on a locked class or a bad index, so the raw overload reports ClassLocked or
  // ForeignKeyIndexInvalid. A span of 3 for a 2-attribute key, on an unlocked class, gets
  // KeyValueCount.
  return locked || prmForeignIndex >= prmForeignClass.GetNbKey() ||
         prmSize == prmForeignClass.GetKey(prmForeignIndex).GetNbAttribute();
}

ZEPStatus ZEPClass::AddForeignKey(const std::string& FKeyName, const ZEPClass& FClass, unsigned FIndex,
                                  std::span<const unsigned int> Attributes) {
  if (!ForeignListFits(FClass, FIndex, Attributes.size()))
    return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount);
  return AddForeignKey(FKeyName, FClass, FIndex, const_cast<unsigned int*>(Attributes.data()), true);
}

ZEPStatus ZEPClass::AddForeignKey(const std::string& FKeyName, const ZEPClass& FClass, unsigned FIndex,
                                  std::span<const char* const> Attributes) {
  if (!ForeignListFits(FClass, FIndex, Attributes.size()))
    return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount);
  return AddForeignKey(FKeyName, FClass, FIndex, const_cast<const char**>(Attributes.data()), false);
}

// ===========================================================================
// ZEPClass: reading the description

ZEPAttribute* ZEPClass::GetAttributeP(unsigned prmOrder) const {
  // Out of range gives null. Otherwise it returns whatever the slot holds, which
  // CreateAttributeVector treats as possibly null.
  return prmOrder < attributeV.size() ? attributeV[prmOrder] : nullptr;
}

void ZEPClass::ThrowAttributeOrder(unsigned prmOrder) const {
  // Never returns.
  throw ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeOrderInvalid, static_cast<int>(prmOrder), name.c_str());
}

ZEPAttribute& ZEPClass::GetAttribute(const std::string& prmName) const {
  ZEPAttribute* attrP = GetAttributeP(prmName);
  if (attrP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  return *attrP;
}

const ZEPKey& ZEPClass::GetKey(unsigned prmIndex) const {
  const ZEPKey* keyP = GetKeyP(prmIndex);
  if (keyP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
  return *keyP;
}

// The first key, in order of addition, that uses the attribute; NoKey if none does.
const ZEPKey& ZEPClass::GetKey(const ZEPAttribute& prmAttribute) const {
  const ZEPKey* keyP = GetKeyP(prmAttribute);
  if (keyP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::NoKey);
  return *keyP;
}

const ZEPForeignKey& ZEPClass::GetForeignKey(unsigned prmIndex) const {
  const ZEPForeignKey* keyP = GetForeignKeyP(prmIndex);
  if (keyP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  return *keyP;
}

const ZEPForeignKey& ZEPClass::GetForeignKey(const ZEPAttribute& prmAttribute) const {
  const ZEPForeignKey* keyP = GetForeignKeyP(prmAttribute);
  if (keyP == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  return *keyP;
}

int ZEPClass::GetAttributeOrder(const std::string& prmName) const {
  MV_TRACE_METHOD(ZEPClass);
  // The name index is built on the first lookup, even through a const call, from attributeV
  // itself.
  if (!attrIndexP) attrIndexP = std::make_unique<AttributeIndex>(attributeV);
  ZEPAttribute* const* foundP = attrIndexP->find(prmName);
  // Returns the attribute's own stored order, or -1 when the name is unknown.
  return foundP != nullptr ? (*foundP)->GetOrder() : -1;
}

ZEPAttribute* ZEPClass::GetAttributeP(const std::string& prmName) const {
  const int order = GetAttributeOrder(prmName);
  return order >= 0 ? attributeV[static_cast<unsigned>(order)] : nullptr;
}

const ZEPKey* ZEPClass::GetKeyP(unsigned prmIndex) const {
  // keyVP is dereferenced only when the index is below GetNbKey().
  return prmIndex < GetNbKey() ? &(*keyVP)[prmIndex] : nullptr;
}

// Linear and case-insensitive; with duplicate names the first key wins, and -1 means none.
int ZEPClass::GetKeyOrder(const std::string& prmName) const {
  for (unsigned i = 0; i < GetNbKey(); ++i) {
    if (ZEPNoCase::IsEqual((*keyVP)[i].GetName(), prmName)) return static_cast<int>(i);
  }
  return -1;
}

const ZEPKey* ZEPClass::GetKeyP(const std::string& prmName) const {
  const int order = GetKeyOrder(prmName);
  return order >= 0 ? &(*keyVP)[static_cast<unsigned>(order)] : nullptr;
}

// Matches by address, not by name, so an equally named attribute of another class never matches.
const ZEPKey* ZEPClass::GetKeyP(const ZEPAttribute& prmAttribute) const {
  for (unsigned k = 0; k < GetNbKey(); ++k) {
    const ZEPKey& key = (*keyVP)[k];
    for (unsigned i = 0; i < key.GetNbAttribute(); ++i) {
      if (key.GetAttributeP(i) == &prmAttribute) return &key;
    }
  }
  return nullptr;
}

const ZEPForeignKey* ZEPClass::GetForeignKeyP(unsigned prmIndex) const {
  return prmIndex < GetNbForeignKey() ? &(*foreignKeyVP)[prmIndex] : nullptr;
}

int ZEPClass::GetForeignKeyOrder(const std::string& prmName) const {
  for (unsigned i = 0; i < GetNbForeignKey(); ++i) {
    if (ZEPNoCase::IsEqual((*foreignKeyVP)[i].GetName(), prmName)) return static_cast<int>(i);
  }
  return -1;
}

const ZEPForeignKey* ZEPClass::GetForeignKeyP(const std::string& prmName) const {
  const int order = GetForeignKeyOrder(prmName);
  return order >= 0 ? &(*foreignKeyVP)[static_cast<unsigned>(order)] : nullptr;
}

// Looks among this class's foreign-key fields, not the attributes of the referenced class.
const ZEPForeignKey* ZEPClass::GetForeignKeyP(const ZEPAttribute& prmAttribute) const {
  for (unsigned k = 0; k < GetNbForeignKey(); ++k) {
    const ZEPForeignKey& key = (*foreignKeyVP)[k];
    for (unsigned i = 0; i < key.GetNbAttribute(); ++i) {
      if (key.GetAttributeP(i) == &prmAttribute) return &key;
    }
  }
  return nullptr;
}

// ===========================================================================
// ZEPClass: conditions

bool ZEPClass::CheckKeyValues(unsigned prmIndex, const mvvector<ZEPData>& prmFields) const {
  // Failures go to the error slot and return false. The count must match exactly, so a 2-field key
  // given 3 values is refused.
  if (prmIndex >= GetNbKey()) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid));
    return false;
  }
  if (prmFields.size() != GetKey(prmIndex).GetNbAttribute()) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount));
    return false;
  }
  return true;
}

std::string ZEPClass::ConditionFromKey(unsigned Index, const mvvector<ZEPData>& prmFields) const {
  MV_TRACE_METHOD(ZEPClass);
  // "" would mean "no filter" to the caller: never build a condition from a
  // wrong index or a short value list.
  if (!CheckKeyValues(Index, prmFields)) return std::string();
  return vConditionFromKey(GetKey(Index), prmFields);
}

// The condition uses this class's attribute names, those of the foreign-key fields, with the given
// values.
std::string ZEPClass::ConditionFromForeignKey(unsigned Index, const mvvector<ZEPData>& prmFields) const {
  MV_TRACE_METHOD(ZEPClass);
  if (Index >= GetNbForeignKey()) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid));
    return std::string();
  }
  const ZEPForeignKey& key = GetForeignKey(Index);
  if (prmFields.size() != key.GetNbAttribute()) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount));
    return std::string();
  }
  return vConditionFromKey(key, prmFields);
}

// For a key (Name, Id), the values "O'Brien" as a string and a null give "Name = 'O''Brien' AND Id
// is Null". Values of any other type go in bare if ZEPIsPlainNumber accepts their text, and quoted
// otherwise.
std::string ZEPClass::vConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields) const {
  MV_TRACE_METHOD(ZEPClass);
  // Overrides are reached through the checked wrappers; a direct call with
  // a short list is refused here too.
  if (prmFields.size() != prmKey.GetNbAttribute()) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount));
    return std::string();
  }
  std::string condition;
  condition.reserve(128);
  for (unsigned i = 0; i < prmKey.GetNbAttribute(); ++i) {
    const ZEPAttribute* attrP = prmKey.GetAttributeP(i);
    if (i != 0) condition += " AND ";
    condition += attrP != nullptr ? attrP->GetName() : std::string();
    const ZEPData& value = prmFields[i];
    switch (static_cast<ZEP::DataType>(value.GetType())) {
      case ZEP::String:
        condition += " = ";
        AppendQuoted(condition, value.AsCharP(""));
        break;
      case ZEP::Null:
        condition += " is Null";
        break;
      default: {
        const char* text = value.AsCharP("");
        condition += " = ";
        if (ZEPIsPlainNumber(text))
          condition += text;
        else
          AppendQuoted(condition, text);
        break;
      }
    }
  }
  return condition;
}

// ===========================================================================
// ZEPClass: extended attributes

ZEPAttributeExt ZEPClass::GetAttributeExt(const std::string& prmName) const {
  // Walks the dotted name step by step. For "FK1.Street", the whole text is tried as an attribute
  // first. Then FK1 is found as a foreign key, the walk moves to its foreign class and finds
  // Street there. The result carries the path [FK1] and Street.
  MV_TRACE_METHOD(ZEPClass);
  std::string rest = prmName;
  const ZEPClass* currentP = this;
  mvvector<const ZEPKey*> path(10);
  for (;;) {
    // The whole remaining text is tried as a name first: attribute names
    // may contain '.'.
    if (const ZEPAttribute* attrP = currentP->GetAttributeP(rest)) return ZEPAttributeExt(path, *attrP);
    // Only the first dot splits: without an attribute named "a.b.c", the text divides into "a" and
    // "b.c".
    const std::string::size_type dot = rest.find('.');
    if (dot == std::string::npos) return ZEPAttributeExt();
    const std::string prefix = rest.substr(0, dot);
    // Foreign keys are looked up before plain keys, so a name used for both is followed as a
    // foreign key.
    if (const ZEPForeignKey* fkP = currentP->GetForeignKeyP(prefix)) {
      path.push_back(fkP);
      currentP = &fkP->GetForeignClass();
    } else if (const ZEPKey* keyP = currentP->GetKeyP(prefix)) {
      // A plain key step stays in the same class, so "PK.Name" means this class's Name with PK on
      // the path.
      path.push_back(keyP);
    } else {
      return ZEPAttributeExt();
    }
    rest = rest.substr(dot + 1);
  }
}

// ===========================================================================
// ZEPClass: dumps

void ZEPClass::Dump(std::ostream& prmStream, bool prmAttributes) const {
  // Writes a header line, then the attributes if asked, then the unique and foreign keys numbered
  // in 4 columns. Each attribute is printed through the non-virtual ZEPAttribute::Dump.
  MV_TRACE_METHOD(ZEPClass);
  prmStream << name;
  if (vIsValid())
    prmStream << " has " << GetNbAttribute() << " attributes(s)" << std::endl;
  else
    prmStream << " - Invalid class" << std::endl;
  if (prmAttributes) {
    for (const ZEPAttribute* attrP : attributeV) attrP->Dump(prmStream);
  }
  if (GetNbKey() != 0) {
    prmStream << "-Unique index:" << std::endl;
    for (unsigned i = 0; i < GetNbKey(); ++i)
      prmStream << std::setw(4) << i << ' ' << GetKey(i) << std::endl;
  }
  if (GetNbForeignKey() != 0) {
    prmStream << "-Foreign key:" << std::endl;
    for (unsigned i = 0; i < GetNbForeignKey(); ++i)
      prmStream << std::setw(4) << i << ' ' << GetForeignKey(i) << std::endl;
  }
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPClass* prmClass) {
  // A null pointer prints "Null class". Otherwise the non-virtual Dump runs with attributes
  // included; the reference overload below calls vDump instead, which the base leaves empty.
  if (prmClass == nullptr)
    prmStream << "Null class" << std::endl;
  else
    prmClass->Dump(prmStream, true);
  return prmStream;
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPClass& prmClass) {
  prmClass.vDump(prmStream, true);
  return prmStream;
}
