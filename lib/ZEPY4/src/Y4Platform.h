// Y4Platform: every platform service that the Y4 adapter calls, behind one
// small seam, so that tests can stand in a double for any of them.
//
// The services: registry values and keys, the version block of a file, the
// environment, the search for a file, directory listings, the plug-in's own
// path, the system directory (where the business connector lies), and the
// definition documents inside a VRX library. The
// base class is the real platform; a double derives from it and overrides
// only what a test changes. Y4Platform::Get() is what the adapter calls;
// Y4Platform::Set() installs a double (tests only, while no connection is
// being made on another thread).
#ifndef ZEPY4_Y4PLATFORM_H
#define ZEPY4_Y4PLATFORM_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "registry/RegistryKey.h"

class Y4Platform {
 public:
  virtual ~Y4Platform() = default;

  // The string value prmName ("" for the default) of the key prmPath; false
  // when the key or the value is missing.
  virtual bool ReadRegistryString(registry::Root prmRoot, const std::string& prmPath, const std::string& prmName,
                                  std::string& prmValue) const;
  // Whether the key can be opened for reading.
  virtual bool RegistryKeyExists(registry::Root prmRoot, const std::string& prmPath) const;
  // The file version of the file's version block (its four parts); false
  // with an errno code (ENOENT no file, ENODATA no version block, ...).
  virtual bool ReadFileVersion(const std::string& prmPath, std::array<std::uint16_t, 4>& prmVersion,
                               int& prmError) const;
  // The variable's value; false when it is not set.
  virtual bool GetEnvironment(const std::string& prmName, std::string& prmValue) const;
  // Whether a search for the path finds an entry (file or directory); a
  // path that ends in a separator is searched with "." appended.
  virtual bool FindFile(const std::string& prmPath) const;
  // The names of the directory's entries in listing order; false with an
  // errno code.
  virtual bool ListDirectory(const std::string& prmPath, std::vector<std::string>& prmNames, int& prmError) const;
  // The full path of the plug-in file; "" when it cannot be found.
  virtual std::string ModulePath() const;
  // The system directory, as the platform's installation records it; false
  // with an errno code (ENOENT when it is not recorded).
  virtual bool SystemDirectory(std::string& prmDirectory, int& prmError) const;
  // The texts of a VRX library's definition documents (its resources named
  // by a string or by an id from 100 to 199) in the library's enumeration
  // order; false with the reason when the library cannot be read.
  virtual bool ReadDefinitions(const std::string& prmLibrary, std::vector<std::string>& prmTexts,
                               std::string& prmError) const;

  // The whole text of a file; false with the reason.
  virtual bool ReadTextFile(const std::string& prmPath, std::string& prmText, std::string& prmError) const;

  static const Y4Platform& Get();
  // Installs prmPlatform (null: the real platform) and answers the one
  // installed before. The caller keeps prmPlatform alive while installed.
  static const Y4Platform* Set(const Y4Platform* prmPlatform);
};

#endif  // ZEPY4_Y4PLATFORM_H
