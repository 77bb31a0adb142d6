// ZEPService: a named operation that a backend offers beside its classes
// (a batch job, a function of the business system). Plug-ins derive it and
// make it in their connection's vCreateServiceInstance.
//
// The service keeps its connection alive (a counted reference), its
// declared parameters, its state and its last status. While it is Running
// its connection holds it too, so that closing the connection stops it.
// Services are handled through counted pointers.
#ifndef ZEPLIB_ZEPSERVICE_H
#define ZEPLIB_ZEPSERVICE_H

#include <string>

#include "MVSmartPtr.h"
#include "ZEP.h"
#include "ZEPProperty.h"
#include "ZEPStatus.h"
#include "mvcore/MVCounter.h"

class ZEPConnection;

class ZEPService {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 public:
  virtual ~ZEPService();
  ZEPService(const ZEPService&) = delete;
  ZEPService& operator=(const ZEPService&) = delete;

  // Runs the service with prmParameters (synchronously or not); the plug-in
  // sets Running while it works and Completed or Killed when it ends.
  virtual ZEPStatus vStart(bool prmAsync, ZEPCollection<ZEPParameter>& prmParameters) = 0;
  // Ends a running service.
  virtual ZEPStatus vStop() = 0;

  std::string GetName() const { return name; }
  ZEP::ServiceState GetState() const { return state; }
  MVSmartPtr<ZEPConnection> GetConnection() const { return connectionP; }
  // The status last given to SetStatus; empty before.
  ZEPStatus GetStatus() const { return status; }
  const ZEPCollection<ZEPParameter>& GetDefaultParameters() const { return defaultParameters; }

 protected:
  // Takes a reference on the connection; state NotStarted, empty status.
  ZEPService(const std::string& ServiceName, ZEPConnection* ConnectionP);

  void SetStatus(const ZEPStatus& newStatus) { status = newStatus; }
  // Entering Running registers the service with its connection; any other
  // state unregisters it.
  void SetState(ZEP::ServiceState NewState);

  ZEPCollection<ZEPParameter> defaultParameters;

 private:
  MVSmartPtr<ZEPConnection> connectionP;
  std::string name;
  ZEP::ServiceState state = ZEP::NotStarted;
  ZEPStatus status;
};

#endif  // ZEPLIB_ZEPSERVICE_H
