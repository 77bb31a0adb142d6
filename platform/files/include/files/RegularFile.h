// RegularFile: opens and reads a file that a setting names, refusing
// whatever is no regular file of a bounded size before a byte of it is read.
//
// A setting (an environment variable, a line of a configuration file) may
// name anything: /dev/zero, read whole, never ends; a FIFO holds its
// reader in open() until a writer comes, out of reach of any stop; a
// directory or a socket reads nothing sensible; a log or a disk image named
// by mistake would be read into memory whole. Open answers at once in every
// case: the file is opened without waiting (O_NONBLOCK) and judged by
// fstat of the descriptor, so that no name can be swapped between the look
// and the read.
//
//   files::RegularFile file = files::RegularFile::Open(path, 16 << 20);
//   std::string text;
//   if (!file.ReadAll(&text)) return path + " " + file.Problem();
//   // file.Outcome() == kMissing: there is no such file (ReadAll fails too)
//
// A RegularFile owns its descriptor and closes it when it goes. One object
// serves one thread at a time.
#ifndef FILES_REGULARFILE_H
#define FILES_REGULARFILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace files {

class RegularFile {
 public:
  enum class Outcome {
    kOpened,      // a regular file of at most the bound, open for reading
    kMissing,     // no file of that name (ENOENT)
    kNotRegular,  // a directory, a device, a FIFO or a socket: nothing read
    kTooLarge,    // more bytes than the bound: nothing read (or no more)
    kCannotOpen,  // open() failed otherwise (Error() says why)
    kCannotRead,  // read() failed (Error() says why)
  };

  // Opens prmPath for reading when it is a regular file of at most
  // prmMaxBytes; never waits.
  static RegularFile Open(const std::string& prmPath, std::uint64_t prmMaxBytes);

  RegularFile(RegularFile&& prmOther) noexcept;
  RegularFile& operator=(RegularFile&& prmOther) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Reads the file from where it stands to its end into *prmText. False,
  // with Outcome() saying why, when it was not opened, a read fails, or it
  // grows past the bound while it is read (Bytes() then counts what was
  // there by then).
  bool ReadAll(std::string* prmText);

  Outcome GetOutcome() const { return outcome; }
  bool IsOpen() const { return fd >= 0; }
  int Descriptor() const { return fd; }
  // The errno of kMissing, kCannotOpen and kCannotRead; 0 otherwise.
  int Error() const { return error; }
  // kNotRegular: the file's type bits (st_mode).
  mode_t Mode() const { return mode; }
  // kTooLarge: the bytes found; kOpened: the size when opened.
  std::uint64_t Bytes() const { return bytes; }
  std::uint64_t MaxBytes() const { return maxBytes; }

  // What is wrong, to follow the file's name in a message: "is a FIFO, not
  // a regular file", "holds 70000000 bytes, more than 64 MiB",
  // "cannot be opened: Permission denied", "does not exist"; empty when
  // the file is open and read well.
  std::string Problem() const;

 private:
  RegularFile() = default;
  void Close();

  Outcome outcome = Outcome::kMissing;
  int fd = -1;
  int error = 0;
  mode_t mode = 0;
  std::uint64_t bytes = 0;
  std::uint64_t maxBytes = 0;
};

// What a file that is no regular file is, by its type bits: "a directory",
// "a character device", "a block device", "a FIFO", "a socket", else
// "a special file".
const char* FileKind(mode_t prmMode);

// A size in the largest whole unit that states it exactly: "64 MiB",
// "1536 KiB", "100 bytes".
std::string SizeText(std::uint64_t prmBytes);

}  // namespace files

#endif  // FILES_REGULARFILE_H
