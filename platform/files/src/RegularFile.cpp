/*
 * Opens a file by name without ever blocking, sorts whatever it finds into one Outcome, and reads
 * it only when it is a regular file within the bound. Open judges the descriptor and records the
 * size. ReadAll then reads to the end and applies the same bound again. Problem turns the recorded
 * outcome, errno, mode and sizes into a message. FileKind and SizeText supply its wording.
 */
#include "files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace files {

const char* FileKind(mode_t prmMode) {
  if (S_ISDIR(prmMode)) return "a directory";
  if (S_ISCHR(prmMode)) return "a character device";
  if (S_ISBLK(prmMode)) return "a block device";
  if (S_ISFIFO(prmMode)) return "a FIFO";
  if (S_ISSOCK(prmMode)) return "a socket";
  return "a special file";
}

// Zero falls through to bytes ("0 bytes"); 1572864 is no whole number of MiB but is 1536 KiB.
std::string SizeText(std::uint64_t prmBytes) {
  if (prmBytes != 0 && prmBytes % (std::uint64_t{1} << 20) == 0) return std::to_string(prmBytes >> 20) + " MiB";
  if (prmBytes != 0 && prmBytes % 1024 == 0) return std::to_string(prmBytes >> 10) + " KiB";
  return std::to_string(prmBytes) + (prmBytes == 1 ? " byte" : " bytes");
}

RegularFile RegularFile::Open(const std::string& prmPath, std::uint64_t prmMaxBytes) {
  RegularFile file;
  file.maxBytes = prmMaxBytes;
  const int opened = ::open(prmPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info {};
  if (opened < 0) {
    file.error = errno;
    if (file.error == ENOENT) {
      file.outcome = Outcome::kMissing;
      return file;
    }
    // A socket cannot be opened at all (ENXIO): it is told as what it is.
    if (::stat(prmPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      // Error() is reset to 0 here because the failure is explained by the file's type, not by
      // open's errno.
      file.outcome = Outcome::kNotRegular;
      file.mode = info.st_mode;
      file.error = 0;
      return file;
    }
    // The errno from open stays, e.g. ELOOP for a link to itself.
    file.outcome = Outcome::kCannotOpen;
    return file;
  }
  file.fd = opened;
  if (::fstat(opened, &info) != 0) {
    file.error = errno;
    file.outcome = Outcome::kCannotRead;
    file.Close();
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.outcome = Outcome::kNotRegular;
    file.mode = info.st_mode;
    file.Close();
    return file;
  }
  // The size is kept before the check so that kTooLarge can report how many bytes were found.
  file.bytes = static_cast<std::uint64_t>(info.st_size);
  if (file.bytes > prmMaxBytes) {
    file.outcome = Outcome::kTooLarge;
    file.Close();
    return file;
  }
  // Reads of a regular file never wait; the flag only kept open() from it.
  ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  file.outcome = Outcome::kOpened;
  return file;
}

// The default member initializers make fd -1 first, so the Close in operator= closes nothing here.
RegularFile::RegularFile(RegularFile&& prmOther) noexcept { *this = std::move(prmOther); }

RegularFile& RegularFile::operator=(RegularFile&& prmOther) noexcept {
  if (this != &prmOther) {
    Close();
    outcome = prmOther.outcome;
    // The source is left at -1, so only one object ever closes the descriptor.
    fd = std::exchange(prmOther.fd, -1);
    error = prmOther.error;
    mode = prmOther.mode;
    bytes = prmOther.bytes;
    maxBytes = prmOther.maxBytes;
  }
  return *this;
}

RegularFile::~RegularFile() { Close(); }

// fd is reset, so a second Close or the destructor after a failure does nothing.
void RegularFile::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool RegularFile::ReadAll(std::string* prmText) {
  // When the file is not open, *prmText is left untouched.
  if (outcome != Outcome::kOpened || fd < 0) return false;
  prmText->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      outcome = Outcome::kCannotRead;
      Close();
      return false;
    }
    // At end of file the outcome stays kOpened, so Problem() is empty.
    if (got == 0) return true;
    // A file that grows while it is read stops at the same bound.
    if (prmText->size() + static_cast<std::size_t>(got) > maxBytes) {
      // Example: bound 8, 5 bytes at Open, 9 by now; one read returns 9, 0+9 > 8, so Bytes() is 9
      // and nothing is kept.
      bytes = prmText->size() + static_cast<std::size_t>(got);
      outcome = Outcome::kTooLarge;
      prmText->clear();
      Close();
      return false;
    }
    prmText->append(buffer, static_cast<std::size_t>(got));
  }
}

std::string RegularFile::Problem() const {
  switch (outcome) {
    case Outcome::kOpened:
      return "";
    case Outcome::kMissing:
      return "does not exist";
    case Outcome::kNotRegular:
      return std::string("is ") + FileKind(mode) + ", not a regular file";
    case Outcome::kTooLarge:
      return "holds " + std::to_string(bytes) + " bytes, more than " + SizeText(maxBytes);
    case Outcome::kCannotOpen:
      return std::string("cannot be opened: ") + std::strerror(error);
    case Outcome::kCannotRead:
      return std::string("cannot be read: ") + std::strerror(error);
  }
  // This line is reached only for a value outside the enumerators.
  return "";
}

}  // namespace files
