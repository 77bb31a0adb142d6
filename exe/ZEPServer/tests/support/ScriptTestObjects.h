// ScriptTestObjects: the process object and the COM wrapper factory that the
// script cache's tests and benchmarks give a ZEPServerCache.
//
// The factory wraps connections, classes and objects in small dispatch
// objects with a read-only "Kind" ("Connection", "Class", "Object") and
// "Name" (the connection's or class's name); an object wrapper leads back to
// its library object. Tests may make any kind fail (null) and count what
// was made.
//
//   scripttest::Process process;
//   scripttest::Factory factory;
//   ZEPServerCache cache(process, cfg);
//   cache.SetCOMFactory(&factory);
//
// Header only: include it from the test file.
#ifndef ZEPSERVER_TESTS_SUPPORT_SCRIPTTESTOBJECTS_H
#define ZEPSERVER_TESTS_SUPPORT_SCRIPTTESTOBJECTS_H

#include <string>

#include "MVScriptLogMsg.h"
#include "ServerCache.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPObject.h"
#include "comrt/dispobject.h"
#include "comrt/ptr.h"

namespace scripttest {

// The main or slave object: counts aborts.
struct Process : ZEPServerCache::Process {
  void AbortExecution() override { ++aborts; }

  int aborts = 0;
};

// A wrapped library value as scripts see it.
class Wrapper : public com::DispatchObject {
 public:
  Wrapper(std::string prmKind, std::string prmName, ZEPObject prmObject = ZEPObject(),
          ZEPConnection* prmConnection = nullptr)
      : DispatchObject("Test" + prmKind), kind(std::move(prmKind)), name(std::move(prmName)),
        object(std::move(prmObject)), connection(prmConnection) {
    AddPropertyGet("Kind", 1, VT_BSTR, [this](com::DispCall& c) {
      c.result = kind;
      return S_OK;
    });
    AddPropertyGet("Name", 2, VT_BSTR, [this](com::DispCall& c) {
      c.result = name;
      return S_OK;
    });
  }

  const std::string kind;
  const std::string name;
  const ZEPObject object;
  ZEPConnection* const connection;
};

class Factory : public ZEPServerCache::COMFactory {
 public:
  com::Ptr<IDispatch> NewAdapter(ZEPAdapter& prmAdapter, IDispatch*) override {
    return Make(false, "Adapter", prmAdapter.GetName());
  }
  com::Ptr<IDispatch> NewConnection(ZEPConnection& prmConnection, IDispatch*) override {
    return Make(failConnection, "Connection", prmConnection.GetName(), ZEPObject(), &prmConnection);
  }
  com::Ptr<IDispatch> NewClass(ZEPClass& prmClass, IDispatch*) override {
    return Make(failClass, "Class", prmClass.GetName());
  }
  com::Ptr<IDispatch> NewObject(const ZEPObject& prmObject, IDispatch*) override {
    return Make(failObject, "Object", prmObject.GetClassP()->GetName(), prmObject);
  }
  bool GetObjectOf(IUnknown* prmObject, ZEPObject& prmOut) override {
    com::Ptr<IDispatch> dispatch;
    if (FAILED(prmObject->QueryInterface(IID_IDispatch, dispatch.GetVoidAddress()))) return false;
    auto* wrapper = dynamic_cast<Wrapper*>(dispatch.Get());
    if (!wrapper || wrapper->kind != "Object") return false;
    prmOut = wrapper->object;
    return true;
  }
  bool GetConnectionOf(IDispatch* prmObject, ZEPConnection*& prmOut) override {
    auto* wrapper = dynamic_cast<Wrapper*>(prmObject);
    if (!wrapper || wrapper->kind != "Connection") return false;
    prmOut = wrapper->connection;
    return true;
  }

  bool failConnection = false;
  bool failClass = false;
  bool failObject = false;
  int made = 0;

 private:
  com::Ptr<IDispatch> Make(bool prmFail, const char* prmKind, const std::string& prmName,
                           const ZEPObject& prmObject = ZEPObject(), ZEPConnection* prmConnection = nullptr) {
    if (prmFail) return nullptr;
    ++made;
    return com::Ptr<IDispatch>(static_cast<IDispatch*>(new Wrapper(prmKind, prmName, prmObject, prmConnection)),
                               false);
  }
};

}  // namespace scripttest

#endif  // ZEPSERVER_TESTS_SUPPORT_SCRIPTTESTOBJECTS_H
