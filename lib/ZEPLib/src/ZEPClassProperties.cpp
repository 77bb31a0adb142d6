// ZEPClass: class properties. The class's own collection comes from the
// adapter (vInternalGetClassProperties); without one, reads answer the
// shared empty collection or the invalid property and changes Error 3011.
#include "ZEPClass.h"
#include "ZEPProperty.h"

const ZEPCollection<ZEPProperty>* ZEPClass::vInternalGetClassProperties() const { return nullptr; }

ZEPCollection<ZEPProperty>* ZEPClass::vInternalGetClassProperties() { return nullptr; }

ZEPStatus ZEPClass::vAddClassProperty(const ZEPProperty& prmProperty) {
  return ZEPCollection<ZEPProperty>::gAdd(vInternalGetClassProperties(), prmProperty);
}

ZEPStatus ZEPClass::vDelClassProperty(const std::string& prmName) {
  return ZEPCollection<ZEPProperty>::gErase(vInternalGetClassProperties(), prmName);
}

ZEPStatus ZEPClass::vSetClassProperties(const ZEPCollection<ZEPProperty>& prmProperties) {
  return ZEPCollection<ZEPProperty>::gSet(vInternalGetClassProperties(), prmProperties);
}

ZEPStatus ZEPClass::vSetClassProperty(const std::string& prmName, const ZEPData& prmValue) {
  return ZEPCollection<ZEPProperty>::gSet(vInternalGetClassProperties(), prmName, prmValue);
}

const ZEPCollection<ZEPProperty>& ZEPClass::vGetClassProperties() const {
  static const ZEPCollection<ZEPProperty> empty;
  const ZEPCollection<ZEPProperty>* propertiesP = vInternalGetClassProperties();
  return propertiesP != nullptr ? *propertiesP : empty;
}

const ZEPProperty& ZEPClass::vGetClassProperty(const std::string& prmName) const {
  return ZEPCollection<ZEPProperty>::gGet(vInternalGetClassProperties(), prmName);
}

ZEPStatus ZEPClass::vEvalClassProperties(ZEPCollection<ZEPProperty>&) const { return ZEPStatus(); }
