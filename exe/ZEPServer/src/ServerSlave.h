// ZEPServerSlave: the one COM object of a slave process, which runs the
// steps of a profile for its main process.
//
// Its construction withdraws the main class of its process (a process
// serves one object) and holds a module lock; its destruction lets the
// process end. The steps themselves (Init, OpenConnection,
// CloseConnection, ExecuteAction) are not served by this build of the
// slave: they answer E_NOTIMPL; SetAbort answers S_OK.
#ifndef ZEPSERVER_SERVERSLAVE_H
#define ZEPSERVER_SERVERSLAVE_H

#include <atomic>

#include "ZEPServerInterfaces.h"
#include "comrt/errorinfo.h"

class ZEPServerSlave final : public IZEPServerSlave, public ISupportErrorInfo {
 public:
  // Made with one reference.
  ZEPServerSlave();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Init(int32_t Id, IZEPServerSlaveCallback* CallBack, int32_t Size, unsigned char* ConfigBuffer, BSTR Language,
               int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) override;
  HRESULT OpenConnection(int32_t CompInstId) override;
  HRESULT CloseConnection(int32_t CompInstId) override;
  HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId) override;
  HRESULT SetAbort() override;

  // S_OK for IZEPServerSlave only.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  ~ZEPServerSlave();

  std::atomic<ULONG> refCount{1};
  std::atomic<bool> abort{false};
};

#endif  // ZEPSERVER_SERVERSLAVE_H
