// os_file: a file written from the start (created or truncated on open).
#ifndef MVCORE_OS_FILE_H
#define MVCORE_OS_FILE_H

#include <cstddef>
#include <memory>
#include <string>

class os_file {
 public:
  os_file();
  ~os_file();
  os_file(const os_file&) = delete;
  os_file& operator=(const os_file&) = delete;

  // Creates or truncates prmPath; false when it cannot be opened (errno
  // says why).
  bool open(const std::string& prmPath);
  bool is_open() const;
  // Writes all bytes; false on failure.
  bool write(const void* prmData, std::size_t prmSize);
  bool write(const std::string& prmText) { return write(prmText.data(), prmText.size()); }
  // Flushes and closes; false when the data could not all be written.
  bool close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // MVCORE_OS_FILE_H
