// Y4Connection: connect properties, classes and managers of a connection.
#include "Y4Connection.h"

#include "Y4Adapter.h"
#include "Y4Class.h"
#include "Y4Manager.h"

Y4Connection::Y4Connection(ZEPAdapter& prmAdapter, const std::string& prmName,
                           const ZEPCollection<ZEPProperty>& prmProperties)
    : ZEPConnection(prmAdapter, prmName, prmProperties) {}

// The classes go first: they refer to their managers.
Y4Connection::~Y4Connection() {
  ClearClasses();
  managers_.clear();
}

long Y4Connection::GetTimeout() const {
  const ZEPProperty* timeout = GetConnectionProperties().GetP(Y4Adapter::Y4TimeoutKey);
  return timeout ? timeout->Value().AsInteger(-1) : -1;
}

std::string Y4Connection::GetComponentName() const {
  const ZEPProperty* host = GetConnectionProperties().GetP(Y4Adapter::Y4HostKey);
  return host ? host->Value().AsString() : std::string();
}

void Y4Connection::AddClass(Y4Class& prmClass) {
  prmClass.Rename(prmClass.GetFormalName());
  ZEPConnection::AddClass(prmClass);
}

void Y4Connection::AddManager(std::unique_ptr<Y4Manager> prmManager) { managers_.push_back(std::move(prmManager)); }

ZEPStatus Y4Connection::vClose() {
  ClearClasses();
  managers_.clear();
  return ZEPStatus();
}
