// MVVersionInfo: the version block that the build embeds in a program,
// library or plug-in (CMake function zep_embed_version), read from the file.
//
// The block is text in the ELF section ".zep_version", one entry a line:
//   FixedFileVersion=2.0.0.0
//   FixedProductVersion=2.0.0.0
//   Translation=040904E4            (language and code page, hex; several
//                                    pairs separated by blanks)
//   040904E4\CompanyName=...        (string entries by translation)
#ifndef MVCORE_MVVERSIONINFO_H
#define MVCORE_MVVERSIONINFO_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The user's default language and the ANSI code page of this platform's
// version blocks: US English, Western European.
constexpr unsigned MV_USER_DEFAULT_LANGUAGE = 0x0409;
constexpr unsigned MV_ANSI_CODE_PAGE = 1252;

// The name of the ELF section that holds the block.
constexpr const char* MV_VERSION_SECTION = ".zep_version";

class MVVersionInfo {
 public:
  // Reads the block of prmPath. False when there is none, with
  // GetError() ENOENT (no such file), ENODATA (no version block),
  // ENOEXEC (not an ELF file) or another errno of the read.
  bool Load(const std::string& prmPath);
  // Parses a block's text directly.
  void LoadText(const std::string& prmText);

  int GetError() const { return error_; }
  const std::string& GetText() const { return text_; }

  // "a.b.c.d" of FixedFileVersion / FixedProductVersion as four 16-bit
  // parts; zeros when absent or unreadable.
  std::array<std::uint16_t, 4> GetFixedFileVersion() const;
  std::array<std::uint16_t, 4> GetFixedProductVersion() const;
  // The (language, code page) pairs in the order given.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> GetTranslations() const;
  // The entry named prmKey ("FixedFileVersion", "040904E4\\CompanyName");
  // false when the block has none.
  bool GetValue(const std::string& prmKey, std::string& prmValueR) const;

 private:
  int error_ = 0;
  std::string text_;
  std::map<std::string, std::string> values_;
};

#endif  // MVCORE_MVVERSIONINFO_H
