// Reading a VRX bundle's definition documents in enumeration order.
#include "erpsim/bundle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace erpsim {

namespace fs = std::filesystem;

std::string BundleName(const std::string& bundle) {
  std::string name = fs::path(bundle).lexically_normal().filename().string();
  if (name.empty()) name = fs::path(bundle).lexically_normal().parent_path().filename().string();
  const std::string ext = kBundleExtension;
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

namespace {

// The id of a numbered document, -1 for a named one, 0 for a number that
// is no definition id.
int DocumentId(const std::string& name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  if (name.size() > 3) return 0;
  const int id = std::stoi(name);
  return id >= kFirstDefinitionId && id <= kLastDefinitionId ? id : 0;
}

}  // namespace

bool ReadDefinitionDocuments(const std::string& bundle, std::vector<DefinitionDocument>* documents,
                             std::string* error) {
  documents->clear();
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) {
    *error = bundle + ": not a bundle folder";
    return false;
  }
  const fs::path folder = fs::path(bundle) / kDefinitionFolder;
  if (!fs::exists(folder, ec)) return true;
  std::vector<std::pair<std::string, fs::path>> named;
  std::vector<std::pair<int, fs::path>> numbered;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".xml" || !it->is_regular_file(ec)) continue;
    const std::string name = p.stem().string();
    const int id = DocumentId(name);
    if (id < 0) named.emplace_back(name, p);
    else if (id > 0) numbered.emplace_back(id, p);
  }
  if (ec) {
    *error = folder.string() + ": cannot list: " + ec.message();
    return false;
  }
  std::sort(named.begin(), named.end());
  std::sort(numbered.begin(), numbered.end());
  auto read = [&](const std::string& name, const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
      *error = p.string() + ": cannot read: " + std::strerror(errno);
      return false;
    }
    documents->push_back({name, p.string(), text.str()});
    return true;
  };
  for (const auto& [name, p] : named)
    if (!read(name, p)) return false;
  for (const auto& [id, p] : numbered)
    if (!read(std::to_string(id), p)) return false;
  return true;
}

}  // namespace erpsim
