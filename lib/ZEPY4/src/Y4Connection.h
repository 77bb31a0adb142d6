// Y4Connection: a connection of the adapter "Y4" to one bus component of
// the backend: its VRX libraries' managers, their classes and services.
//
// What the model of a library needs of its connection lives here: the bus
// component ("Host"), the time-out ("Timeout", -1 when missing), the
// company number that conditions fill in for a "Company" operand, and the
// class map, into which a library's classes enter under their formal names
// ("sales.Customer"). The connection owns its managers, the class map
// holds the classes.
#ifndef ZEPY4_Y4CONNECTION_H
#define ZEPY4_Y4CONNECTION_H

#include <memory>
#include <string>
#include <vector>

#include "ZEPConnection.h"
#include "ZEPData.h"

class Y4Class;
class Y4Manager;

class Y4Connection : public ZEPConnection {
 public:
  Y4Connection(ZEPAdapter& prmAdapter, const std::string& prmName, const ZEPCollection<ZEPProperty>& prmProperties);
  ~Y4Connection() override;

  // The connect property "Timeout"; -1 when it is missing.
  long GetTimeout() const;
  // The bus component: the connect property "Host".
  std::string GetComponentName() const;
  // The company number of the bus component (Null until it is known).
  const ZEPData& GetCompanyNumber() const { return companyNumber_; }
  void SetCompanyNumber(const ZEPData& prmCompany) { companyNumber_ = prmCompany; }

  // Enters the class under its formal name (Y4Class::GetFormalName).
  void AddClass(Y4Class& prmClass);
  // Takes the manager over; it lives as long as the connection.
  void AddManager(std::unique_ptr<Y4Manager> prmManager);

 private:
  ZEPStatus vClose() override;
  ZEPClass* vNewClass(const std::string&) override { return nullptr; }
  bool vIsValid() const override { return true; }

  std::vector<std::unique_ptr<Y4Manager>> managers_;
  ZEPData companyNumber_{0L, ZEP::Null};
};

#endif  // ZEPY4_Y4CONNECTION_H
