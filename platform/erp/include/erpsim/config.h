// erpsim/config.h: the configuration of the simulated ERP: bus properties
// and the bus components its directory knows.
//
// The file is named by the environment variable ERPSIM_CONFIG.  It is text,
// one "key=value" a line; blank lines and lines starting with '#' are
// ignored.  Lines before the first section are bus properties; each
// section "[<distinguished name>]" describes one bus component:
//
//   bus.default.backend=cn=ERP100,ou=buscomponents,o=zolta
//   [cn=ERP100,ou=buscomponents,o=zolta]
//   company=100          the company number (absent: the component has none)
//   running=yes          yes|no: whether the component answers (default yes)
//   store=erp100.db      its data store, relative to the file's folder
//   log=no               yes|no: record the calls made on it (default no)
//
// Anything else (a line without '=', an unknown key in a section, a number
// that is no 32-bit integer, a repeated section) makes the file unusable:
// Load fails with "<file>:<line>: <what>". So is a file that is no
// regular file of at most kMaxConfigBytes (a device, a FIFO, a directory),
// refused before a byte of it is read, and one that cannot be read:
// "<file> is a FIFO, not a regular file"; LoadFromEnvironment names the
// variable: "ERPSIM_CONFIG names "<file>", which is a FIFO, ...".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace erpsim {

struct BusComponent {
  std::string name;                // the distinguished name
  std::optional<int32_t> company;  // none when the section has no company
  bool running = true;
  std::string store;               // absolute path; empty when not given
  bool log = false;
};

class Config {
 public:
  // The most a configuration file may hold: the files a bus needs hold a few
  // kilobytes; a larger one is no configuration (a log or an image named by
  // mistake) and is refused unread.
  static constexpr std::uint64_t kMaxConfigBytes = std::uint64_t{16} << 20;

  // Reads file.  False with the reason in *error.
  bool Load(const std::string& file, std::string* error);
  // Reads the file that ERPSIM_CONFIG names.  False with the reason in
  // *error (also when the variable is not set).
  bool LoadFromEnvironment(std::string* error);

  const std::string& File() const { return file_; }
  // A bus property; none when the file does not set it.
  std::optional<std::string> Property(const std::string& key) const;
  // The bus component of that exact name; null when the directory has none.
  const BusComponent* Find(const std::string& name) const;
  const std::vector<BusComponent>& Components() const { return components_; }

 private:
  void Clear(const std::string& file);
  bool Parse(const std::string& file, const std::string& text, std::string* error);

  std::string file_;
  std::map<std::string, std::string> properties_;
  std::vector<BusComponent> components_;
};

}  // namespace erpsim
