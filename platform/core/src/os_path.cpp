// os_path over std::filesystem.
#include "mvcore/os_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

os_path::os_path(const std::string& prmDirectory, const std::string& prmFile) {
  if (prmDirectory.empty()) {
    text_ = prmFile;
  } else if (prmDirectory.back() == '/') {
    text_ = prmDirectory + prmFile;
  } else {
    text_ = prmDirectory + "/" + prmFile;
  }
}

std::string os_path::filename() const { return fs::path(text_).filename().string(); }

std::string os_path::base() const { return fs::path(text_).stem().string(); }

std::string os_path::extension() const {
  std::string ext = fs::path(text_).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

std::string os_path::directory() const { return fs::path(text_).parent_path().string(); }

bool os_path::exists() const {
  std::error_code ec;
  return fs::exists(text_, ec);
}

bool os_path::is_directory() const {
  std::error_code ec;
  return fs::is_directory(text_, ec);
}
