// Classes served by a program started for them (local activation).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comrt/errorinfo.h"
#include "comrt/localserver.h"
#include "comrt/registry_classes.h"
#include "comrt/remote.h"
#include "activation.h"
#include "rpc_channel.h"

extern char** environ;

namespace com::detail {
namespace {

constexpr int kChildChannelFd = 3;

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur.push_back(c);
      inArg = true;
    }
  }
  if (inArg) args.push_back(cur);
  return args;
}

HRESULT StartServerProgram(std::vector<std::string> args, ProgramChannel how, HRESULT failure, REFCLSID clsid,
                           REFIID riid, void** ppv) {
  *ppv = nullptr;
  auto fail = [&](const std::string& what) { return SetError(failure, what, "activation"); };
  if (args.empty()) return fail("The class " + GuidToString(clsid) + " has an empty command line");
  // The server's calls back into this process need pool threads here.
  const rpc::CallThreadsSetting threads = rpc::CallThreads();
  if (!threads.refusal.empty()) return fail(threads.refusal);
  // And its calls wait for the server as long as the setting says.
  const std::string timeout = rpc::CallTimeout().refusal;
  if (!timeout.empty()) return fail(timeout);
  // And the greeting as long as its own setting says.
  const rpc::TimeoutSetting greeting = rpc::ActivationTimeout();
  if (!greeting.refusal.empty()) return fail(greeting.refusal);
  const std::string program = args.front();
  // A remote shell relays the server for as long as the client decides:
  // a Ctrl-C at the terminal, `timeout` or a service's stop signals every
  // process of the client's run, and the client then ends its use of the
  // server over the channel. So the shell starts with SIGINT and SIGTERM
  // ignored (ssh keeps a signal ignored that it was started with), and it
  // ends when the channel closes or is killed. posix_spawn can reset a
  // signal to its default but cannot ignore one: a shell's trap does that
  // and execs the remote shell with its arguments as they are.
  if (how == ProgramChannel::kStdio) args.insert(args.begin(), {"/bin/sh", "-c", "trap '' INT TERM; exec \"$0\" \"$@\""});

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return fail(std::string("Cannot make the channel for ") + program + ": " + std::strerror(errno));
  // dup2 onto the same number would keep close-on-exec: keep the child's end above 2 and off 3.
  if (sv[1] <= kChildChannelFd) {
    const int moved = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    ::close(sv[1]);
    sv[1] = moved;
  }

  // The channel is named in the environment, never on the command line.
  std::vector<std::string> env;
  const size_t nameLen = std::strlen(kChannelVariable);
  for (char** e = environ; e && *e; ++e)
    if (!(std::strncmp(*e, kChannelVariable, nameLen) == 0 && (*e)[nameLen] == '=')) env.emplace_back(*e);
  if (how == ProgramChannel::kFd3) env.push_back(std::string(kChannelVariable) + "=fd:" + std::to_string(kChildChannelFd));
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how == ProgramChannel::kFd3) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], kChildChannelFd);
  } else {
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  }
  // The program starts with SIGINT and SIGTERM blocked and every other
  // signal unblocked, whatever the calling thread blocks. A Ctrl-C at the
  // terminal, or a scheduler's SIGTERM to every process of the client's run,
  // may come while the program is still starting: held, it cannot end the
  // program before the program has decided in main() what the two mean to
  // it (a server leaves them to its client, which ends its use of the
  // server over the channel). A remote shell ignores them besides.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &held);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // The program runs with exactly these arguments: a local server is named
  // by its path; the remote shell is looked up in PATH by the trap's exec.
  const int rc = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return fail("Cannot start " + program + ": " + std::strerror(rc));
  }

  std::shared_ptr<rpc::Channel> channel =
      rpc::Channel::Start(sv[0], rpc::Channel::Role::kClient, pid, false, -1, how == ProgramChannel::kStdio);
  const int64_t timeoutMs = greeting.ms;
  if (!channel->WaitHello(timeoutMs)) {
    const bool ended = !channel->Connected();
    channel->Abort();  // ends and reaps the program
    // Something else than the server spoke first: a remote shell's banner
    // or a start-up file's echo, another program, another build.
    const std::string unexpected = channel->UnexpectedOutput();
    if (!unexpected.empty()) {
      return fail("Unexpected output on the channel from " + program + " before the server greeted its client: \"" +
                  unexpected + "\"; " +
                  (how == ProgramChannel::kStdio
                       ? "the remote shell must write nothing to standard output before " + std::string(kLaunchTool) +
                             " runs (check the remote user's start-up files)"
                       : std::string("the server program must write nothing on its channel before its greeting")));
    }
    if (const uint16_t version = channel->OtherProtocolVersion()) {
      return fail("The server started by " + program + " greeted its client in version " + std::to_string(version) +
                  " of the channel's protocol, where this program speaks version " +
                  std::to_string(rpc::kProtocolVersion) + ": run programs of one build on both ends");
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(timeoutMs) / 1000.0);
    return fail(ended ? program + " ended before the server greeted its client"
                      : "The server started by " + program + " did not greet its client within " + seconds +
                            " s (" + kActivationTimeoutVariable + ")");
  }

  std::unique_ptr<rpc::Writer> w = channel->NewCallWriter();
  w->Guid(clsid);
  w->Guid(riid);
  HRESULT hr = channel->Call(rpc::kActivationObject, GUID_NULL, rpc::kGetClassObject, *w,
                             [&](rpc::Reader& r) { r.Object(riid, ppv); }, 0);
  if (FAILED(hr) || !*ppv) {
    if (*ppv) static_cast<IUnknown*>(*ppv)->Release();
    *ppv = nullptr;
    // Nothing of the program is in use: say goodbye, so that it ends.
    channel->Close();
    if (SUCCEEDED(hr)) hr = CLASS_E_CLASSNOTAVAILABLE;
  }
  return hr;
}

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::vector<std::string> args;
  if (!LocalServerCommand(clsid, &args)) return REGDB_E_CLASSNOTREG;
  return StartServerProgram(std::move(args), ProgramChannel::kFd3, CO_E_SERVER_EXEC_FAILURE, clsid, riid, ppv);
}

}  // namespace com::detail

namespace com {

bool LocalServerCommand(REFCLSID clsid, std::vector<std::string>* args) {
  std::string command;
  if (!detail::ReadServerEntry(clsid, "LocalServer32", &command)) return false;
  *args = detail::SplitCommandLine(command);
  // An empty command stays empty: starting it fails with a message.
  if (!args->empty()) args->push_back("-Embedding");
  return true;
}

}  // namespace com
