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
// Load fails with "<file>:<line>: <what>".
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
  std::string file_;
  std::map<std::string, std::string> properties_;
  std::vector<BusComponent> components_;
};

}  // namespace erpsim
