// Objects created on another host: the host check, the local-host shortcut
// and the remote shell that starts the server there.
#include "comrt/remote.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comrt/errorinfo.h"
#include "comrt/ptr.h"
#include "activation.h"

namespace com {
namespace {

// Lengths must match first; bytes are compared through tolower on unsigned char, so "LocalHost"
// equals "localhost".
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    // An IPv4-mapped address carries its IPv4 bytes at 12..15, so byte 12 is the first IPv4 octet.
    if (IN6_IS_ADDR_V4MAPPED(&a)) return a.s6_addr[12] == 127;
  }
  return false;
}

// Only address bytes are compared, never ports; differing families never match, so an IPv4 address
// and its IPv6-mapped form are unequal.
bool SameAddress(const sockaddr* a, const sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
  if (a->sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

HRESULT Unavailable(const std::string& what) { return SetError(RPC_S_SERVER_UNAVAILABLE, what, "remote activation"); }

// The class object of clsid from a server started on host by the remote shell.
HRESULT GetRemoteServerClassObject(REFCLSID clsid, const std::string& host, REFIID riid, void** ppv) {
  const char* shell = std::getenv(kRemoteShellVariable);
  // The environment variable replaces the default shell only when it is set and not empty; its
  // text is split into separate arguments.
  std::vector<std::string> args = detail::SplitCommandLine(shell && *shell ? shell : kDefaultRemoteShell);
  if (args.empty()) return Unavailable(std::string(kRemoteShellVariable) + " names no program");
  // "--" ends the shell's options: the host can never be read as one.
  args.insert(args.end(), {"--", host, kLaunchTool, GuidToString(clsid)});
  return detail::StartServerProgram(std::move(args), detail::ProgramChannel::kStdio, RPC_S_SERVER_UNAVAILABLE, clsid,
                                    riid, ppv);
}

}  // namespace

bool IsValidHostName(std::string_view host) {
  // Refused: empty, over 253 characters, or starting with '-'. After that every character must be
  // alphanumeric, '.', '-' or ':', so "db-1.lan" passes and "db_1" fails.
  if (host.empty() || host.size() > 253 || host.front() == '-') return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return false;
  return true;
}

RemoteServerEnd DescribeRemoteServerEnd(int relayStatus) {
  RemoteServerEnd end;
  // A signal that ends the remote shell itself means the connection, not the server, was lost.
  if (WIFSIGNALED(relayStatus)) {
    end.connectionLost = true;
    end.how = "its remote shell was killed by signal " + std::to_string(WTERMSIG(relayStatus));
    return end;
  }
  // A status that is neither an exit nor a signal is handled like exit 255.
  const int code = WIFEXITED(relayStatus) ? WEXITSTATUS(relayStatus) : 255;
  if (code == 255) {
    end.connectionLost = true;
    end.how = "its remote shell ended with exit 255";
  } else if (code > 128 && code <= 128 + 64) {
    end.how = "killed by signal " + std::to_string(code - 128);
  } else {
    end.how = "exit " + std::to_string(code);
  }
  return end;
}

bool IsLocalHost(std::string_view host) {
  if (SameNoCase(host, "localhost")) return true;
  // The zeroed buffer and the size minus one keep the name terminated even if it is cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && SameNoCase(host, name)) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A name that does not resolve is not local, so activation goes to the remote path.
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return false;
  ifaddrs* interfaces = nullptr;
  // If interfaces cannot be listed, only the loopback test applies.
  if (::getifaddrs(&interfaces) != 0) interfaces = nullptr;
  bool local = false;
  for (addrinfo* a = found; a && !local; a = a->ai_next) {
    local = IsLoopback(a->ai_addr);
    for (ifaddrs* i = interfaces; i && !local; i = i->ifa_next)
      local = i->ifa_addr && SameAddress(a->ai_addr, i->ifa_addr);
  }
  if (interfaces) ::freeifaddrs(interfaces);
  ::freeaddrinfo(found);
  return local;
}

}  // namespace com

HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, uint32_t dwClsContext, COSERVERINFO* pServerInfo,
                           ULONG dwCount, MULTI_QI* pResults) {
  if (dwCount == 0 || !pResults) return E_INVALIDARG;
  // Each entry is reset before activation, so entries not reached by an early return read as null
  // with E_NOINTERFACE.
  for (ULONG i = 0; i < dwCount; ++i) {
    if (!pResults[i].pIID) return E_INVALIDARG;
    pResults[i].pItf = nullptr;
    pResults[i].hr = E_NOINTERFACE;
  }
  // Aggregation needs IUnknown as the first requested interface.
  if (punkOuter && *pResults[0].pIID != IID_IUnknown) return E_INVALIDARG;

  com::Ptr<IClassFactory> factory;
  HRESULT hr;
  const std::string host = pServerInfo && pServerInfo->pwszName ? pServerInfo->pwszName : "";
  // The remote path needs both the remote bit and server info; otherwise the whole context goes to
  // CoGetClassObject.
  if ((dwClsContext & CLSCTX_REMOTE_SERVER) && pServerInfo) {
    // The name comes from outside (a configuration): check it before it is used.
    if (!com::IsValidHostName(host))
      return com::SetError(RPC_S_SERVER_UNAVAILABLE,
                           "The host name \"" + host +
                               "\" is not valid: use 1 to 253 letters, digits, '.', '-' or ':', not starting with '-'",
                           "remote activation");
    if (com::IsLocalHost(host)) {
      // The remote bit is swapped for the local-server bit: a context of only CLSCTX_REMOTE_SERVER
      // becomes CLSCTX_LOCAL_SERVER.
      const uint32_t local = (dwClsContext & ~CLSCTX_REMOTE_SERVER) | CLSCTX_LOCAL_SERVER;
      hr = CoGetClassObject(rclsid, local, nullptr, IID_IClassFactory, factory.GetVoidAddress());
    } else {
      hr = com::GetRemoteServerClassObject(rclsid, host, IID_IClassFactory, factory.GetVoidAddress());
    }
  } else {
    hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.GetVoidAddress());
  }
  if (FAILED(hr)) return hr;

  com::Ptr<IUnknown> object;
  // The object is created for the first IID; every later entry is queried from it.
  hr = factory->CreateInstance(punkOuter, *pResults[0].pIID, object.GetVoidAddress());
  if (FAILED(hr)) return hr;
  ULONG found = 0;
  for (ULONG i = 0; i < dwCount; ++i) {
    if (i == 0) {
      pResults[0].pItf = object.Detach();
      pResults[0].hr = S_OK;
    } else {
      // Each entry keeps its own result; one failure does not stop the rest.
      pResults[i].hr = pResults[0].pItf->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
    }
    if (SUCCEEDED(pResults[i].hr)) ++found;
  }
  // Any missing interface gives a success code, CO_S_NOTALLINTERFACES, even when only the first
  // was found.
  return found == dwCount ? S_OK : CO_S_NOTALLINTERFACES;
}
