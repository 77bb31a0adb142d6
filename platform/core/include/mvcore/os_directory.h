// os_directory: the entries of one directory, sorted by name.
#ifndef MVCORE_OS_DIRECTORY_H
#define MVCORE_OS_DIRECTORY_H

#include <string>
#include <vector>

class os_directory {
 public:
  os_directory() = default;
  explicit os_directory(const std::string& prmPath) { open(prmPath); }

  // Reads the directory; false (and empty lists) when it cannot be read.
  bool open(const std::string& prmPath);
  bool is_open() const { return open_; }
  const std::string& path() const { return path_; }

  // Names (not paths) of the regular files, and of the subdirectories
  // other than "." and "..", in byte order.
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<std::string>& directories() const { return directories_; }

 private:
  std::string path_;
  bool open_ = false;
  std::vector<std::string> files_;
  std::vector<std::string> directories_;
};

#endif  // MVCORE_OS_DIRECTORY_H
