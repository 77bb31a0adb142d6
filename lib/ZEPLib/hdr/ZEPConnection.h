// ZEPConnection: an adapter's open session with one backend.
//
// BASE FORM: the constructor, the name, the adapter, the count, the
// user-exit list and the capability queries that classes ask. Opening and
// closing by name, the class cache, transactions and services come with the
// connections work.
#ifndef ZEPLIB_ZEPCONNECTION_H
#define ZEPLIB_ZEPCONNECTION_H

#include <string>

#include "MVSmartPtr.h"
#include "ZEPUserExit.h"
#include "mvcore/MVCounter.h"

class ZEPAdapter;

class ZEPConnection {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 public:
  virtual ~ZEPConnection();
  ZEPConnection(const ZEPConnection&) = delete;
  ZEPConnection& operator=(const ZEPConnection&) = delete;

  // The adapter's answers by default.
  virtual bool vIsReadable() const;
  virtual bool vIsWritable() const;

  const std::string& GetName() const { return name; }
  ZEPAdapter& GetAdapter() const { return *adapterSP; }
  ZEPConnectionUEList& UE() const { return _DEF_UELISTNAME; }

 protected:
  // Takes a counted reference to the adapter; count 0.
  ZEPConnection(ZEPAdapter& prmAdapter, const std::string& prmName);

 private:
  std::string name;
  MVSmartPtr<ZEPAdapter> adapterSP;
  mutable ZEPConnectionUEList _DEF_UELISTNAME;
};

#endif  // ZEPLIB_ZEPCONNECTION_H
