// The COM wrappers of adapters, connections, their classes and iterators,
// as scripts see them:
//
//   Set cnc = Application.SourceConnection
//   Set cls = cnc.Classes("CUSTOMER")              ' loads the class by name
//   Set obj = cls.GetObject(Array(42))              ' by primary key; Nothing when absent
//   Set it = cls.GetIterator("CITY = 'Oslo'", "NAME")
//   Do While it.Next : LogMsg.RaiseWarning it.Object.NAME : Loop
//
// CZEPCOMAdapter: Name (1), Parent (2), IsReadable (3), IsWritable (4).
// CZEPCOMConnection: Name (1), Adapter (2), Parent (3, the adapter),
//   Classes (4), Properties (5: the connection properties; secure ones show
//   no value).
// CZEPCOMClasses: Count (1, the classes loaded so far), Item(name | index)
//   (default), _NewEnum, Parent (2).
// CZEPCOMClass: Name (1), Connection (2), Parent (3), Attributes (4: Name,
//   Type, Length, IsReadable, IsWritable), NewObject (5),
//   GetObject(keyValues [, keyIndex = 0]) (6), GetIterator([filter [,
//   orderBy]]) (7), _NewEnum (every object).
// CZEPCOMIterator: Next (1: False at the end), Object (2), _NewEnum (the
//   objects not yet read).
//
// Ownership: wrappers hold counted references on their library values, so
// a wrapper a script keeps stays sound after its connection closes. A
// connection wrapper keeps the class wrappers it hands out (the same class
// object each time); a class wrapper points back to its connection wrapper
// without a reference, and the connection wrapper detaches its classes as it
// goes (a detached class makes a connection wrapper of its own when asked).
//
// Threads: single-threaded, like the scripts that use them.
#ifndef ZEPSERVER_ZEPCOMCONNECTION_H
#define ZEPSERVER_ZEPCOMCONNECTION_H

#include <map>
#include <string>

#include "MVSmartPtr.h"
#include "ZEPIterator.h"
#include "ZEPNoCase.h"
#include "comrt/dispobject.h"
#include "comrt/ptr.h"

class ZEPAdapter;
class ZEPClass;
class ZEPConnection;
class CZEPCOMClass;

class CZEPCOMAdapter : public com::DispatchObject {
 public:
  // prmParent: the Application object, or null.
  static com::Ptr<IDispatch> New(ZEPAdapter& prmAdapter, IDispatch* prmParent);
  ZEPAdapter* GetAdapterP() const { return adapter; }

 private:
  CZEPCOMAdapter(ZEPAdapter& prmAdapter, IDispatch* prmParent);
  static const SharedTable& Members();
  MVSmartPtr<ZEPAdapter> adapter;
  com::Ptr<IDispatch> parent;
};

class CZEPCOMConnection : public com::DispatchObject {
 public:
  // prmAdapterObject: the adapter's wrapper; null to make one.
  static com::Ptr<IDispatch> New(ZEPConnection& prmConnection, IDispatch* prmAdapterObject);
  // The connection wrapper behind prmObject, or null.
  static CZEPCOMConnection* FromDispatch(IDispatch* prmObject);

  ZEPConnection* GetConnectionP() const { return connection; }
  // The wrapper of prmClass, kept for the next call.
  com::Ptr<IDispatch> GetClassObject(ZEPClass& prmClass);
  // The class named prmName (loaded on first use) as its wrapper; null
  // when the connection has no such class.
  com::Ptr<IDispatch> GetClassObject(const std::string& prmName);

 protected:
  ~CZEPCOMConnection() override;

 private:
  friend class CZEPCOMClasses;
  CZEPCOMConnection(ZEPConnection& prmConnection, IDispatch* prmAdapterObject);
  static const SharedTable& Members();

  MVSmartPtr<ZEPConnection> connection;
  com::Ptr<IDispatch> adapterObject;
  com::Ptr<IDispatch> classesObject;
  std::map<std::string, com::Ptr<IDispatch>, ZEPNoCase> classObjects;
};

class CZEPCOMClass : public com::DispatchObject {
 public:
  // prmConnectionObject: the connection wrapper, or null to make one when
  // asked; it is not counted (see Ownership above).
  static com::Ptr<IDispatch> New(ZEPClass& prmClass, CZEPCOMConnection* prmConnectionObject);
  ZEPClass* GetClassP() const { return cls; }
  // The member-table number of the class's object wrappers (see
  // CZEPCOMObject::MemberTableId), worked out again when the class gains
  // attributes.
  uint64_t ObjectNamesId() const;

 private:
  friend class CZEPCOMConnection;
  CZEPCOMClass(ZEPClass& prmClass, CZEPCOMConnection* prmConnectionObject);
  static const SharedTable& Members();
  com::Ptr<IDispatch> ConnectionObject();

  MVSmartPtr<ZEPClass> cls;
  CZEPCOMConnection* connectionObject;   // not counted; null once detached
  com::Ptr<IDispatch> ownConnectionObject;  // made when detached
  mutable uint64_t objectNamesId = 0;
  mutable unsigned objectNamesCount = 0;  // attributes when objectNamesId was worked out
};

class CZEPCOMIterator : public com::DispatchObject {
 public:
  static com::Ptr<IDispatch> New(const ZEPIterator& prmIterator, IDispatch* prmClassObject);

 private:
  CZEPCOMIterator(const ZEPIterator& prmIterator, IDispatch* prmClassObject);
  static const SharedTable& Members();

  ZEPIterator iterator;
  com::Ptr<IDispatch> classObject;
  bool positioned = false;
};

#endif  // ZEPSERVER_ZEPCOMCONNECTION_H
