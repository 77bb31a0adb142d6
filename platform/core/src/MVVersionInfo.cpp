// MVVersionInfo: finds the ".zep_version" section of an ELF file and parses
// its lines.
#include "mvcore/MVVersionInfo.h"

#include <elf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Reads prmSize bytes at prmOffset; false when the file is shorter.
bool ReadAt(std::ifstream& prmIn, std::uint64_t prmOffset, void* prmBuffer, std::uint64_t prmSize,
            std::uint64_t prmFileSize) {
  if (prmOffset > prmFileSize || prmSize > prmFileSize - prmOffset) return false;
  prmIn.seekg(static_cast<std::streamoff>(prmOffset));
  prmIn.read(static_cast<char*>(prmBuffer), static_cast<std::streamsize>(prmSize));
  return static_cast<bool>(prmIn);
}

// The section's bytes into prmText; an errno value on failure.
int ReadSection(const std::string& prmPath, const char* prmName, std::string& prmText) {
  std::ifstream in(prmPath, std::ios::binary);
  if (!in) {
    int err = errno;
    return err != 0 ? err : ENOENT;
  }
  in.seekg(0, std::ios::end);
  std::uint64_t fileSize = static_cast<std::uint64_t>(in.tellg());

  Elf64_Ehdr header;
  if (!ReadAt(in, 0, &header, sizeof header, fileSize) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return ENOEXEC;
  }
  if (header.e_shoff == 0) return ENODATA;

  // Very large files keep the section count and the name-table index in
  // the first section header.
  Elf64_Shdr first;
  if (!ReadAt(in, header.e_shoff, &first, sizeof first, fileSize)) return ENOEXEC;
  std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  std::uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  if (count == 0 || namesIndex >= count) return ENODATA;

  Elf64_Shdr namesHeader;
  if (!ReadAt(in, header.e_shoff + namesIndex * sizeof(Elf64_Shdr), &namesHeader, sizeof namesHeader, fileSize)) {
    return ENOEXEC;
  }
  // Sizes are checked against the file before any buffer is made for them:
  // a damaged header must not ask for more memory than the file holds.
  if (namesHeader.sh_offset > fileSize || namesHeader.sh_size > fileSize - namesHeader.sh_offset) return ENOEXEC;
  std::string names(namesHeader.sh_size, '\0');
  if (!ReadAt(in, namesHeader.sh_offset, names.data(), names.size(), fileSize)) return ENOEXEC;

  for (std::uint64_t i = 1; i < count; ++i) {
    Elf64_Shdr section;
    if (!ReadAt(in, header.e_shoff + i * sizeof(Elf64_Shdr), &section, sizeof section, fileSize)) return ENOEXEC;
    if (section.sh_name >= names.size() || std::strcmp(names.c_str() + section.sh_name, prmName) != 0) continue;
    if (section.sh_type == SHT_NOBITS) return ENODATA;
    if (section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset) return ENOEXEC;
    std::string bytes(section.sh_size, '\0');
    if (!ReadAt(in, section.sh_offset, bytes.data(), bytes.size(), fileSize)) return ENOEXEC;
    prmText.assign(bytes.c_str());  // the block ends at its first NUL
    return 0;
  }
  return ENODATA;
}

std::array<std::uint16_t, 4> ParseVersion(const std::string& prmText) {
  std::array<std::uint16_t, 4> parts{0, 0, 0, 0};
  unsigned values[4] = {0, 0, 0, 0};
  int n = std::sscanf(prmText.c_str(), "%u.%u.%u.%u", &values[0], &values[1], &values[2], &values[3]);
  for (int i = 0; i < n && i < 4; ++i) parts[i] = static_cast<std::uint16_t>(values[i]);
  return parts;
}

}  // namespace

bool MVVersionInfo::Load(const std::string& prmPath) {
  text_.clear();
  values_.clear();
  std::string text;
  error_ = ReadSection(prmPath, MV_VERSION_SECTION, text);
  if (error_ != 0) return false;
  LoadText(text);
  return true;
}

void MVVersionInfo::LoadText(const std::string& prmText) {
  error_ = 0;
  text_ = prmText;
  values_.clear();
  std::string::size_type start = 0;
  while (start < prmText.size()) {
    std::string::size_type stop = prmText.find('\n', start);
    if (stop == std::string::npos) stop = prmText.size();
    std::string line = prmText.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string::size_type eq = line.find('=');
    if (eq != std::string::npos && eq > 0) values_.emplace(line.substr(0, eq), line.substr(eq + 1));
    start = stop + 1;
  }
}

std::array<std::uint16_t, 4> MVVersionInfo::GetFixedFileVersion() const {
  std::string v;
  return GetValue("FixedFileVersion", v) ? ParseVersion(v) : std::array<std::uint16_t, 4>{0, 0, 0, 0};
}

std::array<std::uint16_t, 4> MVVersionInfo::GetFixedProductVersion() const {
  std::string v;
  return GetValue("FixedProductVersion", v) ? ParseVersion(v) : std::array<std::uint16_t, 4>{0, 0, 0, 0};
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> MVVersionInfo::GetTranslations() const {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  std::string list;
  if (!GetValue("Translation", list)) return pairs;
  std::string::size_type pos = 0;
  while (pos < list.size()) {
    std::string::size_type start = list.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    std::string::size_type stop = list.find_first_of(" \t", start);
    std::string word = list.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    pos = stop == std::string::npos ? list.size() : stop;
    if (word.size() != 8) continue;
    char* end = nullptr;
    unsigned long value = std::strtoul(word.c_str(), &end, 16);
    if (*end != '\0') continue;
    pairs.emplace_back(static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFF));
  }
  return pairs;
}

bool MVVersionInfo::GetValue(const std::string& prmKey, std::string& prmValueR) const {
  auto it = values_.find(prmKey);
  if (it == values_.end()) return false;
  prmValueR = it->second;
  return true;
}
