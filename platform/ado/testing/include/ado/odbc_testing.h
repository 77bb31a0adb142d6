// ado/odbc_testing.h: the SQLite ODBC driver registered in an odbcinst.ini of the tests' own,
// so that tests of this layer and of code above it can run on the ODBC backend too.
//
// The first call of OdbcEnvironment::Get makes a temporary folder holding odbcinst.ini (the
// driver under the name kOdbcDriver) and odbc.ini (the data source kOdbcDsn on dsn.sqlite in
// that folder), and points unixODBC at it through ODBCSYSINI, ODBCINSTINI and ODBCINI; no
// system ODBC file is read for the registration or touched.  The folder is removed when the
// program ends.  Header only: nothing of it is in the library.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"


namespace ado::testing {

inline constexpr const char* kOdbcDriver = "AdoTestSQLite3";
inline constexpr const char* kOdbcDsn = "AdoTestDsn";

// The SQLite 3 ODBC driver library: the one the system's odbcinst.ini names, else the
// usual install places.  Empty when it is not installed.
inline std::string FindSqliteOdbcDriver() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  std::ifstream ini("/etc/odbcinst.ini");
  for (std::string line; std::getline(ini, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.find("sqlite3odbc") == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != "Driver") continue;
    std::string value = line.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    fs::path p(value);
    if (p.is_absolute()) {
      candidates.push_back(p);
    } else {
      for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc",
                              "/usr/lib64", "/usr/lib"})
        candidates.push_back(fs::path(dir) / p);
    }
  }
  for (const char* known : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                            "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so",
                            "/usr/lib64/libsqlite3odbc.so", "/usr/local/lib/libsqlite3odbc.so"})
    candidates.emplace_back(known);
  for (const fs::path& p : candidates)
    if (fs::exists(p)) return p.string();
  return {};
}

class OdbcEnvironment {
 public:
  // The environment of this process; empty driver() when the driver is missing.
  static const OdbcEnvironment& Get() {
    static const OdbcEnvironment env;
    return env;
  }
  const std::string& driver() const { return driver_; }
  std::string DsnDatabase() const { return File("dsn.sqlite"); }

 private:
  OdbcEnvironment() : driver_(FindSqliteOdbcDriver()) {
    std::ofstream(File("odbcinst.ini")) << "[" << kOdbcDriver << "]\nDescription=SQLite3 for the tests\nDriver="
                                              << driver_ << "\nUsageCount=1\n";
    std::ofstream(File("odbc.ini")) << "[" << kOdbcDsn << "]\nDriver=" << kOdbcDriver
                                         << "\nDatabase=" << DsnDatabase() << "\n";
    setenv("ODBCSYSINI", dir_.Path().c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", File("odbc.ini").c_str(), 1);
    // The SQLite driver loads the driver manager's set-up library to read a data source and
    // unloads it again; what that library keeps of odbc.ini would then be memory nobody
    // reaches (a leak to LeakSanitizer). Held loaded, the library keeps reaching it.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  }
  ~OdbcEnvironment() = default;
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;
  std::string File(const char* name) const { return dir_.File(name); }

  testsupport::TempDir dir_{"adodb-odbc"};
  std::string driver_;
};

// The ODBC connection string of a SQLite file through the registered driver; put "odbc:"
// in front of it for a connection target.
inline std::string OdbcConnectionString(const std::string& path) {
  OdbcEnvironment::Get();
  return std::string("DRIVER=") + kOdbcDriver + ";DATABASE=" + path;
}

}  // namespace ado::testing
