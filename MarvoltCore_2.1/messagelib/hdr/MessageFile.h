// MessageFile: one binary message catalogue ("<prefix>.<language>.LAN"),
// opened in a chosen language, indexed by message number, read and written.
//
// File layout (all integers signed 32-bit):
//   offset 0   catalogue version, little-endian
//   offset 4   records back to back up to the end of the file:
//              id (big-endian), length (big-endian), `length` raw text bytes
// There is no record count and no trailer; records need not be sorted and the
// first record of a given id wins.
//
// A MessageFile holds no lock: its one user (the message source) serialises
// every call. Only the reference count is atomic. Failures of this layer are
// reported on standard output through MsgFileFatalError and by the result of
// the operation; nothing throws.
#ifndef MESSAGELIB_MESSAGEFILE_H
#define MESSAGELIB_MESSAGEFILE_H

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mvcore/MVCounter.h"

// One record in memory.
struct MessageStruct {
  long MsgId = 0;
  long MsgPos = 0;  // offset of the record's first byte, taken when read
  std::string Msg;
};

// Writes one record (id, length, text up to its first zero byte).
std::ostream& operator<<(std::ostream& prmStream, const MessageStruct& prmMsg);

// Reads one record at the current position. A record cut short by the end of
// the file, or whose length is negative or runs past the end of the file,
// leaves the stream failed (eof set) and the text empty.
std::istream& operator>>(std::istream& prmStream, MessageStruct& prmMsg);

// Convert a 32-bit value in place between machine order and the file's
// big-endian order (the two are the same operation).
void Encode(std::int32_t& prmValue);
void Decode(std::int32_t& prmValue);

// Reports a failure of the catalogue layer on standard output:
// "\nMessage Library Fatal Error: <text>: stopping program execution".
// Despite the wording the process goes on; the caller returns its failure.
void MsgFileFatalError(const std::string& prmText);

class MessageFile {
 public:
  // Open modes.
  enum { ReadMode = 0, CreateMode = 1, AppendMode = 2 };

  // Stores the catalogue directory, the component's file prefix and the
  // language tried first when a requested one cannot be opened (null: none).
  // Opens nothing.
  MessageFile(const char* prmPath, const char* prmPrefix,
              const char* prmDefaultLanguage);
  ~MessageFile();

  MessageFile(const MessageFile&) = delete;
  MessageFile& operator=(const MessageFile&) = delete;

  // Selects and opens the catalogue of a language for reading, falling back
  // to the default language and then to the first catalogue found in the
  // directory. A code equal (ignoring case) to the current one answers true
  // without reopening. Warnings go to standard output.
  bool SetLanguage(const std::string& prmCode);
  const std::string& GetLanguage() const { return LanguageCode; }

  void SetFileName(const std::string& prmName) { CurMessageFileName = prmName; }
  const std::string& GetFileName() const { return CurMessageFileName; }

  // Opens the current file name: ReadMode (must exist; builds the index),
  // CreateMode (truncates and writes the version), AppendMode. Any other
  // mode opens nothing. The result tells whether the file is open.
  bool Open(int prmMode);
  bool IsOpen() const { return MessageStream.is_open(); }
  bool IsWriting() const { return Writing; }
  // Closes the file and forgets its name, language and index.
  // The result tells whether the file is no longer open.
  bool Close();

  // Language codes (lower case, in directory order) of the catalogues of this
  // prefix found in the catalogue directory; duplicates are kept.
  std::vector<std::string> GetAvailableLanguages() const;

  // The version at offset 0, or -1 (with a report) when it cannot be read.
  long GetMessageFileVersion();
  // The version written by the next Open(CreateMode).
  void SetMessageFileVersion(long prmVersion) { MessageFileToCreateVersion = prmVersion; }

  // The text of a number; empty when the number is not in the file.
  std::string FetchMessage(long prmId);
  // Appends one record to a file open for creating or appending. The index
  // is not updated.
  bool WriteMessage(long prmId, const std::string& prmText);

  const std::string& GetDefaultLanguage() const { return itsDefaultLanguage; }
  const std::string& GetPrefix() const { return MessageFilePrefix; }
  const std::string& GetPath() const { return MessageFilePath; }

  // Reference count (atomic: the file is shared by the message sources of
  // several threads); the Release that reaches 0 deletes the file.
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 protected:
  // Indexes every complete record from offset 4: id -> record offset, the
  // first record of an id wins. Stops at the first record that is cut short
  // or whose length is impossible; the records before it stay indexed.
  bool BuildFileIndex(std::map<long, long>& prmIndex);
  // Full path of the catalogue of a language: "<prefix>.<code>.LAN" in the
  // catalogue directory. When no file of exactly that name exists, a file
  // whose name differs only in letter case is taken. Empty when the name
  // would be too long.
  std::string GetMessageFileName(const std::string& prmCode) const;
  void SetLanguageCode(const std::string& prmCode) { LanguageCode = prmCode; }

 private:
  bool SetLanguage(const std::string& prmCode, std::vector<std::string>& prmTried);

  std::string CurMessageFileName;
  std::string LanguageCode;
  std::unique_ptr<std::map<long, long>> IndexP;
  // Texts already read from the open file, by id: statuses are built from
  // message numbers in inner loops, and a fetch should not cost a file read.
  std::map<long, std::string> TextCache;
  std::fstream MessageStream;
  long MessageFileToCreateVersion = -1;
  bool Writing = false;
  std::string MessageFilePrefix;
  std::string MessageFilePath;
  std::string SubstituedLanguageCode;
  std::string itsDefaultLanguage;
};

#endif  // MESSAGELIB_MESSAGEFILE_H
