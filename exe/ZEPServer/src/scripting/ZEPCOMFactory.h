// CZEPCOMFactory: the script cache's factory of the COM wrapper objects that
// scripts receive for library adapters, connections, classes and objects.
//
// A class wrapper comes from its connection wrapper (which keeps it, so a
// class reached twice through the same connection object is the same
// object); an object wrapper is new at every call. Stateless: one factory
// serves every cache of the process.
#ifndef ZEPSERVER_ZEPCOMFACTORY_H
#define ZEPSERVER_ZEPCOMFACTORY_H

#include "ServerCache.h"

class CZEPCOMFactory : public ZEPServerCache::COMFactory {
 public:
  // The factory every script cache starts with.
  static CZEPCOMFactory& gInstance();

  com::Ptr<IDispatch> NewAdapter(ZEPAdapter& prmAdapter, IDispatch* prmParent) override;
  com::Ptr<IDispatch> NewConnection(ZEPConnection& prmConnection, IDispatch* prmAdapterObject) override;
  com::Ptr<IDispatch> NewClass(ZEPClass& prmClass, IDispatch* prmConnectionObject) override;
  com::Ptr<IDispatch> NewObject(const ZEPObject& prmObject, IDispatch* prmClassObject) override;
  bool GetObjectOf(IUnknown* prmObject, ZEPObject& prmOut) override;
  bool GetConnectionOf(IDispatch* prmObject, ZEPConnection*& prmOut) override;
};

#endif  // ZEPSERVER_ZEPCOMFACTORY_H
