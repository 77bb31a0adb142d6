// Y4Connection and Y4Transaction: a connection of the adapter "Y4" to one
// bus component of the backend, with the managers of every VRX library of
// the installation, their classes and their services.
//
// Construction does all the work, once:
//   1. the VRX directory: the environment variable ZEPVRXS; else the
//      default value of HKEY_LOCAL_MACHINE\Software\Zolta\Enterprise VRX
//      Pack, as "<value>/Enterprise VRX Pack/com" or "<value>/com"; else the
//      folder "vrx" beside the plug-in (each miss a Warning with "Path"; no
//      folder at all a Fatal whose "Description" says what each place
//      held, ZEPVRXS by name);
//   2. the libraries: the bundles "<Name>.vrx" that "vrx.lst" in that
//      folder lists, one a line ('#' comments, blank lines), or else every
//      entry ending in ".vrx" (any case), in byte order of names;
//   3. per library a manager: its definition documents, its type library's
//      coclasses (the manager "<Name>Manager" with initialize(BSTR), the
//      classes with isSynchronizable()), the validity check and the
//      registration of its classes under their formal names;
//   4. the company number of the bus component ("Host") from the
//      connector's directory service, kept as the property "Company".
// The connection is valid once the company number is read. Every failure
// goes to the library's error slot.
//
// Two libraries whose managers share a name both load: the name finds the
// later one, and commits and rollbacks reach every manager.
#ifndef ZEPY4_Y4CONNECTION_H
#define ZEPY4_Y4CONNECTION_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZEPConnection.h"
#include "ZEPData.h"
#include "ZEPNoCase.h"

class Y4Class;
class Y4Manager;
class Y4Operation;

class Y4Connection : public ZEPConnection {
 public:
  static const char* const kListFile;  // "vrx.lst"

  // Loads the libraries and reads the company number (see above).
  Y4Connection(ZEPAdapter& prmAdapter, const std::string& prmName, const ZEPCollection<ZEPProperty>& prmProperties);
  ~Y4Connection() override;

  // The connect property "Host" (Y4HostDefaultValue when it has none).
  std::string GetComponentName() const;
  // The connect property "Timeout"; -1 when it is missing or Undefined.
  long GetTimeout() const;
  // The property "Company".
  ZEPData GetCompanyNumber() const;
  unsigned GetBatchSize() const { return 0; }
  // The VRX directory the connection loaded from.
  const std::string& GetDirectory() const { return directory_; }

  // Every manager, in name order; failures joined, every manager asked.
  ZEPStatus Commit(ZEPObjectsStatus& prmObjectsStatus);
  ZEPStatus Rollback();

  // Enters the class under its formal name.
  void AddClass(Y4Class& prmClass);
  // Lets every class go. The caller holds a reference to the connection:
  // the classes may hold all the others.
  void RemoveAllClasses() { ClearClasses(); }
  // The manager of that name (the later of two of the same name).
  Y4Manager* GetManager(const std::string& prmName) const;
  // The service operation of "Manager::operation"; null for any other name.
  Y4Operation* GetService(const std::string& prmName) const;

  ZEPStatus vListService(mvvector<std::string>& prmList) const override;
  // A Y4Service for "Manager::operation"; any other name records 3033.
  MVSmartPtr<ZEPService> vCreateServiceInstance(const std::string& prmName) override;
  ZEPStatus vGetServiceInfo(const std::string& prmName, bool& prmAsync,
                            ZEPCollection<ZEPParameter>& prmParameters) const override;

 private:
  // Closes the managers' objects: a "close" that fails is the close's
  // status, not a note left for whoever looks later.
  ZEPStatus vClose() override;
  ZEPClass* vNewClass(const std::string&) override { return nullptr; }
  Transaction* vNewTransaction(ZEPTransaction* prmTransP) override;
  bool vIsValid() const override { return isValid_; }

  // The VRX directory, or "" after the Fatal that none was found.
  std::string FindDirectory();
  void InitManagers();
  // The library paths of the directory, in loading order.
  bool ListLibraries(std::vector<std::string>& prmLibraries);
  void NewManager(const std::string& prmLibrary);
  void Init();
  // The managers in name order (load order among equal names).
  std::vector<Y4Manager*> ManagersByName() const;

  std::string directory_;
  // Owned, in load order.
  std::vector<std::unique_ptr<Y4Manager>> owned_;
  std::map<std::string, Y4Manager*, ZEPNoCase> managers_;
  bool isValid_ = false;
};

// A started transaction of a Y4 connection: commits and rolls back through
// the connection's managers.
class Y4Transaction : public ZEPConnection::Transaction {
 public:
  Y4Transaction(Y4Connection& prmConnection, ZEPTransaction* prmTransP)
      : Transaction(prmTransP), connection_(prmConnection) {}

  ZEPStatus vCommit(ZEPObjectsStatus& prmObjErr) override { return connection_.Commit(prmObjErr); }
  ZEPStatus vRollback() override { return connection_.Rollback(); }

 private:
  Y4Connection& connection_;
};

#endif  // ZEPY4_Y4CONNECTION_H
