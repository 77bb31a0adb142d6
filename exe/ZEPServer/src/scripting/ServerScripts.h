// ServerCfg script tree: where the configuration's scripts live as files,
// and the pieces that the import, the export and the deletion share.
//
// The tree under a base directory B (FindBaseScript when none is given):
//   B/Global/<name>.vbs                         global scripts
//   B/Specific/<name>.vbs                       standalone scripts
//   B/<type>/Connection.vbs                     a component type's connection script
//   B/<type>/Classes/<class>.vbs                its class scripts
//   B/<type>/Services/<service>.vbs             its service scripts, "::" written "__"
//   B/Mapping/<srcType>-<dstType>/<srcClass>-<dstClass>.vbs
//                                               a class couple's mapping script
// The extension is compared without regard to case.
//
// Each place of the tree belongs to one script: names are written so that
// no two scripts share a file and every name reads back as it was, case
// included. A "%" is written "%25"; in a mapping path a "-" inside a name
// is written "%2D" (the "-" between two names stays); in a service name a
// "_" next to another "_" or to a "::" is written "%5F"; a component type
// named like a directory of the tree itself ("Global", "Specific",
// "Mapping") has its first letter written as "%" and its hexadecimal code.
// Other names are written as they stand, as they always were, and a tree
// written before these rules is still read where it is unambiguous.
//
// The import reads a file for one script at most. A place that belongs to
// more than one script (the directory of two component types of one name,
// the file of two class couples of the same types and classes) is read for
// none of them, with a message (5265, 5266), as the export writes only the
// first of them (5262). A place of the older tree is read only where it is
// no script's place now.
//
// Names read from the configuration become path components. A name that
// could leave the tree or name something else than a file of its own (empty,
// "." or "..", holding "/", "\" or a NUL byte) is refused: the export and the
// import report it (Error 5240) for that script or type and go on.
//
//   ZEPStatus s = cfg.ExportScripts("");              // into FindBaseScript()
//   s = cfg.ImportScripts("/srv/zep/scripts", false, false);
//
// Cfg::ImportScripts, ExportScripts and DeleteScripts are declared with Cfg
// (ServerConfig.h); they live in ServerScripts.cpp and ServerImport.cpp.
#ifndef ZEPSERVER_SERVERSCRIPTS_H
#define ZEPSERVER_SERVERSCRIPTS_H

#include <functional>
#include <set>
#include <string>

#include "ZEPNoCase.h"
#include "ZEPStatus.h"
#include "mvcore/os_path.h"

class ZEPConnection;

namespace ServerCfg {

class Cfg;

// Names of the tree.
extern const char* const GlobalStr;    // "Global"
extern const char* const SpecificStr;  // "Specific"
extern const char* const ConnectStr;   // "Connection"
extern const char* const ClassesStr;   // "Classes"
extern const char* const ServicesStr;  // "Services"
extern const char* const MappingStr;   // "Mapping"
extern const char* const VBExtStr;     // "vbs"

// The default base directory: the value of ZEPSCRIPTS as it stands, or, when
// that is unset or empty, "Scripts" beside the running program.
std::string FindBaseScript();

// True when prmName can be one path component of the tree: not empty, not
// "." or "..", and without "/", "\" or a NUL byte.
bool IsSafeTreeName(const std::string& prmName);
// Error 5240 naming prmName.
ZEPStatus UnsafeTreeName(const char* prmFile, unsigned prmLine, const std::string& prmName);

// The service name of a file's base name ("A__B" is "A::B", "%XX" the
// byte XX), and back.
std::string ServiceFromFileName(const std::string& prmBase);
std::string ServiceToFileName(const std::string& prmService);
// The directory of a component type below the base directory.
std::string TypeDirName(const std::string& prmType);
// A type or class name as one side of a mapping path's "-".
std::string MappingPartName(const std::string& prmName);

// True when prmPath's extension is "vbs", ignoring case.
bool IsScriptFile(const os_path& prmPath);

// prmPath made lexically normal ("a//b/./c" is "a/b/c"), so that two
// spellings of one path compare equal.
std::string NormalPath(const std::string& prmPath);

// The check of the import's final scan: reports every script file of the
// tree that the import did not take (Warning 5155, at verbose level 2 only).
// Copies share the status and the list.
class CheckFile {
 public:
  typedef std::set<std::string, ZEPNoCase> PathList;  // normal paths

  CheckFile(ZEPStatus& prmStt, const PathList& prmList) : Stt(&prmStt), List(&prmList) {}
  // Always true.
  bool operator()(const os_path& prmPath) const;

 private:
  ZEPStatus* Stt;
  const PathList* List;
};

// Calls prmFunc for every regular file of prmPath (in byte order of the
// names), and with prmRecursive for every file below it too; a link to a
// directory is not followed. False when the
// directory cannot be read (a missing one included) or when prmFunc or a
// descent answered false; true otherwise.
bool ZEPScanDirectory(const os_path& prmPath, const std::function<bool(const os_path&)>& prmFunc,
                      bool prmRecursive);

// Writes prmCode, its bytes exactly, to prmPath. A file there already is
// moved to the same path with the extension "bak" first, replacing an older
// backup: one generation is kept. Writes "Saving <path>" to OutStream.
// Error 5243 (path, reason) when a step fails.
ZEPStatus SaveScript(const os_path& prmPath, const std::string& Code);

// The script tree's work on a configuration: its
// DeleteScripts, its ImportScripts with the ids reserved through the job
// log, its ExportScripts.
ZEPStatus DeleteScriptsEntry(Cfg& prmCfg);
ZEPStatus ImportScriptsEntry(Cfg& prmCfg, const std::string& prmDirectory, bool prmForce, bool prmDatabaseEdit);
ZEPStatus ExportScriptsEntry(Cfg& prmCfg, const std::string& prmDirectory);

}  // namespace ServerCfg

#endif  // ZEPSERVER_SERVERSCRIPTS_H
