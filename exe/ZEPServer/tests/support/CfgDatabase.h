// CfgDatabase: a configuration database for tests, in a temporary folder.
//
// Makes the database with scripts/make-config-db.sh (optionally with the
// demo configuration), installs the "OleDB" plug-in in a registry file of
// the folder, and opens connections to it through the plug-in. Everything
// is undone when the object goes: connections closed, the library's error
// slot emptied, the registry file dropped, the folder removed.
//
//   cfgtest::CfgDatabase db(true);                 // with the demo
//   db.Execute("DELETE FROM ZEP_Script");
//   ZEPConnection* c = db.Open();                  // "ZEPConfig"
//
// Needs the definitions ZEPOLEDB_PLUGIN and ZEP_MAKE_CONFIG_DB. Header only.
#ifndef ZEPSERVER_TESTS_SUPPORT_CFGDATABASE_H
#define ZEPSERVER_TESTS_SUPPORT_CFGDATABASE_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ado/ado.h"
#include "registry/RegistryKey.h"

namespace cfgtest {

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zepserver-cfg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& prmName) const { return (path / prmName).string(); }

 private:
  std::filesystem::path path;
};

class CfgDatabase {
 public:
  // Makes "config.sqlite" (with the demo databases beside it when
  // prmDemo); throws std::runtime_error when the script fails.
  explicit CfgDatabase(bool prmDemo, const std::string& prmName = "config.sqlite") : database(dir.File(prmName)) {
    const std::string command =
        std::string("'") + ZEP_MAKE_CONFIG_DB + "' '" + database + "'" + (prmDemo ? " --demo" : "") + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    registry::SetFileOverride(dir.File("registry"));
    if (!ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN)) throw std::runtime_error("cannot register OleDB");
    ZEPAdapter::gGetError(true);
  }
  ~CfgDatabase() {
    ZEPAdapter::gCloseAll("");
    ZEPAdapter::gGetError(true);
    registry::SetFileOverride("");
  }
  CfgDatabase(const CfgDatabase&) = delete;
  CfgDatabase& operator=(const CfgDatabase&) = delete;

  const std::string& Path() const { return database; }
  const TempDir& Dir() const { return dir; }

  // Runs SQL on the database file directly: statements separated by ";"
  // (which no statement may hold inside a text).
  void Execute(const std::string& prmSql) const {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + database + ";Database=main");
    std::size_t start = 0;
    while (start < prmSql.size()) {
      std::size_t end = prmSql.find(';', start);
      if (end == std::string::npos) end = prmSql.size();
      const std::string statement = prmSql.substr(start, end - start);
      if (statement.find_first_not_of(" \t\n") != std::string::npos) c->Execute(statement);
      start = end + 1;
    }
  }

  // Opens the database through the plug-in under prmName; prmTarget
  // replaces the file (an ODBC connect text, say). Null on failure, the
  // reason in the library's error slot.
  ZEPConnection* Open(const std::string& prmName = "ZEPConfig", const std::string& prmTarget = std::string()) const {
    const std::string text = "/Provider:SQLServer /Server:" + (prmTarget.empty() ? database : prmTarget) +
                             " /Database:main /User:zep /Password:zep";
    return ZEPAdapter::gOpen("OleDB", prmName.c_str(), text.c_str());
  }

 private:
  TempDir dir;
  std::string database;
};

}  // namespace cfgtest

#endif  // ZEPSERVER_TESTS_SUPPORT_CFGDATABASE_H
