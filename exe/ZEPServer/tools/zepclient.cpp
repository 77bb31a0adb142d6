// zepclient: runs a profile in a server process from the command line.
//
//   zepclient -Init:"<options>" -Execute:"<options>"
//   zepclient -Version
//
// Activates "ZEPServer.ZEPServerMain", connects a sink to its output, calls
// Init and then Execute with the option texts, and prints every output line
// as "<tab>\t<kind>\t<text>" (kind 0 output, 1 warning, 2 error). With
// -Version it prints the server's version report. Exit codes:
//   0  every call answered S_OK or S_FALSE and the run wrote no error line
//   1  a call failed: the HRESULT in hex and the error description on
//      standard error
//   2  wrong arguments
//   3  the calls succeeded but the run wrote error lines: an object, a step
//      or the profile failed (Execute answers S_OK for a run whose failure
//      the job log holds, so the lines are what tells the client)
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/object.h"
#include "comrt/localserver.h"
#include "comrt/registry_classes.h"
#include "mvcore/MVCommandLine.h"

namespace {

std::mutex gPrintMutex;
// Error lines (kind 2) the server wrote; sinks run on pool threads.
std::atomic<long> gErrorLines{0};

class OutputSink final : public com::Object<IZEPServerMainEvents> {
 public:
  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    const std::string text = prmText != nullptr ? prmText : "";
    if (prmError == 2) gErrorLines.fetch_add(1);
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::printf("%d\t%d\t%s", prmId, prmError, text.c_str());
    if (text.empty() || text.back() != '\n') std::printf("\n");
    std::fflush(stdout);
    return S_OK;
  }
};

// S_OK and S_FALSE pass; anything else is reported with its error info.
bool Succeeded(const char* prmWhat, HRESULT prmResult) {
  if (prmResult == S_OK || prmResult == S_FALSE) return true;
  std::string description;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    com::Bstr text;
    info->GetDescription(text.GetAddress());
    description = text.str();
    info->Release();
  }
  std::lock_guard<std::mutex> guard(gPrintMutex);
  std::fprintf(stderr, "zepclient: %s failed: 0x%08X%s%s\n", prmWhat, static_cast<unsigned>(prmResult),
               description.empty() ? "" : ": ", description.c_str());
  return false;
}

int Run(const MVCommandLine& prmArgs) {
  CLSID clsid;
  if (!Succeeded("Looking up ZEPServer.ZEPServerMain", CLSIDFromProgID("ZEPServer.ZEPServerMain", &clsid))) return 1;
  com::Ptr<IZEPServerMain> server;
  if (!Succeeded("Starting the server",
                 CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain,
                                  server.GetVoidAddress()))) {
    return 1;
  }
  if (prmArgs.ArgPresent("Version")) {
    com::Bstr report;
    if (!Succeeded("GetVersionInfo", server->GetVersionInfo(report.GetAddress()))) return 1;
    std::printf("%s", report.c_str());
    return 0;
  }

  com::Ptr<IConnectionPointContainer> container(server);
  com::Ptr<IConnectionPoint> point;
  uint32_t cookie = 0;
  com::Ptr<OutputSink> sink(new OutputSink, false);
  if (!container ||
      !Succeeded("Connecting to the output", container->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf())) ||
      !Succeeded("Connecting to the output", point->Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie))) {
    return 1;
  }
  const com::Bstr initText(prmArgs.GetArg("Init", ""));
  const com::Bstr executeText(prmArgs.GetArg("Execute", ""));
  bool ok = Succeeded("Init", server->Init(initText.GetBSTR()));
  if (ok) ok = Succeeded("Execute", server->Execute(executeText.GetBSTR()));
  // Every line of the run has reached the sink before Execute answers.
  point->Unadvise(cookie);
  if (!ok) return 1;
  const long errors = gErrorLines.load();
  if (errors != 0) {
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fprintf(stderr, "zepclient: the run wrote %ld error line(s); the job log holds its outcome\n", errors);
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const MVCommandLine args(argc, argv);
  if (!args.ArgPresent("Version") && !args.ArgPresent("Init") && !args.ArgPresent("Execute")) {
    std::fprintf(stderr, "usage: zepclient -Init:\"<options>\" -Execute:\"<options>\"\n       zepclient -Version\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  const int code = Run(args);
  // The server this client started ends before the client does.
  com::WaitForLocalServers(30000);
  CoUninitialize();
  return code;
}
