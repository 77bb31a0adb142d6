// The server side of local activation: the channel to the client that
// started this process, the greeting and the activation requests.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "comrt/apartment.h"
#include "comrt/classtable.h"
#include "comrt/errorinfo.h"
#include "comrt/localserver.h"
#include "internal.h"
#include "rpc_channel.h"

namespace {

struct ServerState {
  std::mutex mutex;
  bool resumed = false;
  bool opened = false;  // the channel was taken (whether or not it worked)
  std::shared_ptr<com::rpc::Channel> channel;
};

ServerState& State() {
  static ServerState* s = new ServerState;
  return *s;
}

// The handler of SetClientGoneHandler; the lock is held while it runs, so
// that clearing it waits for a call in progress.
struct GoneState {
  std::mutex mutex;
  std::function<void()> handler;
  bool gone = false;
};

GoneState& Gone() {
  static GoneState* g = new GoneState;
  return *g;
}

void ClientGone() {
  GoneState& g = Gone();
  std::lock_guard lock(g.mutex);
  g.gone = true;
  if (g.handler) g.handler();
}

// The channel named by ZEPCOM_CHANNEL: "fd:N" (a socket from a local
// client) or "stdio" (standard input and output, relayed by a remote shell).
// Taken once; in stdio mode fds 0 and 1 are moved aside at once, standard
// input then reads /dev/null and standard output goes to standard error, so
// nothing the program prints can reach the channel.
struct ChannelFds {
  int read = -1, write = -1;
};

ChannelFds TakeChannel() {
  static std::once_flag once;
  static ChannelFds fds;
  std::call_once(once, [] {
    const char* value = std::getenv(com::kChannelVariable);
    if (!value) return;
    if (std::strcmp(value, "stdio") == 0) {
      const int in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
      const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
      if (in < 0 || out < 0) return;
      const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::close(devnull);
      }
      ::dup2(2, 1);
      // A write to a pipe whose reader died must fail, not end the process.
      ::signal(SIGPIPE, SIG_IGN);
      fds = {in, out};
      return;
    }
    if (std::strncmp(value, "fd:", 3) != 0) return;
    char* end = nullptr;
    const long fd = std::strtol(value + 3, &end, 10);
    if (end == value + 3 || *end != '\0' || fd < 0 || fd > 65535) return;
    if (::fcntl(static_cast<int>(fd), F_GETFD) < 0) return;
    // Programs this one starts must not inherit the client's channel.
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    fds = {static_cast<int>(fd), static_cast<int>(fd)};
  });
  return fds;
}

HRESULT Activate(REFCLSID clsid, REFIID iid, void** ppv) {
  {
    ServerState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.resumed) return CO_E_SERVER_STOPPING;
  }
  return com::internal::GetRegisteredClassObject(clsid, CLSCTX_LOCAL_SERVER, iid, ppv);
}

}  // namespace

namespace com {

bool HasActivationChannel() { return TakeChannel().read >= 0; }

bool RequireActivationChannel(const char* program) {
  if (HasActivationChannel()) return true;
  std::fprintf(stderr,
               "%s: started with -Embedding but without a client's channel (%s is not fd:N of an open "
               "descriptor, nor stdio); "
               "a COM client starts this program itself\n",
               program ? program : "server", kChannelVariable);
  return false;
}

void SetClientGoneHandler(std::function<void()> handler) {
  GoneState& g = Gone();
  std::lock_guard lock(g.mutex);
  g.handler = std::move(handler);
  if (g.gone && g.handler) g.handler();
}

}  // namespace com

HRESULT CoResumeClassObjects() {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  s.resumed = true;
  if (s.opened) return S_OK;
  s.opened = true;
  const ChannelFds fds = TakeChannel();
  if (fds.read < 0) return S_OK;  // not started by a client: nobody to greet
  std::string refusal = com::rpc::CallThreads().refusal;
  if (refusal.empty()) refusal = com::rpc::CallTimeout().refusal;
  if (!refusal.empty()) {
    // Its environment may differ from its client's (another host).  The
    // client learns at once that no greeting comes, and with nothing left
    // to reach this process its message loop ends.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, refusal.c_str());
    if (fds.write != fds.read) ::close(fds.write);
    ::close(fds.read);
    com::PostQuitMessage(1);
    return com::SetError(CO_E_SERVER_EXEC_FAILURE, refusal, "activation");
  }
  const bool singleThreaded = com::CurrentApartment() == com::Apartment::SingleThreaded;
  s.channel = com::rpc::Channel::Start(fds.read, com::rpc::Channel::Role::kServer, 0, singleThreaded, fds.write);
  s.channel->SetActivationHandler(Activate);
  // The client is gone.  If it never got an object (at most a class
  // object), nothing can reach this process any more: end its message loop.
  // Otherwise releasing the client's objects leads the server to its own
  // shutdown.
  s.channel->SetLostHandler(ClientGone);
  s.channel->SetClosedHandler([](bool served) {
    if (!served) com::PostQuitMessage(0);
  });
  return s.channel->SendHello(singleThreaded);
}

HRESULT CoSuspendClassObjects() {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  s.resumed = false;
  return S_OK;
}
