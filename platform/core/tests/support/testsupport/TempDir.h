// TempDir: a new temporary folder for one test (or one test program), removed
// with everything in it when the object goes. Every layer's tests share it
// (the header-only target testsupport, which zep_add_test links).
//
//   testsupport::TempDir dir("registry-test");
//   std::string file = dir.File("registry");   // <tmp>/registry-test-XXXXXX/registry
#ifndef TESTSUPPORT_TEMPDIR_H
#define TESTSUPPORT_TEMPDIR_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  // A folder of its own under the system's temporary folder, named
  // prmPrefix-XXXXXX (mkdtemp: made new, readable by its owner only).
  explicit TempDir(const std::string& prmPrefix = "zep-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prmPrefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder " + pattern);
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The full name of prmName inside the folder.
  std::string File(const std::string& prmName) const { return (path_ / prmName).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_TEMPDIR_H
