// comrt/remote.h: creating objects on another host (remote activation).
//
// CoCreateInstanceEx with CLSCTX_REMOTE_SERVER and a host in COSERVERINFO
// starts the class's server there.  A host that is this machine (a loopback
// address, an address of one of its interfaces, "localhost" or its own name)
// is served by local activation.  Any other host is reached through a remote
// shell: ZEPCOM_REMOTE_SHELL (default "ssh -T -o BatchMode=yes") runs, from
// an argument vector, `<shell...> -- <host> zepcom-launch {clsid}`.  The
// launch tool reads that host's registry, sets ZEPCOM_CHANNEL=stdio and
// executes the registered command with "-Embedding"; the shell's standard
// input and output carry the channel.  Nothing listens on a port: the remote
// host's own authentication (ssh keys) decides who may start a server.
//
// The host name is checked before anything runs: letters, digits, '.', '-'
// and ':' only, no leading '-', 1 to 253 characters.  A refused name, a
// shell that fails, or a server that never greets (ZEPCOM_ACTIVATION_TIMEOUT)
// answer RPC_S_SERVER_UNAVAILABLE with error info that says why.
#pragma once

#include <cstdint>
#include <string_view>

#include "comrt/classtable.h"
#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/unknown.h"

inline constexpr HRESULT CO_S_NOTALLINTERFACES = static_cast<HRESULT>(0x00080012u);

struct COSERVERINFO {
  uint32_t dwReserved1;
  LPCOLESTR pwszName;  // the host; null or empty: this machine
  void* pAuthInfo;     // not used: the remote shell authenticates
  uint32_t dwReserved2;
};

struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;  // receives the interface, with a reference
  HRESULT hr;
};

// Creates an object of rclsid, on the host of pServerInfo when it is given
// and dwClsContext holds CLSCTX_REMOTE_SERVER, and asks it for every
// interface in pResults.  S_OK when all were found, CO_S_NOTALLINTERFACES
// when some, E_NOINTERFACE when none.
HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, uint32_t dwClsContext, COSERVERINFO* pServerInfo,
                           ULONG dwCount, MULTI_QI* pResults);

namespace com {

inline constexpr const char* kRemoteShellVariable = "ZEPCOM_REMOTE_SHELL";
inline constexpr const char* kDefaultRemoteShell = "ssh -T -o BatchMode=yes";
inline constexpr const char* kLaunchTool = "zepcom-launch";

// True for a host name that may be handed to the remote shell.
bool IsValidHostName(std::string_view host);
// True when host names this machine.
bool IsLocalHost(std::string_view host);

}  // namespace com
