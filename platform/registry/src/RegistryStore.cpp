#include "RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "files/RegularFile.h"

namespace registry {

namespace {

constexpr std::string_view kVersionLine = "Registry File Version 1";
constexpr std::string_view kVersionPrefix = "Registry File Version ";
constexpr std::string_view kNumberPrefix = "dword:";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads a quoted string starting at line[*pos] == '"', undoing the \\ and \"
// escapes; leaves *pos after the closing quote. Returns an error text or "".
std::string ReadQuoted(std::string_view line, size_t* pos, std::string* out) {
  out->clear();
  size_t i = *pos + 1;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return "";
    }
    if (c == '\\') {
      if (i + 1 >= line.size()) break;
      char next = line[i + 1];
      if (next != '\\' && next != '"') {
        return std::string("unknown escape \"\\") + next + "\" (only \\\\ and \\\" are allowed)";
      }
      out->push_back(next);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return "missing closing quote";
}

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

bool ParseHex32(std::string_view s, uint32_t* number) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t n = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    n = (n << 4) | static_cast<uint32_t>(digit);
  }
  *number = n;
  return true;
}

// Checks a key name, a value name or a string value for what one line cannot hold.
bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

class Parser {
 public:
  Parser(const std::string& file, Store* store) : file_(file), store_(store) {}

  Status Parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool sawVersion = false;
    size_t lineNo = 0;
    while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      ++lineNo;
      line = Trim(line);
      if (line.empty()) continue;
      std::string problem;
      if (!sawVersion) {
        if (line == kVersionLine) {
          sawVersion = true;
          continue;
        }
        if (line.substr(0, kVersionPrefix.size()) == kVersionPrefix) {
          problem = "unsupported version \"" + std::string(line) + "\" (this program reads \"" +
                    std::string(kVersionLine) + "\")";
        } else {
          problem = "expected the version line \"" + std::string(kVersionLine) + "\"";
        }
      } else if (line.front() == '[') {
        problem = Section(line);
      } else if (line.front() == '"' || line.front() == '@') {
        problem = ValueLine(line);
      } else {
        problem = "expected a [key] section or a \"name\"=value line";
      }
      if (!problem.empty()) {
        return Status(StatusCode::kBadFile, "malformed registry file " + file_ + ", line " +
                                                std::to_string(lineNo) + ": " + problem +
                                                "; correct or remove the file");
      }
    }
    return Status();
  }

 private:
  std::string Section(std::string_view line) {
    if (line.back() != ']') return "a key section must end with ']'";
    std::string_view path = line.substr(1, line.size() - 2);
    size_t slash = path.find('\\');
    std::string_view rootName = path.substr(0, slash);
    Root root;
    if (SameName(rootName, RootName(Root::kLocalMachine))) root = Root::kLocalMachine;
    else if (SameName(rootName, RootName(Root::kClassesRoot))) root = Root::kClassesRoot;
    else return "unknown root key \"" + std::string(rootName) + "\"";
    Node* node = &store_->RootNode(root);
    while (slash != std::string_view::npos) {
      path.remove_prefix(slash + 1);
      slash = path.find('\\');
      std::string_view name = path.substr(0, slash);
      if (name.empty()) return "empty key name in \"" + std::string(line) + "\"";
      if (HasLineBreakOrNul(name)) return "control character in a key name";
      auto it = node->subkeys.find(name);
      if (it == node->subkeys.end()) {
        it = node->subkeys.emplace(std::string(name), std::make_unique<Node>()).first;
      }
      node = it->second.get();
    }
    if (!seen_.insert(node).second) {
      return "key \"" + std::string(line.substr(1, line.size() - 2)) + "\" appears twice";
    }
    current_ = node;
    return "";
  }

  std::string ValueLine(std::string_view line) {
    if (current_ == nullptr) return "value before the first [key] section";
    Value value;
    size_t pos;
    if (line.front() == '@') {
      pos = 1;
    } else {
      pos = 0;
      std::string problem = ReadQuoted(line, &pos, &value.name);
      if (!problem.empty()) return "value name: " + problem;
    }
    if (HasLineBreakOrNul(value.name)) return "control character in a value name";
    if (pos >= line.size() || line[pos] != '=') return "expected '=' after the value name";
    ++pos;
    std::string_view data = line.substr(pos);
    if (!data.empty() && data.front() == '"') {
      size_t end = 0;
      std::string problem = ReadQuoted(data, &end, &value.text);
      if (!problem.empty()) return "value: " + problem;
      if (end != data.size()) return "unexpected text after the closing quote";
      value.type = ValueType::kString;
    } else if (data.substr(0, kNumberPrefix.size()) == kNumberPrefix) {
      if (!ParseHex32(data.substr(kNumberPrefix.size()), &value.number)) {
        return "a number value needs 1 to 8 hexadecimal digits after \"dword:\"";
      }
      value.type = ValueType::kNumber;
    } else {
      return "expected a quoted string or dword:XXXXXXXX after '='";
    }
    if (current_->FindValue(value.name) != nullptr) {
      return value.name.empty() ? std::string("the default value appears twice in one key")
                                : "value \"" + value.name + "\" appears twice in one key";
    }
    current_->values.push_back(std::move(value));
    return "";
  }

  const std::string& file_;
  Store* store_;
  Node* current_ = nullptr;
  std::set<const Node*> seen_;
};

void FormatNode(const Node& node, const std::string& name, bool always, std::string* out) {
  if (always || !node.values.empty()) {
    *out += "\n[" + name + "]\n";
    for (const Value& v : node.values) {
      if (v.name.empty()) out->push_back('@');
      else AppendQuoted(out, v.name);
      out->push_back('=');
      if (v.type == ValueType::kString) {
        AppendQuoted(out, v.text);
      } else {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(v.number));
        *out += kNumberPrefix;
        *out += digits;
      }
      out->push_back('\n');
    }
  }
  for (const auto& [subName, sub] : node.subkeys) {
    FormatNode(*sub, name + "\\" + subName, true, out);
  }
}

Status IoError(const std::string& what, const std::string& path, int error) {
  return Status(StatusCode::kIoError, what + " " + path + ": " + ErrnoText(error));
}

Status NotRegularFile(const std::string& file, mode_t mode) {
  return Status(StatusCode::kNotRegularFile, "registry file " + file + " is " + files::FileKind(mode) +
                                                 ", not a regular file; nothing of it is read");
}

Status FileTooLarge(const std::string& file, uint64_t bytes) {
  return Status(StatusCode::kFileTooLarge,
                "registry file " + file + " holds " + std::to_string(bytes) +
                    " bytes, more than a registry file may hold (" + std::to_string(kMaxFileBytes >> 20) +
                    " MiB); nothing of it is read");
}

// The status of a registry file that was not opened, or not read whole.
// Whatever is no regular file of at most kMaxFileBytes is refused before
// anything is read (files::RegularFile): a device such as /dev/zero would be
// read for ever, and a FIFO would hold the reader in open() until a writer
// came, out of reach of a signal's abort. A missing file is Ok: it holds
// no keys.
Status Refusal(const std::string& file, const files::RegularFile& opened) {
  using Outcome = files::RegularFile::Outcome;
  switch (opened.GetOutcome()) {
    case Outcome::kOpened:
    case Outcome::kMissing:
      return Status();
    case Outcome::kNotRegular:
      return NotRegularFile(file, opened.Mode());
    case Outcome::kTooLarge:
      return FileTooLarge(file, opened.Bytes());
    case Outcome::kCannotOpen:
      return IoError("cannot open registry file", file, opened.Error());
    case Outcome::kCannotRead:
      return IoError("cannot read registry file", file, opened.Error());
  }
  return Status();
}

Status WriteAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError("cannot write", path, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

// Writes `text` to a new file beside `file` and renames it over `file`, so
// that readers see either the old or the new contents, never a mix.
Status ReplaceFile(const std::string& file, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  std::string temp = file + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return IoError("cannot create temporary file", temp, errno);
  Status status = WriteAll(fd.get(), text, temp);
  struct stat old;
  if (status.Ok() && ::stat(file.c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
    status = IoError("cannot set the permissions of", temp, errno);
  }
  if (status.Ok() && ::fsync(fd.get()) != 0) status = IoError("cannot flush", temp, errno);
  if (status.Ok() && ::close(fd.release()) != 0) status = IoError("cannot write", temp, errno);
  if (status.Ok() && ::rename(temp.c_str(), file.c_str()) != 0) {
    status = IoError("cannot rename " + temp + " to", file, errno);
  }
  if (!status.Ok()) ::unlink(temp.c_str());
  return status;
}

}  // namespace

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(Lower(a[i]));
    unsigned char cb = static_cast<unsigned char>(Lower(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

Value* Node::FindValue(std::string_view name) {
  for (Value& v : values) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

const Value* Node::FindValue(std::string_view name) const {
  return const_cast<Node*>(this)->FindValue(name);
}

Node* Node::FindSubkey(std::string_view name) const {
  auto it = subkeys.find(name);
  return it == subkeys.end() ? nullptr : it->second.get();
}

std::string Node::StoredName(std::string_view name) const {
  auto it = subkeys.find(name);
  return it == subkeys.end() ? std::string(name) : it->first;
}

const Node* Store::Find(Root root, const std::vector<std::string>& path) const {
  const Node* node = &RootNode(root);
  for (const std::string& name : path) {
    node = node->FindSubkey(name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

Node* Store::Find(Root root, const std::vector<std::string>& path) {
  return const_cast<Node*>(static_cast<const Store*>(this)->Find(root, path));
}

Status ParseStore(std::string_view text, const std::string& file, Store* store) {
  return Parser(file, store).Parse(text);
}

std::string FormatStore(const Store& store) {
  std::string out(kVersionLine);
  out.push_back('\n');
  FormatNode(store.classesRoot, RootName(Root::kClassesRoot), false, &out);
  FormatNode(store.localMachine, RootName(Root::kLocalMachine), false, &out);
  return out;
}

// Most readers take a failed read for a missing key and say nothing: a
// malformed line, a registry that is no regular file, or one that cannot be
// opened or read (no permission, say), is named on standard error with its
// reason, once per process and fault, whoever reads the file.
static void ReportUnreadable(const Status& status) {
  static std::mutex mutex;
  static std::set<std::string>* reported = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(mutex);
  if (!reported->insert(status.Message()).second) return;
  std::fprintf(stderr, "%s%s\n", status.Message().c_str(),
               status.Code() == StatusCode::kBadFile ? " (nothing of the file is read until the line is mended)" : "");
}

Status CheckFile(const std::string& file) {
  return Refusal(file, files::RegularFile::Open(file, kMaxFileBytes));
}

Status LoadStore(const std::string& file, std::shared_ptr<Store>* store) {
  auto fresh = std::make_shared<Store>();
  files::RegularFile opened = files::RegularFile::Open(file, kMaxFileBytes);
  if (opened.GetOutcome() == files::RegularFile::Outcome::kMissing) {
    *store = std::move(fresh);
    return Status();
  }
  std::string text;
  opened.ReadAll(&text);
  Status status = Refusal(file, opened);
  if (status.Ok()) status = ParseStore(text, file, fresh.get());
  if (status.Ok()) *store = std::move(fresh);
  else ReportUnreadable(status);
  return status;
}

// The file a change writes: `file`, or, when that is a symbolic link, the
// file the links lead to (made when it does not exist yet). The new file is
// renamed over that one, not over the link, and it is locked there, so that
// a writer that names the file itself takes the same lock.
static Status WrittenFile(const std::string& file, std::string* written) {
  std::filesystem::path path(file);
  for (int links = 0;; ++links) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) break;
    if (links == 40) return IoError("cannot follow the links of registry file", file, ELOOP);
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return IoError("cannot read the link of registry file", path.string(), ec.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  *written = path.lexically_normal().string();
  return Status();
}

static Status UpdateFile(const std::string& file, const std::function<Status(Store&)>& change,
                         std::shared_ptr<Store>* result) {
  std::string lockPath = file + ".lock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock.get() < 0) return IoError("cannot open lock file", lockPath, errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return IoError("cannot lock", lockPath, errno);
  }
  std::shared_ptr<Store> store;
  Status status = LoadStore(file, &store);
  if (!status.Ok()) return status;
  status = change(*store);
  if (!status.Ok()) return status;
  status = ReplaceFile(file, FormatStore(*store));
  if (status.Ok()) *result = std::move(store);
  return status;
}

// The last change of this thread that failed (LastFailedChange).
static thread_local Status gLastFailedChange;

Status UpdateStore(const std::string& file, const std::function<Status(Store&)>& change,
                   std::shared_ptr<Store>* result) {
  std::string written;
  Status status = WrittenFile(file, &written);
  if (status.Ok()) status = UpdateFile(written, change, result);
  if (!status.Ok()) gLastFailedChange = status;
  return status;
}

Status LastFailedChange() { return gLastFailedChange; }

void ClearLastFailedChange() { gLastFailedChange = Status(); }

}  // namespace registry
