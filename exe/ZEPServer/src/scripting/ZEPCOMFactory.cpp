// CZEPCOMFactory: the wrapper objects of the script cache.
#include "ZEPCOMFactory.h"

#include "ZEPCOMConnection.h"
#include "ZEPCOMObject.h"
#include "ZEPCOMUtil.h"

// Made on the first call and shared by every later call, since the static is built once per
// process.
CZEPCOMFactory& CZEPCOMFactory::gInstance() {
  static CZEPCOMFactory factory;
  return factory;
}

com::Ptr<IDispatch> CZEPCOMFactory::NewAdapter(ZEPAdapter& prmAdapter, IDispatch* prmParent) {
  return CZEPCOMAdapter::New(prmAdapter, prmParent);
}

com::Ptr<IDispatch> CZEPCOMFactory::NewConnection(ZEPConnection& prmConnection, IDispatch* prmAdapterObject) {
  return CZEPCOMConnection::New(prmConnection, prmAdapterObject);
}

// When prmConnectionObject is a connection wrapper, the class object comes from that connection,
// so a class reached through it is the same object each time. Otherwise a new class wrapper is
// made with no parent.
com::Ptr<IDispatch> CZEPCOMFactory::NewClass(ZEPClass& prmClass, IDispatch* prmConnectionObject) {
  if (CZEPCOMConnection* connection = CZEPCOMConnection::FromDispatch(prmConnectionObject))
    return connection->GetClassObject(prmClass);
  return CZEPCOMClass::New(prmClass, nullptr);
}

com::Ptr<IDispatch> CZEPCOMFactory::NewObject(const ZEPObject& prmObject, IDispatch* prmClassObject) {
  return CZEPCOMObject::New(prmObject, prmClassObject);
}

bool CZEPCOMFactory::GetObjectOf(IUnknown* prmObject, ZEPObject& prmOut) {
  return CZEPCOMUtil::GetZEPObjectFromIUnknown(prmObject, prmOut);
}

bool CZEPCOMFactory::GetConnectionOf(IDispatch* prmObject, ZEPConnection*& prmOut) {
  const CZEPCOMConnection* connection = CZEPCOMConnection::FromDispatch(prmObject);
  // prmOut is left as it was when prmObject is not a connection wrapper.
  if (!connection) return false;
  prmOut = connection->GetConnectionP();
  return true;
}
