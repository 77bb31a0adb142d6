// ZEPProperty, ZEPParameter and their collections.
#include "ZEPProperty.h"

#include <cstdarg>
#include <iomanip>
#include <ostream>

#include "ZEPError.h"
#include "mvcore/MVDebug.h"

namespace {

// The library catalogue's text of a number, formatted.
std::string LibraryText(int prmCode, ...) {
  // The extra arguments reach ZEPLibraryMessage as one va_list; va_start needs prmCode as the last
  // named parameter, and va_end runs before the text is returned.
  va_list args;
  va_start(args, prmCode);
  std::string text = ZEPLibraryMessage(prmCode, args);
  va_end(args);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- ZEPProperty

ZEPProperty::ZEPProperty(const std::string& prmName, const ZEPData& prmValue, int prmType)
    : name(prmName), value(prmValue), type(prmType), choice(10) {}

// Takes a list of allowed texts; Set checks a value against it only when the property is both
// restrictive and has a choice list.
ZEPProperty::ZEPProperty(const std::string& prmName, const ZEPData& prmValue, int prmType,
                         const mvvector<std::string>& prmChoice)
    : name(prmName), value(prmValue), type(prmType), choice(prmChoice) {}

// An unreadable property answers a default ZEPData, while its stored value stays as it is.
ZEPData ZEPProperty::Value() const { return IsReadable() ? value : ZEPData(); }

// The checks run in order: writability, then Null on a required property, then the choice list.
// The first one that fails gives the error and leaves the value unchanged.
ZEPStatus ZEPProperty::Set(const ZEPData& prmValue) {
  if (!IsWritable()) return ZEPError(__FILE__, __LINE__, ZEPMsg::PropertyNotWritable, name.c_str());
  if (IsRequired() && prmValue.IsNull()) return ZEPError(__FILE__, __LINE__, ZEPMsg::NullNotAllowed);
  if (IsRestrictive() && HasChoice()) {
    // The value is compared as text and without case, so "YES" passes a list holding "yes".
    const std::string text = prmValue.AsString();
    bool allowed = false;
    for (const std::string& c : choice) {
      if (ZEPNoCase::IsEqual(text, c)) {
        allowed = true;
        break;
      }
    }
    // A refused choice is no message of its own: the property's "cannot be
    // set" text, without a number.
    if (!allowed) {
      const std::string refusal = LibraryText(ZEPMsg::PropertyNotWritable, name.c_str());
      return ZEPErrorStr(__FILE__, __LINE__, "%s", refusal.c_str());
    }
  }
  // A property that is not mutable keeps its data type, because the new value is converted to the
  // type of the stored one; a mutable property takes the new value's type.
  value = IsMutable() ? prmValue : prmValue.As(value.GetType());
  return ZEPStatus();
}

// One shared static property that Get returns for an unknown name, so Get can always return a
// reference; writing through that reference changes this one shared object.
ZEPProperty& ZEPProperty::gInvalidElement() {
  static ZEPProperty invalid("_INVALID_PROPERTY", ZEPData(), ZEP::ReadWrite);
  return invalid;
}

// ZEPCollection::Set uses this to create a readable and writable property for a name the
// collection does not hold yet.
ZEPProperty ZEPProperty::gNewElement(const std::string& prmName, const ZEPData& prmValue) {
  return ZEPProperty(prmName, prmValue, ZEP::ReadWrite);
}

// --------------------------------------------------------------- ZEPParameter

ZEPParameter::ZEPParameter(const std::string& prmName, const ZEPData& prmValue, ZEP::DataType prmType,
                           long prmDirection)
    : name(prmName), direction(prmDirection), type(prmType), value(prmValue) {}

// A parameter takes any value as given, with no check or conversion to its type, and never fails.
ZEPStatus ZEPParameter::Set(const ZEPData& prmValue) {
  value = prmValue;
  return ZEPStatus();
}

void ZEPParameter::Dump(std::ostream& prmStream) const {
  MV_TRACE_METHOD(ZEPParameter);
  std::string dir;
  // The optional flag is masked out first so that the direction alone picks the label; an optional
  // Output gives "out", which the next step wraps as "[out]".
  switch (direction & ~static_cast<long>(ZEP::OptionalParameter)) {
    case ZEP::Input: dir = "in"; break;
    case ZEP::Output: dir = "out"; break;
    case ZEP::InputOutput: dir = "inout"; break;
    case ZEP::ReturnValue: dir = "ret"; break;
    default: dir = "?"; break;
  }
  if ((direction & ZEP::OptionalParameter) != 0) dir = "[" + dir + "]";

  // The stream's flags are saved and restored so that std::left does not stay set on the caller's
  // stream.
  const std::ios_base::fmtflags flags = prmStream.flags();
  prmStream << std::left << std::setw(8) << dir << std::setw(32) << name << ' ' << std::setw(40)
            << ZEPDatatype(type).GetName() << ' ';
  prmStream.flags(flags);
  // A Null value prints nothing after the type column.
  if (!value.IsNull()) {
    prmStream << " = ";
    value.Dump(prmStream);
  }
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPParameter& prmParameter) {
  MVExecBlock block("operator<< ZEPParameter&");
  prmParameter.Dump(prmStream);
  return prmStream;
}

// The shared fallback that Get returns for an unknown parameter name, as with properties.
ZEPParameter& ZEPParameter::gInvalidElement() {
  static ZEPParameter invalid("__InvalidParameter", ZEPData(), ZEP::Undefined, ZEP::Input);
  return invalid;
}

// A new parameter takes the data type of its first value and works as both input and output.
ZEPParameter ZEPParameter::gNewElement(const std::string& prmName, const ZEPData& prmValue) {
  return ZEPParameter(prmName, prmValue, prmValue.GetType(), ZEP::InputOutput);
}

// -------------------------------------------------------------- ZEPCollection

template <class T>
ZEPCollection<T>::ZEPCollection(const ZEPCollection& prmOther)
    : mvvector<T>(prmOther), propertyIndexPV(prmOther.propertyIndexPV), canChange(prmOther.canChange) {}

template <class T>
ZEPCollection<T>& ZEPCollection<T>::operator=(const ZEPCollection& prmOther) {
  if (this != &prmOther) {
    mvvector<T>::operator=(prmOther);
    propertyIndexPV = prmOther.propertyIndexPV;
    canChange = prmOther.canChange;
  }
  return *this;
}

template <class T>
ZEPCollection<T>::~ZEPCollection() = default;

template <class T>
long ZEPCollection<T>::Find(const std::string& prmName) const {
  // The name index is rebuilt lazily whenever its size differs from the element count; Add and
  // Erase clear it, so the next Find rebuilds it from the current positions.
  if (propertyIndexPV.size() != this->size()) {
    propertyIndexPV.clear();
    for (unsigned i = 0; i < this->size(); ++i) propertyIndexPV[(*this)[i].Name()] = i;
  }
  auto it = propertyIndexPV.find(prmName);
  // -1 marks an unknown name, and GetP turns it into nullptr.
  return it == propertyIndexPV.end() ? -1 : static_cast<long>(it->second);
}

template <class T>
ZEPStatus ZEPCollection<T>::Add(const T& prmElement) {
  // A frozen collection refuses every change before anything is touched.
  if (!canChange) return ZEPError(__FILE__, __LINE__, ZEPMsg::CollectionFrozen);
  // The index is dropped before the vector changes, so no position that push_back or erase makes
  // stale can be read later.
  propertyIndexPV.clear();
  for (const T& e : *this) {
    // Names must be unique without regard to case, so adding "Port" to a collection holding "PORT"
    // fails with PropertyExists.
    if (ZEPNoCase::IsEqual(e.Name(), prmElement.Name())) {
      return ZEPError(__FILE__, __LINE__, ZEPMsg::PropertyExists);
    }
  }
  this->push_back(prmElement);
  return ZEPStatus();
}

template <class T>
ZEPStatus ZEPCollection<T>::Erase(const std::string& prmName) {
  if (!canChange) return ZEPError(__FILE__, __LINE__, ZEPMsg::CollectionFrozen);
  propertyIndexPV.clear();
  for (auto it = this->begin(); it != this->end(); ++it) {
    if (ZEPNoCase::IsEqual(it->Name(), prmName)) {
      // Only the first match is removed; since Add keeps names unique, there is at most one.
      this->erase(it);
      return ZEPStatus();
    }
  }
  return ZEPError(__FILE__, __LINE__, ZEPMsg::PropertyUnknown);
}

template <class T>
T* ZEPCollection<T>::GetP(const std::string& prmName) {
  const long pos = Find(prmName);
  return pos < 0 ? nullptr : &(*this)[static_cast<std::size_t>(pos)];
}

template <class T>
const T* ZEPCollection<T>::GetP(const std::string& prmName) const {
  const long pos = Find(prmName);
  return pos < 0 ? nullptr : &(*this)[static_cast<std::size_t>(pos)];
}

template <class T>
T& ZEPCollection<T>::Get(const std::string& prmName) {
  T* p = GetP(prmName);
  // Get never returns null: an unknown name yields the type's shared invalid element.
  return p != nullptr ? *p : T::gInvalidElement();
}

template <class T>
const T& ZEPCollection<T>::Get(const std::string& prmName) const {
  const T* p = GetP(prmName);
  return p != nullptr ? *p : T::gInvalidElement();
}

template <class T>
ZEPStatus ZEPCollection<T>::Set(const std::string& prmName, const ZEPData& prmValue) {
  T* p = GetP(prmName);
  // An existing element applies its own checks through its Set, while an unknown name is added as
  // a new element, and Add fails if the collection is frozen.
  if (p != nullptr) return p->Set(prmValue);
  return Add(T::gNewElement(prmName, prmValue));
}

template <class T>
ZEPStatus ZEPCollection<T>::Set(const ZEPCollection& prmOther) {
  ZEPStatus result;
  // By position and with copies: prmOther may be this collection.
  const std::size_t count = prmOther.size();
  // The bound is fixed at the start and the size is checked again on each round. The name and
  // value are copied out before Set, because Set may add to this collection and move its elements.
  for (std::size_t i = 0; i < count && i < prmOther.size(); ++i) {
    const std::string elementName = prmOther[i].Name();
    const ZEPData elementValue = prmOther[i].Value();
    const ZEPStatus s = Set(elementName, elementValue);
    // Failures are gathered and the loop goes on, so one refused element does not stop the rest.
    if (!s.IsOk()) result.Add(s);
  }
  return result;
}

template <class T>
ZEPStatus ZEPCollection<T>::gAdd(ZEPCollection* prmCollP, const T& prmElement) {
  // The g-functions accept a null collection: changes answer NotImplemented, GetP answers nullptr
  // and Get answers the invalid element.
  return prmCollP == nullptr ? ZEPError(ZEPMsg::NotImplemented) : prmCollP->Add(prmElement);
}

template <class T>
ZEPStatus ZEPCollection<T>::gErase(ZEPCollection* prmCollP, const std::string& prmName) {
  return prmCollP == nullptr ? ZEPError(ZEPMsg::NotImplemented) : prmCollP->Erase(prmName);
}

template <class T>
ZEPStatus ZEPCollection<T>::gSet(ZEPCollection* prmCollP, const std::string& prmName,
                                 const ZEPData& prmValue) {
  return prmCollP == nullptr ? ZEPError(ZEPMsg::NotImplemented) : prmCollP->Set(prmName, prmValue);
}

template <class T>
ZEPStatus ZEPCollection<T>::gSet(ZEPCollection* prmCollP, const ZEPCollection& prmOther) {
  return prmCollP == nullptr ? ZEPError(ZEPMsg::NotImplemented) : prmCollP->Set(prmOther);
}

template <class T>
T* ZEPCollection<T>::gGetP(ZEPCollection* prmCollP, const std::string& prmName) {
  return prmCollP == nullptr ? nullptr : prmCollP->GetP(prmName);
}

template <class T>
const T* ZEPCollection<T>::gGetP(const ZEPCollection* prmCollP, const std::string& prmName) {
  return prmCollP == nullptr ? nullptr : prmCollP->GetP(prmName);
}

template <class T>
T& ZEPCollection<T>::gGet(ZEPCollection* prmCollP, const std::string& prmName) {
  return prmCollP == nullptr ? T::gInvalidElement() : prmCollP->Get(prmName);
}

template <class T>
const T& ZEPCollection<T>::gGet(const ZEPCollection* prmCollP, const std::string& prmName) {
  return prmCollP == nullptr ? T::gInvalidElement() : prmCollP->Get(prmName);
}

// These are the two element types for which the member definitions in this file are compiled.
template class ZEPCollection<ZEPProperty>;
template class ZEPCollection<ZEPParameter>;
