// Y4Adapter: the adapter "Y4" of the plug-in ZEPY4-2.0-mt, which presents the
// business objects of the ERP backend, reached through its business
// connector, as classes of the object model.
//
// When it is made the adapter checks the installation (Y4CheckDependants):
// the connector module in the system directory, the "java" moniker key, the
// module's version (5.0.3165.0 or later), the connector answering, and the
// item class "ZoltaItem.ZoltaItem". A failed check leaves every failure in
// the library's error slot and the adapter without connect properties;
// it still opens connections from the properties it is given.
//
// Connect properties: "Host" (the bus component, by default the connector's
// "bus.default.backend"; readable, writable, required) and "Timeout"
// (Integer 0; readable, writable). A connect text gives them as switches:
//   /Host:cn=ERP100,ou=buscomponents,o=zolta /Timeout:30
// A switch without a value takes the default.
//
// A stop of a run (the library's call cancellers) cuts the backend's wait
// for a lock through its managers (Y4Manager::gCancelCalls).
//
// The plug-in joins COM on the thread that loads it.
#ifndef ZEPY4_Y4ADAPTER_H
#define ZEPY4_Y4ADAPTER_H

#include <cstdint>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPMonitoring.h"
#include "ZEPProperty.h"

// The adapter's name; every unit that includes this header has its copy.
static const std::string Y4AdapterName = "Y4";

class Y4Adapter : public ZEPAdapter {
 public:
  static const std::string Y4HostKey;           // "Host"
  static const std::string Y4HostDefaultValue;  // the sample's default bus component
  static const std::string Y4TimeoutKey;        // "Timeout"
  static const ZEPData Y4TimeoutDefaultValue;   // Integer 0
  static const std::string Y4CompanyNumberKey;  // "Company", a connection's property

  Y4Adapter();
  // Releases the connector's date converter.
  ~Y4Adapter() override;

  bool vIsWritable() const override { return true; }
  bool vIsReadable() const override { return true; }
  bool vHasBatchSupport() const override { return false; }
  bool vHasViewSupport() const override { return false; }
  bool vCommitOnErrors() const override { return false; }

  const ZEPCollection<ZEPProperty>* vInternalGetConnectProperties() const override { return &vConnectProperties; }
  ZEPCollection<ZEPProperty>* vInternalGetConnectProperties() override { return &vConnectProperties; }
  // Where "Host" offers exactly one empty choice (the adapter's template
  // does), the choice becomes the default bus component, looked up anew.
  // Nothing else changes; always the empty status.
  ZEPStatus vEvalConnectProperties(ZEPCollection<ZEPProperty>& prmPropList) const override;

  // The adapter's connect properties with prmGiven merged in: a known name
  // takes the given value, an unknown one is added.
  ZEPCollection<ZEPProperty> MergeConnectProperties(const ZEPCollection<ZEPProperty>& prmGiven) const;
  // The properties a connect text names ("/Host:h /Timeout:5"); a switch
  // without a value takes the default; a null text names none.
  static ZEPCollection<ZEPProperty> ConnectTextProperties(const char* prmConnParam);

 private:
  ZEPConnection* vNewConnection(const std::string& prmConnName,
                                const ZEPCollection<ZEPProperty>& prmConnParam) override;
  ZEPConnection* vNewConnection(const std::string& prmConnName, const char* prmConnParam) override;

  ZEPCollection<ZEPProperty> vConnectProperties;
};

// The installation check: the empty status when everything the adapter
// needs is there, else every problem found (see Y4Adapter).
ZEPStatus Y4CheckDependants();

// Timing of the adapter's work (monitoring).
extern ZEPMonitoringInfo gY4_OPEN_CONNECTIONMonitor;
extern ZEPMonitoringInfo gY4_FETCH_DATAMonitor;
extern ZEPMonitoringInfo gY4_FIND_OBJECTMonitor;
extern ZEPMonitoringInfo gY4_CREATE_OBJECTMonitor;
extern ZEPMonitoringInfo gY4_DELETE_OBJECTMonitor;
extern ZEPMonitoringInfo gY4_SAVE_OBJECTMonitor;
extern ZEPMonitoringInfo gY4_COMMITMonitor;
extern ZEPMonitoringInfo gY4_ROLLBACKMonitor;
extern ZEPMonitoringInfo gY4_READ_OBJECT_FIELDMonitor;
extern ZEPMonitoringInfo gY4_WRITE_OBJECT_FIELDMonitor;
extern ZEPMonitoringInfo gY4_RUN_SERVICEMonitor;

extern "C" {
ZEPAdapter* DllNewAdapter();
int32_t DllRegisterServer();
int32_t DllUnregisterServer();
}

#endif  // ZEPY4_Y4ADAPTER_H
