// Y4Platform: the real platform services of the adapter.
#include "Y4Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "erpsim/bundle.h"
#include "erpsim/connector.h"
#include "mvcore/MVVersionInfo.h"
#include "registry/Module.h"

namespace {
// The real platform, a namespace-scope instance of the base class; its address also serves
// ModulePath as an address inside this module.
const Y4Platform gRealPlatform;
// The installed platform that Get answers; it starts at the real one and only Set changes it.
const Y4Platform* gPlatformP = &gRealPlatform;
}  // namespace

const Y4Platform& Y4Platform::Get() { return *gPlatformP; }

// Answers the previous pointer so a test can hand it back to Set to restore it; passing null
// reinstalls the real platform rather than leaving no platform.
const Y4Platform* Y4Platform::Set(const Y4Platform* prmPlatform) {
  const Y4Platform* previous = gPlatformP;
  gPlatformP = prmPlatform ? prmPlatform : &gRealPlatform;
  return previous;
}

bool Y4Platform::ReadRegistryString(registry::Root prmRoot, const std::string& prmPath, const std::string& prmName,
                                    std::string& prmValue) const {
  registry::RegistryKey key;
  // A key that cannot be opened for reading gives false with prmValue untouched.
  if (!registry::RegistryKey::Open(prmRoot, prmPath, registry::Access::kRead, &key).Ok()) return false;
  std::optional<std::string> value = key.GetString(prmName);
  if (!value) return false;
  prmValue = *value;
  return true;
}

// The key is opened only to test access and is not read.
bool Y4Platform::RegistryKeyExists(registry::Root prmRoot, const std::string& prmPath) const {
  registry::RegistryKey key;
  return registry::RegistryKey::Open(prmRoot, prmPath, registry::Access::kRead, &key).Ok();
}

bool Y4Platform::ReadFileVersion(const std::string& prmPath, std::array<std::uint16_t, 4>& prmVersion,
                                 int& prmError) const {
  MVVersionInfo info;
  // A load that fails without an error code still reports ENODATA, so prmError is never 0 on
  // failure.
  if (!info.Load(prmPath)) {
    prmError = info.GetError() ? info.GetError() : ENODATA;
    return false;
  }
  std::string fixed;
  // The string is read only to test that a fixed version block exists; the four parts come from
  // GetFixedFileVersion.
  if (!info.GetValue("FixedFileVersion", fixed)) {
    prmError = ENODATA;
    return false;
  }
  prmVersion = info.GetFixedFileVersion();
  return true;
}

bool Y4Platform::GetEnvironment(const std::string& prmName, std::string& prmValue) const {
  const char* value = std::getenv(prmName.c_str());
  // A variable that is set but empty gives true with "".
  if (!value) return false;
  prmValue = value;
  return true;
}

bool Y4Platform::FindFile(const std::string& prmPath) const {
  if (prmPath.empty()) return false;
  std::string path = prmPath;
  // "dir/" becomes "dir/.", which exists only when dir is a directory, so a file named dir does
  // not match.
  if (path.back() == '/' || path.back() == '\\') path += '.';
  std::error_code ec;
  // The error_code overload keeps failures from throwing; they answer false.
  return std::filesystem::exists(path, ec);
}

bool Y4Platform::ListDirectory(const std::string& prmPath, std::vector<std::string>& prmNames, int& prmError) const {
  std::error_code ec;
  std::filesystem::directory_iterator it(prmPath, ec);
  // Names are appended to prmNames, which is not cleared; on a failure partway, the names already
  // listed stay.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    prmNames.push_back(it->path().filename().string());
  if (ec) {
    // An error whose value is 0 is reported as EIO, so a failure never carries 0.
    prmError = ec.value() ? ec.value() : EIO;
    return false;
  }
  return true;
}

std::string Y4Platform::ModulePath() const {
  std::string error;
  // A module-local address: an exported one may resolve to another module.
  return module_loader::ModulePath(static_cast<const void*>(&gRealPlatform), &error);
}

// Every registry failure, key or value, is reported as ENOENT.
bool Y4Platform::SystemDirectory(std::string& prmDirectory, int& prmError) const {
  if (!ReadRegistryString(registry::Root::kLocalMachine, erpsim::kPlatformKey, erpsim::kSystemDirectoryValue,
                          prmDirectory)) {
    prmError = ENOENT;
    return false;
  }
  return true;
}

bool Y4Platform::ReadDefinitions(const std::string& prmLibrary, std::vector<std::string>& prmTexts,
                                 std::string& prmError) const {
  std::vector<erpsim::DefinitionDocument> documents;
  if (!erpsim::ReadDefinitionDocuments(prmLibrary, &documents, &prmError)) return false;
  // Texts are moved out of the documents and appended in their order.
  for (erpsim::DefinitionDocument& d : documents) prmTexts.push_back(std::move(d.text));
  return true;
}

bool Y4Platform::ReadTextFile(const std::string& prmPath, std::string& prmText, std::string& prmError) const {
  // Binary mode keeps the text byte for byte, with no line-end translation.
  std::ifstream in(prmPath, std::ios::binary);
  if (!in) {
    prmError = prmPath + ": " + std::strerror(errno);
    return false;
  }
  prmText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only a stream error counts as a read failure; reaching end of file does not.
  if (in.bad()) {
    prmError = prmPath + ": cannot be read";
    return false;
  }
  return true;
}
