// OleDBAdapter: the adapter, its connect properties and the plug-in exports.
#include "mvcore/MVDebug.h"
#include "OleDBAdapter.h"

#include "OleDBConnection.h"
#include "OleDBMessages.h"
#include "ZEPError.h"
#include "ZEPMessage.h"
#include "ZEPNoCase.h"
#include "ado/ado.h"
#include "mvcore/MVCommandLine.h"
#include "registry/Module.h"

int OleDBAdapter::nbMsg = 0;

namespace {
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);  // E_FAIL
const char* const kNames[] = {"Provider", "User", "Password", "DataSource", "Server", "Database"};
}  // namespace

OleDBAdapter::OleDBAdapter(const void* prmHandle) : ZEPAdapter(ZEPOleDBAdapterName) {
  MV_TRACE_METHOD(OleDBAdapter);
  const int flags[] = {ZEP::ReadWrite | ZEP::Required | ZEP::Dynamic | ZEP::Restrictive,
                       ZEP::ReadWrite | ZEP::Required,
                       ZEP::ReadWrite | ZEP::Secure,
                       ZEP::Optional,
                       ZEP::Optional,
                       ZEP::Required};
  for (int i = 0; i < 6; ++i) {
    ZEPProperty p(kNames[i], ZEPData(i == 3 ? "2:" : ""), flags[i]);
    if (i == 0) {
      mvvector<std::string> choices;
      choices.push_back("SQLServer");
      choices.push_back("Oracle");
      p.SetChoice(choices);
    }
    vAddConnectProperty(p);
  }
  // A run being stopped cancels a statement that waits for a database lock, and keeps its
  // step from waiting again until the step ends (see ZEPAdapter::gCancelRunningCalls and
  // gCancelCallsUntilWithdrawn).
  ZEPAdapter::gAddCallCanceller(&ado::CancelAllConnections, &ado::CancelAllConnectionsUntilWithdrawn,
                                &ado::WithdrawCancel);
  if (nbMsg++ == 0) {
    // Without the library's catalogue there is no language to follow: ENU.
    const char* language = ZEPAdapter::gMessageFileP ? ZEPAdapter::gMessageFileP->GetLanguage() : "ENU";
    InitMessageFile(prmHandle, language);
  }
}

OleDBAdapter::~OleDBAdapter() {
  if (--nbMsg == 0) CloseMessageFile();
}

void OleDBAdapter::InitMessageFile(const void*, const char* prmLanguage) {
  MV_TRACE_STATIC(OleDBAdapter);
  OleDBMessages::Open(prmLanguage);
}
void OleDBAdapter::CloseMessageFile() {
  MV_TRACE_STATIC(OleDBAdapter);
  OleDBMessages::Close();
}
ZEPMessage* OleDBAdapter::GetMessageFile() { return OleDBMessages::Get(); }

ZEPStatus OleDBAdapter::vEvalConnectProperties(ZEPCollection<ZEPProperty>& prmPropList) const {
  MV_TRACE_METHOD(OleDBAdapter);
  const std::string provider = prmPropList.Get("Provider").Value().AsString(std::string(), 0);
  ZEPProperty* dataSource = prmPropList.GetP("Datasource");
  ZEPProperty* server = prmPropList.GetP("Server");
  ZEPProperty* database = prmPropList.GetP("Database");
  if (!dataSource || !server || !database) return ZEPError(__FILE__, __LINE__, ZEPMsg::ConnectPropertyMissing);
  bool oracle;
  if (ZEPNoCase::IsEqual(provider, "Oracle"))
    oracle = true;
  else if (ZEPNoCase::IsEqual(provider, "SQLServer"))
    oracle = false;
  else
    return ZEPErrorStr(__FILE__, __LINE__, "%s", OleDBMessages::Text(OleDBMsgProvider).c_str());
  auto set = [](ZEPProperty* p, bool on) {
    p->SetType(on ? (p->GetType() | ZEP::ReadWrite) : (p->GetType() & ~ZEP::ReadWrite));
  };
  set(dataSource, oracle);
  set(server, !oracle);
  set(database, !oracle);
  return ZEPStatus();
}

ZEPConnection* OleDBAdapter::vNewConnection(const std::string& prmConnName,
                                            const ZEPCollection<ZEPProperty>& prmConnParam) {
  MV_TRACE_METHOD(OleDBAdapter);
  return new OleDBConnection(*this, prmConnName, prmConnParam);
}

ZEPConnection* OleDBAdapter::vNewConnection(const std::string& prmConnName, const char* prmConnParam) {
  MV_TRACE_METHOD(OleDBAdapter);
  MVCommandLine line(prmConnParam ? prmConnParam : "", '/', ':');
  ZEPCollection<ZEPProperty> properties;
  for (const char* name : kNames) properties.Add(ZEPProperty(name, ZEPData(line.GetArg(name, "")), ZEP::ReadWrite));
  return vNewConnection(prmConnName, properties);
}

extern "C" ZEPAdapter* DllNewAdapter() { return new OleDBAdapter(reinterpret_cast<const void*>(&DllNewAdapter)); }

extern "C" int32_t DllRegisterServer() {
  std::string error;
  const std::string self = module_loader::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer), &error);
  if (self.empty()) return kFail;
  return ZEPAdapter::gRegister(ZEPOleDBAdapterName, self.c_str()) ? 0 : kFail;
}

extern "C" int32_t DllUnregisterServer() { return ZEPAdapter::gUnRegister(ZEPOleDBAdapterName) ? 0 : kFail; }
