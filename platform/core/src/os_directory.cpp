// os_directory over std::filesystem.
#include "mvcore/os_directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool os_directory::open(const std::string& prmPath) {
  path_ = prmPath;
  open_ = false;
  files_.clear();
  directories_.clear();
  std::error_code ec;
  fs::directory_iterator it(prmPath, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeEc;
    std::string name = it->path().filename().string();
    if (it->is_regular_file(typeEc)) {
      files_.push_back(name);
    } else if (it->is_directory(typeEc)) {
      directories_.push_back(name);
    }
  }
  if (ec) {
    files_.clear();
    directories_.clear();
    return false;
  }
  std::sort(files_.begin(), files_.end());
  std::sort(directories_.begin(), directories_.end());
  open_ = true;
  return true;
}
