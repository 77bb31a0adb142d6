// MessageFile: reading, indexing and writing one binary message catalogue.
#include "MessageFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string prmText) {
  for (char& c : prmText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return prmText;
}

bool EqualNoCase(const std::string& prmA, const std::string& prmB) {
  return prmA.size() == prmB.size() && Lower(prmA) == Lower(prmB);
}

bool Contains(const std::vector<std::string>& prmList, const std::string& prmCode) {
  for (const std::string& s : prmList) {
    if (EqualNoCase(s, prmCode)) return true;
  }
  return false;
}

// Names of the regular files of a directory, sorted so that the choice of a
// last-resort language does not depend on the file system's order.
std::vector<std::string> ListFiles(const std::string& prmDir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(prmDir.empty() ? fs::path(".") : fs::path(prmDir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_regular_file(typeEc)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reads exactly prmSize bytes; false when fewer arrive.
bool ReadBytes(std::istream& prmStream, char* prmBuffer, std::streamsize prmSize) {
  prmStream.read(prmBuffer, prmSize);
  return prmStream.gcount() == prmSize;
}

bool ReadInt32BE(std::istream& prmStream, std::int32_t& prmValue) {
  char raw[4];
  if (!ReadBytes(prmStream, raw, 4)) return false;
  std::int32_t v;
  std::memcpy(&v, raw, 4);
  Decode(v);
  prmValue = v;
  return true;
}

void WriteInt32BE(std::ostream& prmStream, std::int32_t prmValue) {
  Encode(prmValue);
  char raw[4];
  std::memcpy(raw, &prmValue, 4);
  prmStream.write(raw, 4);
}

}  // namespace

void Encode(std::int32_t& prmValue) {
  if constexpr (std::endian::native == std::endian::little) {
    auto u = static_cast<std::uint32_t>(prmValue);
    u = (u >> 24) | ((u >> 8) & 0x0000FF00u) | ((u << 8) & 0x00FF0000u) | (u << 24);
    prmValue = static_cast<std::int32_t>(u);
  }
}

void Decode(std::int32_t& prmValue) { Encode(prmValue); }

void MsgFileFatalError(const std::string& prmText) {
  std::cout << "\nMessage Library Fatal Error: " << prmText << ": stopping program execution"
            << std::endl;
}

std::ostream& operator<<(std::ostream& prmStream, const MessageStruct& prmMsg) {
  // The text ends at its first zero byte, as a C string would.
  const std::size_t len = std::min(prmMsg.Msg.size(), prmMsg.Msg.find('\0'));
  WriteInt32BE(prmStream, static_cast<std::int32_t>(prmMsg.MsgId));
  WriteInt32BE(prmStream, static_cast<std::int32_t>(len));
  prmStream.write(prmMsg.Msg.data(), static_cast<std::streamsize>(len));
  return prmStream;
}

std::istream& operator>>(std::istream& prmStream, MessageStruct& prmMsg) {
  prmMsg.Msg.clear();
  prmMsg.MsgPos = static_cast<long>(prmStream.tellg());
  std::int32_t id = 0, length = 0;
  if (!ReadInt32BE(prmStream, id)) return prmStream;
  prmMsg.MsgId = id;
  if (!ReadInt32BE(prmStream, length)) return prmStream;

  // A length the file cannot hold means the rest of the file is damaged:
  // report it as the end of the file rather than trusting it.
  const std::streamoff here = prmStream.tellg();
  prmStream.seekg(0, std::ios::end);
  const std::streamoff end = prmStream.tellg();
  prmStream.seekg(here);
  if (length < 0 || here < 0 || end < 0 || length > end - here) {
    prmStream.setstate(std::ios::eofbit | std::ios::failbit);
    return prmStream;
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  if (length > 0 && !ReadBytes(prmStream, text.data(), length)) return prmStream;
  prmMsg.Msg = std::move(text);
  return prmStream;
}

MessageFile::MessageFile(const char* prmPath, const char* prmPrefix,
                         const char* prmDefaultLanguage)
    : MessageFilePrefix(prmPrefix ? prmPrefix : ""),
      MessageFilePath(prmPath ? prmPath : ""),
      itsDefaultLanguage(prmDefaultLanguage ? prmDefaultLanguage : "") {}

MessageFile::~MessageFile() {
  if (IsOpen()) Close();
}

bool MessageFile::Open(int prmMode) {
  if (prmMode != ReadMode && prmMode != CreateMode && prmMode != AppendMode) return false;
  if (CurMessageFileName.empty()) MsgFileFatalError("Invalid (empty) message file name");
  if (MessageStream.is_open()) MessageStream.close();
  MessageStream.clear();

  switch (prmMode) {
    case ReadMode:
      MessageStream.open(CurMessageFileName, std::ios::in | std::ios::binary);
      if (!MessageStream.is_open()) return false;
      IndexP = std::make_unique<std::map<long, long>>();
      TextCache.clear();
      BuildFileIndex(*IndexP);
      return true;
    case CreateMode: {
      MessageStream.open(CurMessageFileName, std::ios::out | std::ios::trunc | std::ios::binary);
      if (!MessageStream.is_open()) return false;
      Writing = true;
      // The version is the machine word as it stands (little-endian).
      const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(MessageFileToCreateVersion));
      const char raw[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
      MessageStream.write(raw, 4);
      return true;
    }
    default:
      MessageStream.open(CurMessageFileName, std::ios::out | std::ios::app | std::ios::binary);
      if (!MessageStream.is_open()) return false;
      Writing = true;
      return true;
  }
}

bool MessageFile::Close() {
  MessageStream.close();
  MessageStream.clear();
  if (!Writing) IndexP.reset();
  TextCache.clear();
  Writing = false;
  MessageFileToCreateVersion = -1;
  CurMessageFileName.clear();
  LanguageCode.clear();
  return !MessageStream.is_open();
}

bool MessageFile::BuildFileIndex(std::map<long, long>& prmIndex) {
  TextCache.clear();
  MessageStream.clear();
  MessageStream.seekg(4);
  while (MessageStream) {
    MessageStruct msg;
    MessageStream >> msg;
    if (!MessageStream) break;
    prmIndex.emplace(msg.MsgId, msg.MsgPos);  // an id already there stays
  }
  MessageStream.clear();
  return true;
}

std::string MessageFile::FetchMessage(long prmId) {
  MessageStream.clear();
  if (!IndexP || !MessageStream.is_open() || Writing) return std::string();
  auto it = IndexP->find(prmId);
  if (it == IndexP->end()) return std::string();
  auto cached = TextCache.find(prmId);
  if (cached != TextCache.end()) return cached->second;
  MessageStream.seekg(it->second);
  MessageStruct msg;
  const bool read = static_cast<bool>(MessageStream >> msg);
  MessageStream.clear();
  if (read) TextCache.emplace(prmId, msg.Msg);
  return msg.Msg;
}

bool MessageFile::WriteMessage(long prmId, const std::string& prmText) {
  if (!IsOpen() || !Writing) {
    MsgFileFatalError("Can't write message to file");
    return false;
  }
  MessageStruct msg;
  msg.MsgId = prmId;
  msg.Msg = prmText;
  MessageStream << msg;
  MessageStream.flush();
  return static_cast<bool>(MessageStream);
}

long MessageFile::GetMessageFileVersion() {
  if (!IsOpen()) {
    MsgFileFatalError("Can't read message file version: file is not open");
    return -1;
  }
  MessageStream.clear();
  MessageStream.seekg(0);
  unsigned char raw[4];
  if (!ReadBytes(MessageStream, reinterpret_cast<char*>(raw), 4)) {
    MessageStream.clear();
    MsgFileFatalError("Can't read message file version");
    return -1;
  }
  MessageStream.clear();
  const std::uint32_t v = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (std::uint32_t(raw[3]) << 24);
  return static_cast<std::int32_t>(v);
}

std::vector<std::string> MessageFile::GetAvailableLanguages() const {
  std::vector<std::string> codes;
  const std::string prefix = Lower(MessageFilePrefix);
  for (const std::string& name : ListFiles(MessageFilePath)) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string base = Lower(name.substr(0, dot));
    if (base.find(prefix) == std::string::npos) continue;
    if (!EqualNoCase(name.substr(dot + 1), "LAN")) continue;
    const std::size_t first = base.find('.');
    codes.push_back(first == std::string::npos ? base : base.substr(first + 1));
  }
  return codes;
}

std::string MessageFile::GetMessageFileName(const std::string& prmCode) const {
  // The name was built in a fixed 150-byte buffer; a longer one has no file.
  const std::string name = MessageFilePrefix + "." + prmCode + ".LAN";
  if (name.size() >= 150) return std::string();
  const fs::path dir(MessageFilePath);
  const fs::path exact = dir / name;
  std::error_code ec;
  if (fs::exists(exact, ec)) return exact.string();
  // Catalogue codes are asked for in any letter case ("enu", "ENU") while the
  // file system tells case apart: take the file that differs only in case.
  for (const std::string& candidate : ListFiles(MessageFilePath)) {
    if (EqualNoCase(candidate, name)) return (dir / candidate).string();
  }
  return exact.string();
}

bool MessageFile::SetLanguage(const std::string& prmCode) {
  std::vector<std::string> tried;
  return SetLanguage(prmCode, tried);
}

// One request walks the fall-back chain requested code -> default language ->
// first listed catalogue. Each code is tried at most once per request, so a
// catalogue that is listed but cannot be opened ends the chain instead of
// sending the default and that code back and forth for ever.
bool MessageFile::SetLanguage(const std::string& prmCode, std::vector<std::string>& prmTried) {
  if (prmCode.empty()) {
    MsgFileFatalError("Invalid (empty) language code");
    return false;
  }
  prmTried.push_back(prmCode);
  const std::vector<std::string> available = GetAvailableLanguages();
  if (EqualNoCase(prmCode, LanguageCode)) return true;

  const std::string fileName = GetMessageFileName(prmCode);
  if (fileName.empty()) {
    MsgFileFatalError("Can't get message file name associated to language code '" + prmCode + "'");
    return false;
  }
  if (IsOpen()) Close();
  CurMessageFileName = fileName;
  LanguageCode = prmCode;
  if (Open(ReadMode)) return true;

  if (!itsDefaultLanguage.empty() && !EqualNoCase(itsDefaultLanguage, prmCode) &&
      !Contains(prmTried, itsDefaultLanguage)) {
    std::cout << "[MSGLib Warning]: <" << prmCode << "> is not a valid language code. Trying <"
              << itsDefaultLanguage << "> instead..." << std::endl;
    return SetLanguage(itsDefaultLanguage, prmTried);
  }
  if (available.empty() || EqualNoCase(available.front(), prmCode) ||
      Contains(prmTried, available.front())) {
    return false;
  }
  if (prmCode != SubstituedLanguageCode) {
    std::cout << "[MSGLib Warning]: <" << prmCode << "> is not a valid language code. Language <"
              << available.front() << "> will be used instead." << std::endl;
    SubstituedLanguageCode = prmCode;
  }
  return SetLanguage(available.front(), prmTried);
}
