// The toolkit's exceptions: os_exception, os_toolkit_error, and the range
// and length errors (the standard ones).
#ifndef MVCORE_OS_ERROR_H
#define MVCORE_OS_ERROR_H

#include <stdexcept>
#include <string>

class os_exception : public std::runtime_error {
 public:
  explicit os_exception(const std::string& prmWhat) : std::runtime_error(prmWhat) {}
};

class os_toolkit_error : public std::runtime_error {
 public:
  explicit os_toolkit_error(const std::string& prmWhat) : std::runtime_error(prmWhat) {}
};

[[noreturn]] inline void os_throw_out_of_range(const std::string& prmWhat) {
  throw std::out_of_range(prmWhat);
}
[[noreturn]] inline void os_throw_length_error(const std::string& prmWhat) {
  throw std::length_error(prmWhat);
}

#endif  // MVCORE_OS_ERROR_H
