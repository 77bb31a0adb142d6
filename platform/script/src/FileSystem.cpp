// Scripting.FileSystemObject, text files only, and its TextStream.
//
// Paths are the host's (UTF-8, '/' separated); the name functions also
// split at '\' so that names taken from Windows-style texts come apart the
// same way.  Text is UTF-8 bytes; the Unicode format reads and writes
// UTF-16LE with a byte-order mark.  WriteLine ends lines with CR LF as
// vbNewLine does; ReadLine accepts CR LF, LF or CR.  Failures raise the
// language's file errors (53 file not found, 54 bad file mode, 58 file
// already exists, 61 disk full, 62 input past end of file, 70 permission
// denied, 76 path not found).
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Utf8.h"
#include "Library.h"
#include "vbs/Object.h"
#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"

namespace vbs {

namespace {

constexpr int32_t kMemberNotFound = static_cast<int32_t>(0x80020003u);

enum IOMode { ForReading = 1, ForWriting = 2, ForAppending = 8 };
enum Tristate { TristateUseDefault = -2, TristateTrue = -1, TristateFalse = 0 };

[[noreturn]] void fileError(int32_t number, const std::string& path) {
  const char* text = "Device I/O error";
  switch (number) {
    case 52: text = "Bad file name or number"; break;
    case 53: text = "File not found"; break;
    case 54: text = "Bad file mode"; break;
    case 58: text = "File already exists"; break;
    case 61: text = "Disk full"; break;
    case 62: text = "Input past end of file"; break;
    case 67: text = "Too many files"; break;
    case 70: text = "Permission denied"; break;
    case 76: text = "Path not found"; break;
    default: break;
  }
  throwError(number, path.empty() ? std::string(text) : std::string(text) + ": '" + path + "'");
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The language's error for a failed system call on path.
[[noreturn]] void errnoError(int err, const std::string& path) {
  switch (err) {
    case ENOENT: fileError(isDir(parentOf(path)) ? 53 : 76, path);
    case ENOTDIR: fileError(76, path);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: fileError(70, path);
    case EEXIST: fileError(58, path);
    case ENOSPC:
    case EDQUOT: fileError(61, path);
    case EMFILE:
    case ENFILE: fileError(67, path);
    case ENAMETOOLONG: fileError(52, path);
    default: fileError(57, path);
  }
}

std::string textArg(const Variant& v) { return toString(plainValue(v)); }
bool given(const Variant* a, int argc, int i) { return i < argc && !a[i].isMissing(); }

// ---------------------------------------------------------------- UTF-16 text


std::string utf8ToUtf16le(const std::string& s) {
  std::string out;
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = c;
    if (c >= 0x80 && more > 0 && i + static_cast<size_t>(more) < s.size()) {
      uint32_t v = c & (0x3Fu >> more);
      bool ok = true;
      for (int k = 1; k <= more && ok; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        ok = (d & 0xC0) == 0x80;
        v = (v << 6) | (d & 0x3F);
      }
      if (ok) {
        cp = v;
        i += static_cast<size_t>(more);
      }
    }
    ++i;  // a byte that starts no sequence stands for itself (Latin-1)
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// ---------------------------------------------------------------- TextStream

class TextStream : public Object {
 public:
  TextStream(std::FILE* f, std::string path, IOMode mode, bool unicode)
      : f_(f), path_(std::move(path)), mode_(mode), unicode_(unicode) {}
  ~TextStream() override {
    if (f_) std::fclose(f_);
  }

  // Prepares a fresh stream: skips a byte-order mark when reading, writes
  // one when a Unicode file starts empty.
  void begin(bool fileWasEmpty) {
    if (mode_ == ForReading) {
      fill();
      if (unicode_) return;  // fill() drops the UTF-16 mark
      if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    } else if (unicode_ && fileWasEmpty) {
      put("\xFF\xFE");
    }
  }

  std::string TypeName() const override { return "TextStream"; }

  int32_t GetDispId(const std::string& name) override {
    static const char* const names[] = {"readline", "readall", "write", "writeline", "atendofstream", "close"};
    std::string l = lowerName(name);
    for (int i = 0; i < 6; ++i)
      if (l == names[i]) return i + 1;
    return kDispIdUnknown;
  }

  int32_t Invoke(int32_t id, InvokeKind kind, Variant* a, int argc, Variant& result, ExcepInfo&) override {
    if (kind == InvokeKind::PropPut || kind == InvokeKind::PropPutRef) return kMemberNotFound;
    switch (id) {
      case 1:  // ReadLine
        if (argc != 0) throwError(450);
        result = Variant::str(readLine());
        return 0;
      case 2:  // ReadAll
        if (argc != 0) throwError(450);
        result = Variant::str(readAll());
        return 0;
      case 3:  // Write
        if (argc != 1) throwError(450);
        write(textArg(a[0]));
        return 0;
      case 4:  // WriteLine
        if (argc > 1) throwError(450);
        write((given(a, argc, 0) ? textArg(a[0]) : std::string()) + "\r\n");
        return 0;
      case 5:  // AtEndOfStream
        if (argc != 0) throwError(450);
        needMode(ForReading);
        result = Variant::boolean(!more());
        return 0;
      case 6:  // Close
        if (argc != 0) throwError(450);
        close();
        return 0;
      default: return kMemberNotFound;
    }
  }

 private:
  void needMode(IOMode m) {
    if (!f_) throwError(54, "Bad file mode: the stream of '" + path_ + "' is closed");
    bool reading = mode_ == ForReading;
    if (reading != (m == ForReading)) fileError(54, path_);
  }

  // Reads the next chunk into the buffer (decoded to UTF-8); false at the end.
  bool fill() {
    if (eof_) return false;
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[65536];
    size_t n = std::fread(chunk, 1, sizeof chunk, f_);
    if (n == 0) {
      if (std::ferror(f_)) fileError(57, path_);
      eof_ = true;
      if (unicode_ && (!carry_.empty() || highSurrogate_)) {
        appendUtf8(buf_, 0xFFFD);
        carry_.clear();
        highSurrogate_ = 0;
      }
      return false;
    }
    if (!unicode_) {
      buf_.append(chunk, n);
      return true;
    }
    carry_.append(chunk, n);
    size_t i = 0;
    if (!bomChecked_ && carry_.size() >= 2) {
      bomChecked_ = true;
      if (carry_[0] == '\xFF' && carry_[1] == '\xFE') i = 2;
    }
    for (; i + 1 < carry_.size(); i += 2) {
      uint32_t u = static_cast<unsigned char>(carry_[i]) | (static_cast<unsigned char>(carry_[i + 1]) << 8);
      if (highSurrogate_) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
          appendUtf8(buf_, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (u - 0xDC00));
          highSurrogate_ = 0;
          continue;
        }
        appendUtf8(buf_, 0xFFFD);
        highSurrogate_ = 0;
      }
      if (u >= 0xD800 && u <= 0xDBFF) highSurrogate_ = u;
      else appendUtf8(buf_, u >= 0xDC00 && u <= 0xDFFF ? 0xFFFD : u);
    }
    carry_.erase(0, i);
    return true;
  }

  bool more() {
    while (pos_ >= buf_.size())
      if (!fill()) return false;
    return true;
  }

  std::string readLine() {
    needMode(ForReading);
    if (!more()) fileError(62, path_);
    size_t from = pos_;
    for (;;) {
      size_t nl = buf_.find_first_of("\r\n", from);
      if (nl == std::string::npos) {
        from = buf_.size() - pos_;
        if (!fill()) {
          std::string line = buf_.substr(pos_);
          pos_ = buf_.size();
          return line;
        }
        from += pos_;
        continue;
      }
      // A CR at the end of the buffer may be the first half of CR LF.
      if (buf_[nl] == '\r' && nl + 1 == buf_.size()) {
        size_t rel = nl - pos_;
        if (fill()) {
          from = pos_ + rel;
          continue;
        }
        nl = pos_ + rel;
      }
      std::string line = buf_.substr(pos_, nl - pos_);
      size_t skip = buf_[nl] == '\r' && nl + 1 < buf_.size() && buf_[nl + 1] == '\n' ? 2 : 1;
      pos_ = nl + skip;
      return line;
    }
  }

  std::string readAll() {
    needMode(ForReading);
    if (!more()) fileError(62, path_);
    while (fill()) {
    }
    std::string all = buf_.substr(pos_);
    pos_ = buf_.size();
    return all;
  }

  void write(const std::string& text) {
    needMode(ForWriting);
    put(unicode_ ? utf8ToUtf16le(text) : text);
  }

  void put(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) errnoError(errno, path_);
  }

  void close() {
    if (!f_) return;
    std::FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0 && mode_ != ForReading) errnoError(errno, path_);
  }

  std::FILE* f_;
  std::string path_;
  IOMode mode_;
  bool unicode_;
  std::string buf_;    // decoded text read ahead
  size_t pos_ = 0;     // next unread byte of buf_
  bool eof_ = false;
  std::string carry_;  // UTF-16 bytes not yet decoded
  uint32_t highSurrogate_ = 0;
  bool bomChecked_ = false;
};

// ---------------------------------------------------------------- FileSystemObject

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The last part of a path, trailing separators ignored.
std::string fileNameOf(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return path.substr(start, end - start);
}

class FileSystemObject : public Object {
 public:
  std::string TypeName() const override { return "FileSystemObject"; }

  int32_t GetDispId(const std::string& name) override {
    static const char* const names[] = {"fileexists",  "folderexists", "createtextfile",   "opentextfile", "deletefile",
                                        "getfilename", "getbasename",  "getextensionname", "buildpath"};
    std::string l = lowerName(name);
    for (int i = 0; i < 9; ++i)
      if (l == names[i]) return i + 1;
    return kDispIdUnknown;
  }

  int32_t Invoke(int32_t id, InvokeKind kind, Variant* a, int argc, Variant& result, ExcepInfo&) override {
    if (kind == InvokeKind::PropPut || kind == InvokeKind::PropPutRef) return kMemberNotFound;
    static const int minArgs[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    static const int maxArgs[] = {0, 1, 1, 3, 4, 2, 1, 1, 1, 2};
    if (id < 1 || id > 9) return kMemberNotFound;
    if (argc < minArgs[id] || argc > maxArgs[id]) throwError(450);
    switch (id) {
      case 1: result = Variant::boolean(isFile(textArg(a[0]))); return 0;
      case 2: result = Variant::boolean(isDir(textArg(a[0]))); return 0;
      case 3: {  // CreateTextFile(name[, overwrite = True[, unicode = False]])
        bool overwrite = given(a, argc, 1) ? toBool(plainValue(a[1])) : true;
        bool unicode = given(a, argc, 2) && toBool(plainValue(a[2]));
        result = Variant::object(open(textArg(a[0]), ForWriting, true, overwrite, unicode));
        return 0;
      }
      case 4: {  // OpenTextFile(name[, mode = ForReading[, create = False[, format = TristateFalse]]])
        int32_t mode = given(a, argc, 1) ? toLong(plainValue(a[1])) : ForReading;
        if (mode != ForReading && mode != ForWriting && mode != ForAppending) throwError(5);
        bool create = given(a, argc, 2) && toBool(plainValue(a[2]));
        int32_t format = given(a, argc, 3) ? toLong(plainValue(a[3])) : TristateFalse;
        if (format != TristateFalse && format != TristateTrue && format != TristateUseDefault) throwError(5);
        result = Variant::object(
            open(textArg(a[0]), static_cast<IOMode>(mode), create, true, format == TristateTrue));
        return 0;
      }
      case 5:  // DeleteFile(spec[, force = False])
        deleteFiles(textArg(a[0]), given(a, argc, 1) && toBool(plainValue(a[1])));
        return 0;
      case 6: result = Variant::str(fileNameOf(textArg(a[0]))); return 0;
      case 7:
      case 8: {
        std::string name = fileNameOf(textArg(a[0]));
        size_t dot = name.rfind('.');
        if (id == 7) result = Variant::str(dot == std::string::npos ? name : name.substr(0, dot));
        else result = Variant::str(dot == std::string::npos ? std::string() : name.substr(dot + 1));
        return 0;
      }
      case 9: {  // BuildPath(path, name)
        std::string path = textArg(a[0]), name = textArg(a[1]);
        if (path.empty()) result = Variant::str(name);
        else if (isSeparator(path.back()) && !name.empty() && isSeparator(name.front())) result = Variant::str(path + name.substr(1));
        else if (isSeparator(path.back()) || (!name.empty() && isSeparator(name.front()))) result = Variant::str(path + name);
        else result = Variant::str(path + "/" + name);
        return 0;
      }
      default: return kMemberNotFound;
    }
  }

 private:
  static ObjectPtr open(const std::string& path, IOMode mode, bool create, bool overwrite, bool unicode) {
    if (path.empty()) fileError(52, path);
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fileError(70, path);
    if (!exists && !create) {
      if (errno == ENOENT || errno == ENOTDIR) fileError(isDir(parentOf(path)) ? 53 : 76, path);
      errnoError(errno, path);
    }
    if (exists && create && mode == ForWriting && !overwrite) fileError(58, path);
    const char* how = mode == ForReading ? "rb" : mode == ForWriting ? "wb" : "ab";
    if (mode == ForReading && !exists) {
      // Reading with the create flag makes an empty file first.
      std::FILE* made = std::fopen(path.c_str(), "ab");
      if (!made) errnoError(errno, path);
      std::fclose(made);
    }
    std::FILE* f = std::fopen(path.c_str(), how);
    if (!f) errnoError(errno, path);
    auto* ts = new TextStream(f, path, mode, unicode);
    ObjectPtr keep(ts);
    ts->begin(mode == ForWriting || !exists || st.st_size == 0);
    return keep;
  }

  // Deletes one file, or every file the last part's wildcards (* ?) match.
  // A read-only file is kept unless force is set.
  static void deleteFiles(const std::string& spec, bool force) {
    if (spec.empty()) fileError(52, spec);
    auto removeOne = [&](const std::string& p) {
      // The owner's write bit stands for the opposite of a read-only attribute.
      struct stat st;
      if (!force && ::stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) fileError(70, p);
      if (::unlink(p.c_str()) != 0) errnoError(errno, p);
    };
    const size_t slash = spec.find_last_of('/');
    std::string name = slash == std::string::npos ? spec : spec.substr(slash + 1);
    if (name.find_first_of("*?") == std::string::npos) {
      if (!isFile(spec)) fileError(isDir(parentOf(spec)) ? 53 : 76, spec);
      removeOne(spec);
      return;
    }
    // "*.*" means every file, also those without an extension.
    if (name == "*.*") name = "*";
    std::string dir = parentOf(spec);
    if (!isDir(dir)) fileError(76, spec);
    std::vector<std::string> hits;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::string leaf = entry.path().filename().string();
      if (::fnmatch(name.c_str(), leaf.c_str(), FNM_PERIOD) == 0 && entry.is_regular_file(ec))
        hits.push_back(slash == std::string::npos ? leaf : spec.substr(0, slash + 1) + leaf);
    }
    if (ec) errnoError(ec.value(), dir);
    if (hits.empty()) fileError(53, spec);
    for (const auto& h : hits) removeOne(h);
  }
};

}  // namespace

ObjectPtr createFileSystemObject() { return ObjectPtr(new FileSystemObject()); }

}  // namespace vbs
