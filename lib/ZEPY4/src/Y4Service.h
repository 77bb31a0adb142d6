// Y4Service: one service operation of a manager, offered under the name
// "Manager::operation" and run synchronously in the caller's thread.
//
// A start calls the business object's method with the Input and
// InputOutput parameters and writes its answer back into the Output,
// InputOutput and "ReturnValue" parameters (Null without an answer). The
// call is the whole run: the state is Running during it and Completed
// after it, whether it succeeded or not, and a completed service can be
// started again. Asynchronous starts (3067) and stops (3066) are refused.
//
//   MVSmartPtr<ZEPService> service = connection.CreateServiceInstance("Sales::RecalcOrder");
//   ZEPCollection<ZEPParameter> parameters;  // as GetServiceInfo describes them
//   ZEPStatus status = service->vStart(false, parameters);
//
// The operation belongs to its manager, which outlives the service's use.
#ifndef ZEPY4_Y4SERVICE_H
#define ZEPY4_Y4SERVICE_H

#include <string>

#include "ZEPService.h"

class Y4Operation;

class Y4Service : public ZEPService {
 public:
  Y4Service(const std::string& prmName, ZEPConnection* prmConnection, Y4Operation& prmOperation);
  ~Y4Service() override;

  ZEPStatus vStart(bool prmAsync, ZEPCollection<ZEPParameter>& prmParameters) override;
  // Always Error 3066: a synchronous run has nothing left to stop.
  ZEPStatus vStop() override;

 private:
  friend class Y4ServiceState;
  Y4Operation& op_;
};

#endif  // ZEPY4_Y4SERVICE_H
