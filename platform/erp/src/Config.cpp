// erpsim::Config: reading the simulated ERP's configuration file.
#include "erpsim/config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "erpsim/connector.h"
#include "files/RegularFile.h"

namespace erpsim {

namespace {

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool YesNo(const std::string& value, bool* out) {
  if (value == "yes") *out = true;
  else if (value == "no") *out = false;
  else return false;
  return true;
}

// What is wrong with a file that is no configuration file a reader could
// take, after "which " (a missing one, one that cannot be opened), or "" when
// it was read into *text. Whatever is no regular file of at most
// kMaxConfigBytes is refused unread: /dev/zero would be read for ever, a
// FIFO would hold the connector in open() until a writer came, and no stop
// of the run reaches either.
std::string ReadConfigFile(const std::string& file, std::string* text) {
  files::RegularFile opened = files::RegularFile::Open(file, Config::kMaxConfigBytes);
  if (opened.ReadAll(text)) return "";
  if (opened.GetOutcome() == files::RegularFile::Outcome::kTooLarge) {
    return "holds " + std::to_string(opened.Bytes()) + " bytes, more than a configuration file may hold (" +
           files::SizeText(Config::kMaxConfigBytes) + ")";
  }
  return opened.Problem();
}

}  // namespace

bool Config::Load(const std::string& file, std::string* error) {
  std::string text;
  const std::string problem = ReadConfigFile(file, &text);
  if (!problem.empty()) {
    Clear(file);
    *error = file + " " + problem;
    return false;
  }
  return Parse(file, text, error);
}

void Config::Clear(const std::string& file) {
  file_ = file;
  properties_.clear();
  components_.clear();
}

bool Config::Parse(const std::string& file, const std::string& text, std::string* error) {
  Clear(file);
  std::istringstream in(text);
  const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  std::string raw;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    *error = file + ":" + std::to_string(lineNo) + ": " + what;
    properties_.clear();
    components_.clear();
    return false;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("a section must read [<distinguished name>]");
      BusComponent c;
      c.name = Trim(line.substr(1, line.size() - 2));
      if (c.name.empty()) return fail("a section must read [<distinguished name>]");
      if (Find(c.name)) return fail("bus component \"" + c.name + "\" is described twice");
      components_.push_back(std::move(c));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected key=value, found \"" + line + "\"");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (components_.empty()) {
      properties_[key] = value;
      continue;
    }
    BusComponent& c = components_.back();
    if (key == "company") {
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
        return fail("company \"" + value + "\" is not a 32-bit number");
      c.company = static_cast<int32_t>(n);
    } else if (key == "running") {
      if (!YesNo(value, &c.running)) return fail("running must be yes or no, not \"" + value + "\"");
    } else if (key == "log") {
      if (!YesNo(value, &c.log)) return fail("log must be yes or no, not \"" + value + "\"");
    } else if (key == "store") {
      if (value.empty()) return fail("store names no file");
      c.store = (folder / value).lexically_normal().string();
    } else {
      return fail("unknown key \"" + key + "\" (a bus component has company, running, store and log)");
    }
  }
  return true;
}

// A file that cannot be read is refused by the setting that named it: the
// operator reads which variable to mend.
bool Config::LoadFromEnvironment(std::string* error) {
  const char* file = std::getenv(kConfigEnvironmentVariable);
  if (!file || !*file) {
    *error = std::string("the environment variable ") + kConfigEnvironmentVariable +
             " does not name the configuration file";
    return false;
  }
  std::string text;
  const std::string problem = ReadConfigFile(file, &text);
  if (!problem.empty()) {
    *error = std::string(kConfigEnvironmentVariable) + " names \"" + file + "\", which " + problem + "; set " +
             kConfigEnvironmentVariable + " to the path of the configuration file";
    Clear(file);
    return false;
  }
  return Parse(file, text, error);
}

std::optional<std::string> Config::Property(const std::string& key) const {
  auto it = properties_.find(key);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

const BusComponent* Config::Find(const std::string& name) const {
  for (const BusComponent& c : components_)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace erpsim
