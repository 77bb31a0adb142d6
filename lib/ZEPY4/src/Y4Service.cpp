// Y4Service: a service operation run synchronously.
#include "Y4Service.h"

#include "Y4Adapter.h"
#include "Y4ComUtil.h"
#include "Y4Operation.h"
#include "Y4Trace.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMonitoring.h"

// Sets the service Completed on every way out of a run.
class Y4ServiceState {
 public:
  explicit Y4ServiceState(Y4Service& prmService) : service_(prmService) {}
  // Runs on every exit, including a caught exception, so the service never stays Running.
  ~Y4ServiceState() { service_.SetState(ZEP::Completed); }
  Y4ServiceState(const Y4ServiceState&) = delete;
  Y4ServiceState& operator=(const Y4ServiceState&) = delete;

 private:
  Y4Service& service_;
};

Y4Service::Y4Service(const std::string& prmName, ZEPConnection* prmConnection, Y4Operation& prmOperation)
    : ZEPService(prmName, prmConnection), op_(prmOperation) {}

Y4Service::~Y4Service() = default;

ZEPStatus Y4Service::vStart(bool prmAsync, ZEPCollection<ZEPParameter>& prmParameters) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_RUN_SERVICEMonitor);
  // The refusal comes before any state change, so the state stays as it was.
  if (prmAsync) return ZEPError(__FILE__, __LINE__, Y4Msg::ServiceAsync);
  SetState(ZEP::Running);
  // The guard is built after Running is set, so each path past this line ends Completed after the
  // returned status is made.
  Y4ServiceState guard(*this);
  try {
    // The returned object is dropped; the parameters written by Call are the result.
    op_.Call(prmParameters);
    return ZEPStatus();
  } catch (const com::ComError& e) {
    // The COM error is first mapped to a status, then given to the manager's GetStatus.
    return op_.GetStatus(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
  } catch (const ZEPStatus& s) {
    return s;
  }
}

ZEPStatus Y4Service::vStop() { return ZEPError(__FILE__, __LINE__, Y4Msg::ServiceStop); }
