// Process and module facts.
#include "mvcore/MVSystem.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

std::string MVGetProcessPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string MVGetModulePath(const void* prmAddressInModule) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (prmAddressInModule == nullptr ||
      dladdr1(prmAddressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return std::string();
  }
  // The program itself has an empty name in the list of loaded modules.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return MVGetProcessPath();
  char resolved[PATH_MAX];
  if (realpath(map->l_name, resolved) != nullptr) return resolved;
  return std::string(map->l_name);
}

std::uint64_t MVGetTickCount() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int MVGetLastError() { return errno; }

std::string MVErrnoText(int prmErrorNumber) {
  if (prmErrorNumber == 0) return std::string();
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in buffer.
  const char* text = strerror_r(prmErrorNumber, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}
