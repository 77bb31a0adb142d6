// ZEPService: the service base's state and its registration with its connection.
#include "ZEPService.h"

#include "ZEPConnection.h"

ZEPService::ZEPService(const std::string& ServiceName, ZEPConnection* ConnectionP)
    : connectionP(ConnectionP), name(ServiceName) {}

ZEPService::~ZEPService() = default;

void ZEPService::SetState(ZEP::ServiceState NewState) {
  state = NewState;
  if (connectionP == nullptr) return;
  if (NewState == ZEP::Running) {
    connectionP->RegisterService(this);
  } else {
    connectionP->UnregisterService(this);
  }
}
