// The server side of local activation: the channel to the client that
// started this process, the greeting and the activation requests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The descriptor named by ZEPCOM_CHANNEL ("fd:N"), or -1.
int ChannelDescriptor() {
  const char* value = std::getenv(com::kChannelVariable);
  if (!value || std::strncmp(value, "fd:", 3) != 0) return -1;
  char* end = nullptr;
  const long fd = std::strtol(value + 3, &end, 10);
  if (end == value + 3 || *end != '\0' || fd < 0 || fd > 65535) return -1;
  if (::fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
  return static_cast<int>(fd);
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

bool HasActivationChannel() { return ChannelDescriptor() >= 0; }

bool RequireActivationChannel(const char* program) {
  if (HasActivationChannel()) return true;
  std::fprintf(stderr,
               "%s: started with -Embedding but without a client's channel (%s is not set to an open fd:N); "
               "a COM client starts this program itself\n",
               program ? program : "server", kChannelVariable);
  return false;
}

}  // namespace com

HRESULT CoResumeClassObjects() {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  s.resumed = true;
  if (s.opened) return S_OK;
  s.opened = true;
  const int fd = ChannelDescriptor();
  if (fd < 0) return S_OK;  // not started by a client: nobody to greet
  // Programs this one starts must not inherit the client's channel.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const bool singleThreaded = com::CurrentApartment() == com::Apartment::SingleThreaded;
  s.channel = com::rpc::Channel::Start(fd, com::rpc::Channel::Role::kServer, 0, singleThreaded);
  s.channel->SetActivationHandler(Activate);
  // The client is gone.  If it never got a class object, nothing can reach
  // this process any more: end its message loop.  Otherwise releasing the
  // client's objects leads the server to its own shutdown.
  s.channel->SetClosedHandler([](bool activated) {
    if (!activated) com::PostQuitMessage(0);
  });
  return s.channel->SendHello(singleThreaded);
}

HRESULT CoSuspendClassObjects() {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  s.resumed = false;
  return S_OK;
}
