// os_path: a file path and its parts. Separator '/'.
#ifndef MVCORE_OS_PATH_H
#define MVCORE_OS_PATH_H

#include <string>

class os_path {
 public:
  os_path() = default;
  os_path(const std::string& prmText) : text_(prmText) {}
  os_path(const char* prmText) : text_(prmText ? prmText : "") {}
  // prmDirectory joined with prmFile by one separator.
  os_path(const std::string& prmDirectory, const std::string& prmFile);

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }

  // "dir/name.tar.gz": filename "name.tar.gz", base "name.tar",
  // extension "gz" (without its dot; "" when none), directory "dir".
  std::string filename() const;
  std::string base() const;
  std::string extension() const;
  std::string directory() const;
  // Position of the last separator; std::string::npos when none.
  std::string::size_type last_separator() const { return text_.rfind('/'); }

  bool exists() const;
  bool is_directory() const;

  friend bool operator==(const os_path& a, const os_path& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

#endif  // MVCORE_OS_PATH_H
