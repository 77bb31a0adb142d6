// ZEPObject and ZEPInternalObject: the handle's reference protocol.
//
// MINIMAL FORM (see ZEPObject.h): the last handle frees the object directly;
// the objects work routes both ends through the class's live-object cache.
#include "ZEPObject.h"

#include <ostream>

#include "ZEPClass.h"

ZEPObject::ZEPObject(ZEPInternalObject* prmObjectP) : objectP(prmObjectP) { AddRef(); }

ZEPObject::ZEPObject(const ZEPObject& prmOther) : objectP(prmOther.objectP) { AddRef(); }

ZEPObject& ZEPObject::operator=(const ZEPObject& prmOther) {
  if (objectP != prmOther.objectP) {
    DeleteRef();
    objectP = prmOther.objectP;
    AddRef();
  }
  return *this;
}

ZEPObject::~ZEPObject() { DeleteRef(); }

void ZEPObject::AddRef() {
  if (objectP != nullptr) objectP->AddRef();
}

void ZEPObject::DeleteRef() {
  if (objectP == nullptr) return;
  ZEPInternalObject* obj = objectP;
  objectP = nullptr;
  if (obj->DeleteRef() == 0) delete obj;
}

bool ZEPObject::IsValid() const { return objectP != nullptr && objectP->vIsValid(); }

ZEPClass* ZEPObject::GetClassP() const { return objectP == nullptr ? nullptr : objectP->classP; }

std::string ZEPObject::GetUniqueKey(unsigned prmKeyPos, const std::string& prmSep) const {
  return objectP == nullptr ? std::string() : objectP->GetUniqueKey(prmKeyPos, prmSep);
}

void ZEPObject::Dump(std::ostream& prmStream, bool, int) const {
  if (!IsValid()) prmStream << "Invalid object" << std::endl;
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPObject& prmObject) {
  prmObject.Dump(prmStream, false, 0);
  return prmStream;
}

// Keys come with the class descriptions.
std::string ZEPInternalObject::GetUniqueKey(unsigned, const std::string&) const { return std::string(); }
