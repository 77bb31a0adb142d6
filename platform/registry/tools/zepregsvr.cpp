// zepregsvr: registers or unregisters a plug-in module by calling its exports.
//
//   zepregsvr [-u] <module.so>
//
// Loads the module and calls its C-linkage export DllRegisterServer (with -u:
// DllUnregisterServer), an `int32_t f()` that answers 0 on success; a failure
// is told with the code and, when a change of the registry failed, its reason.
// Exit codes:
// 0 done, 2 wrong arguments, 3 module cannot be loaded, 4 export missing,
// 5 the export reported a failure.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "registry/Module.h"
#include "registry/RegistryKey.h"

namespace {

enum ExitCode { kDone = 0, kUsage = 2, kLoadFailed = 3, kNoExport = 4, kCallFailed = 5 };

using ServerExport = int32_t (*)();

void PrintUsage(FILE* out) {
  std::fputs(
      "usage: zepregsvr [-u] <module.so>\n"
      "       zepregsvr -h | -? | --help\n"
      "Registers a plug-in module by calling its DllRegisterServer export;\n"
      "with -u, unregisters it by calling DllUnregisterServer.\n"
      "Exit codes: 0 done, 2 wrong arguments, 3 module cannot be loaded,\n"
      "4 export missing, 5 the export reported a failure.\n",
      out);
}

// A module named by a file that exists is loaded from that file, even when the
// name has no '/' (the loader would otherwise search the library path only).
std::string ModuleFile(const char* argument) {
  char resolved[PATH_MAX];
  if (::access(argument, F_OK) == 0 && ::realpath(argument, resolved) != nullptr) return resolved;
  return argument;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  const char* argument = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-?") == 0 || std::strcmp(argv[i], "--help") == 0) {
      PrintUsage(stdout);
      return kDone;
    }
    if (std::strcmp(argv[i], "-u") == 0 && argument == nullptr) {
      unregister = true;
    } else if (argv[i][0] != '-' && argument == nullptr) {
      argument = argv[i];
    } else {
      std::fprintf(stderr, "zepregsvr: unexpected argument \"%s\"\n", argv[i]);
      PrintUsage(stderr);
      return kUsage;
    }
  }
  if (argument == nullptr) {
    std::fputs("zepregsvr: no module given\n", stderr);
    PrintUsage(stderr);
    return kUsage;
  }

  const char* exportName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::string file = ModuleFile(argument);
  std::string error;
  void* module = module_loader::LoadModule(file, &error);
  if (module == nullptr) {
    // The loader's reason already names the file.
    std::fprintf(stderr, "zepregsvr: cannot load module: %s\n", error.c_str());
    return kLoadFailed;
  }
  void* address = module_loader::FindExport(module, exportName, &error);
  if (address == nullptr) {
    std::fprintf(stderr, "zepregsvr: %s has no export %s (is it a plug-in module?): %s\n",
                 file.c_str(), exportName, error.c_str());
    return kNoExport;
  }
  auto serverExport = reinterpret_cast<ServerExport>(address);
  int32_t result;
  registry::ClearLastFailedChange();
  try {
    result = serverExport();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zepregsvr: %s in %s failed: %s\n", exportName, file.c_str(), e.what());
    return kCallFailed;
  } catch (...) {
    std::fprintf(stderr, "zepregsvr: %s in %s failed with an exception\n", exportName, file.c_str());
    return kCallFailed;
  }
  if (result != 0) {
    // The code says that it failed; a change of the registry that failed
    // says why (a folder this user may not write, a full disk).
    const registry::Status why = registry::LastFailedChange();
    std::fprintf(stderr, "zepregsvr: %s in %s failed with 0x%08" PRIX32 "%s%s\n", exportName, file.c_str(),
                 static_cast<uint32_t>(result), why.Ok() ? "" : ": ", why.Message().c_str());
    return kCallFailed;
  }
  std::printf("zepregsvr: %s in %s succeeded\n", exportName, file.c_str());
  return kDone;
}
