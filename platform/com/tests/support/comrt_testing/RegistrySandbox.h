// RegistrySandbox: a temporary folder with a registry file of its own for
// one test; the registry override is lifted and the folder removed at its end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "registry/RegistryKey.h"

namespace comrt_testing {

class RegistrySandbox {
 public:
  RegistrySandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "comrt-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    registry::SetFileOverride(File("registry"));
  }
  ~RegistrySandbox() {
    registry::SetFileOverride("");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

  // Writes text into the file name below the folder (folders made as needed).
  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // Sets the default (or named) string value of a key, creating the key.
  static void SetValue(registry::Root root, const std::string& key, const std::string& value,
                       const std::string& name = "") {
    registry::RegistryKey k;
    registry::Status st = registry::RegistryKey::Create(root, key, &k);
    if (st.Ok()) st = k.SetString(name, value);
    if (!st.Ok()) throw std::runtime_error(st.Message());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace comrt_testing
