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
// shell that fails, a shell that writes to standard output before the
// server greets ("Unexpected output on the channel ...", with what came), or
// a server that never greets (ZEPCOM_ACTIVATION_TIMEOUT) answer
// RPC_S_SERVER_UNAVAILABLE with error info that says why.
//
// How a remote server ended reaches the client through the shell: the
// launch tool waits for the server and ends as it did, with its exit code,
// or with 128 + the signal's number (and a line on its standard error) when
// a signal killed it; ssh ends with the remote command's code, or with 255
// when the connection failed.  DescribeRemoteServerEnd reads the shell's
// wait status so.
#pragma once

#include <cstdint>
#include <string>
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

// How a server on another host ended, read from the wait status of the
// remote shell that relayed it (rpc::WaitPeerProcessEnd): either the
// connection to the host was lost (the shell was killed, or ended with 255,
// ssh's failure of its own), or the server ended as its host reports it.
// how is in an operator's words: "its remote shell was killed by signal 9",
// "its remote shell ended with exit 255", "killed by signal 9", "exit 3".
struct RemoteServerEnd {
  bool connectionLost = false;
  std::string how;
};
RemoteServerEnd DescribeRemoteServerEnd(int relayStatus);

}  // namespace com
