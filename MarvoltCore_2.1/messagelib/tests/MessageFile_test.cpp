// Tests of the binary catalogue file: layout, index, language fall-backs.
#include "MessageFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<unsigned char>;

void PutBE(Bytes& prmOut, std::int32_t prmValue) {
  const auto u = static_cast<std::uint32_t>(prmValue);
  prmOut.insert(prmOut.end(), {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                               static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)});
}

// One record as the file holds it; prmLength overrides the true length.
void PutRecord(Bytes& prmOut, std::int32_t prmId, const std::string& prmText,
               std::int32_t prmLength = -2) {
  PutBE(prmOut, prmId);
  PutBE(prmOut, prmLength == -2 ? static_cast<std::int32_t>(prmText.size()) : prmLength);
  prmOut.insert(prmOut.end(), prmText.begin(), prmText.end());
}

class MessageFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& prmName) const { return (dir / prmName).string(); }

  void WriteFile(const std::string& prmName, const Bytes& prmBytes) const {
    std::ofstream out(Path(prmName), std::ios::binary);
    out.write(reinterpret_cast<const char*>(prmBytes.data()), static_cast<std::streamsize>(prmBytes.size()));
  }

  Bytes ReadFile(const std::string& prmName) const {
    std::ifstream in(Path(prmName), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A small catalogue holding message 1 with a text naming its language.
  void Catalogue(const std::string& prmName, const std::string& prmText) const {
    Bytes b = {1, 0, 0, 0};
    PutRecord(b, 1, prmText);
    WriteFile(prmName, b);
  }

  testsupport::TempDir tmp{"messagelib"};
  fs::path dir = tmp.Path();
};

TEST_F(MessageFileTest, CreatedCatalogueHasTheExactLayoutAndReadsBack) {
  {
    MessageFile f(dir.c_str(), "P", nullptr);
    f.SetFileName(Path("P.ENU.LAN"));
    f.SetMessageFileVersion(7);
    ASSERT_TRUE(f.Open(MessageFile::CreateMode));
    EXPECT_TRUE(f.IsWriting());
    EXPECT_TRUE(f.WriteMessage(3001, "abc"));
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsWriting());
  }
  const Bytes expected = {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0xB9,
                          0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63};
  EXPECT_EQ(ReadFile("P.ENU.LAN"), expected);

  MessageFile f(dir.c_str(), "P", nullptr);
  f.SetFileName(Path("P.ENU.LAN"));
  ASSERT_TRUE(f.Open(MessageFile::ReadMode));
  EXPECT_EQ(f.GetMessageFileVersion(), 7);
  EXPECT_EQ(f.FetchMessage(3001), "abc");
  EXPECT_EQ(f.FetchMessage(3002), "");

  // Append adds records behind the existing ones; a text ends at a zero byte.
  MessageFile w(dir.c_str(), "P", nullptr);
  w.SetFileName(Path("P.ENU.LAN"));
  ASSERT_TRUE(w.Open(MessageFile::AppendMode));
  EXPECT_TRUE(w.WriteMessage(3002, std::string("de\0f", 4)));
  w.Close();
  ASSERT_TRUE(f.Open(MessageFile::ReadMode));
  EXPECT_EQ(f.FetchMessage(3002), "de");
  EXPECT_EQ(ReadFile("P.ENU.LAN").size(), 15u + 10u);
}

TEST_F(MessageFileTest, IndexKeepsFirstDuplicateAndStopsAtDamage) {
  struct Case {
    const char* what;
    std::int32_t tailLength;  // length field of a damaged last record
    std::string tailText;
    bool recordBehind;  // a sound record follows the damaged one
  };
  const Case cases[] = {
      {"cut short by the end of the file", 10, "abc", false},
      {"negative length", -5, "abcdefgh", true},
      {"length past the end", 0x7FFFFFFF, "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = {1, 0, 0, 0};
    PutRecord(b, 10, "first");
    PutRecord(b, 11, "");
    PutRecord(b, 10, "second");
    PutRecord(b, 12, std::string(3000, 'x'));  // longer than the old 1023-byte buffer
    PutRecord(b, 13, c.tailText, c.tailLength);
    if (c.recordBehind) PutRecord(b, 14, "after");  // behind the damage: not reachable
    WriteFile("P.ENU.LAN", b);

    MessageFile f(dir.c_str(), "P", nullptr);
    f.SetFileName(Path("P.ENU.LAN"));
    ASSERT_TRUE(f.Open(MessageFile::ReadMode));
    EXPECT_EQ(f.FetchMessage(10), "first");
    EXPECT_EQ(f.FetchMessage(11), "");
    EXPECT_EQ(f.FetchMessage(12), std::string(3000, 'x'));
    EXPECT_EQ(f.FetchMessage(13), "");
    EXPECT_EQ(f.FetchMessage(14), "");
    EXPECT_EQ(f.FetchMessage(10), "first");  // the stream recovers after a miss
  }
}

TEST_F(MessageFileTest, FailuresAreReportedAndAnswered) {
  WriteFile("short.LAN", {7, 0});
  MessageFile f(dir.c_str(), "P", nullptr);
  f.SetFileName(Path("short.LAN"));
  ASSERT_TRUE(f.Open(MessageFile::ReadMode));
  CaptureStdout();
  EXPECT_EQ(f.GetMessageFileVersion(), -1);
  EXPECT_EQ(GetCapturedStdout(),
            "\nMessage Library Fatal Error: Can't read message file version: stopping program execution\n");
  EXPECT_EQ(f.FetchMessage(1), "");

  CaptureStdout();
  EXPECT_FALSE(f.WriteMessage(1, "x"));  // open for reading only
  EXPECT_EQ(GetCapturedStdout(),
            "\nMessage Library Fatal Error: Can't write message to file: stopping program execution\n");

  EXPECT_FALSE(f.Open(3));
  f.Close();
  EXPECT_FALSE(f.Open(3));
  EXPECT_FALSE(f.IsOpen());

  CaptureStdout();
  EXPECT_EQ(f.GetMessageFileVersion(), -1);
  EXPECT_EQ(GetCapturedStdout(),
            "\nMessage Library Fatal Error: Can't read message file version: file is not open: "
            "stopping program execution\n");

  f.SetFileName(Path("missing.LAN"));
  EXPECT_FALSE(f.Open(MessageFile::ReadMode));
  EXPECT_FALSE(fs::exists(Path("missing.LAN")));  // reading never creates

  f.SetFileName("");
  CaptureStdout();
  EXPECT_FALSE(f.Open(MessageFile::ReadMode));
  EXPECT_EQ(GetCapturedStdout(),
            "\nMessage Library Fatal Error: Invalid (empty) message file name: stopping program execution\n");

  CaptureStdout();
  EXPECT_FALSE(f.SetLanguage(""));
  EXPECT_EQ(GetCapturedStdout(),
            "\nMessage Library Fatal Error: Invalid (empty) language code: stopping program execution\n");

  CaptureStdout();
  EXPECT_FALSE(f.SetLanguage(std::string(150, 'L')));
  EXPECT_EQ(GetCapturedStdout(), "\nMessage Library Fatal Error: Can't get message file name associated "
                                 "to language code '" + std::string(150, 'L') +
                                     "': stopping program execution\n");
}

TEST_F(MessageFileTest, LanguageListingFollowsTheNamingRules) {
  for (const char* name : {"ZEPLibMsgFile.ENU.LAN", "ZEPLibMsgFile.LAN", "xxZEPLibMsgFile.DEU.lan",
                           "Other.FRA.LAN", "ZEPLibMsgFile.ENU.txt", "zeplibmsgfile.a.b.LAN", "README"}) {
    Catalogue(name, "x");
  }
  fs::create_directory(dir / "ZEPLibMsgFile.SUB.LAN");  // not a file
  MessageFile f(dir.c_str(), "ZEPLibMsgFile", nullptr);
  // Sorted by file name; the code is the lower-cased base after its first
  // point, the whole base when it has none.
  const std::vector<std::string> expected = {"enu", "zeplibmsgfile", "deu", "a.b"};
  EXPECT_EQ(f.GetAvailableLanguages(), expected);

  MessageFile none((dir / "absent").c_str(), "ZEPLibMsgFile", nullptr);
  EXPECT_TRUE(none.GetAvailableLanguages().empty());
}

TEST_F(MessageFileTest, CodeInOtherCaseOpensTheCatalogueAndKeepsItsSpelling) {
  Catalogue("P.ENU.LAN", "english");
  MessageFile f(dir.c_str(), "P", "ENU");
  CaptureStdout();
  EXPECT_TRUE(f.SetLanguage("enu"));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(f.GetLanguage(), "enu");
  EXPECT_EQ(f.GetFileName(), Path("P.ENU.LAN"));
  EXPECT_EQ(f.FetchMessage(1), "english");

  // The same code again, in any case, changes nothing: no reopen.
  fs::remove(Path("P.ENU.LAN"));
  EXPECT_TRUE(f.SetLanguage("ENU"));
  EXPECT_EQ(f.GetLanguage(), "enu");
  EXPECT_EQ(f.FetchMessage(1), "english");
}

TEST_F(MessageFileTest, MissingCodeFallsBackToTheDefault) {
  Catalogue("P.ENU.LAN", "english");
  MessageFile f(dir.c_str(), "P", "ENU");
  CaptureStdout();
  EXPECT_TRUE(f.SetLanguage("XYZ"));
  EXPECT_EQ(GetCapturedStdout(), "[MSGLib Warning]: <XYZ> is not a valid language code. Trying <ENU> instead...\n");
  EXPECT_EQ(f.GetLanguage(), "ENU");
  EXPECT_EQ(f.FetchMessage(1), "english");
}

TEST_F(MessageFileTest, MissingCodeWithoutDefaultTakesTheFirstListedCatalogue) {
  Catalogue("P.DEU.LAN", "deutsch");
  MessageFile f(dir.c_str(), "P", nullptr);
  const std::string line = "[MSGLib Warning]: <XYZ> is not a valid language code. Language <deu> will be used instead.\n";
  CaptureStdout();
  EXPECT_TRUE(f.SetLanguage("XYZ"));
  EXPECT_EQ(GetCapturedStdout(), line);
  EXPECT_EQ(f.GetLanguage(), "deu");
  EXPECT_EQ(f.FetchMessage(1), "deutsch");

  // Asking again reopens the substitute silently.
  CaptureStdout();
  EXPECT_TRUE(f.SetLanguage("XYZ"));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(f.FetchMessage(1), "deutsch");
  // Another missing code is announced once too.
  CaptureStdout();
  EXPECT_TRUE(f.SetLanguage("QQQ"));
  EXPECT_EQ(GetCapturedStdout(),
            "[MSGLib Warning]: <QQQ> is not a valid language code. Language <deu> will be used instead.\n");
}

TEST_F(MessageFileTest, MissingDefaultRepeatsTryingButAnnouncesTheSubstituteOnce) {
  Catalogue("P.DEU.LAN", "deutsch");
  MessageFile f(dir.c_str(), "P", "ENU");
  const std::string trying = "[MSGLib Warning]: <XYZ> is not a valid language code. Trying <ENU> instead...\n";
  const std::string used = "[MSGLib Warning]: <ENU> is not a valid language code. Language <deu> will be used instead.\n";
  CaptureStdout();
  EXPECT_TRUE(f.SetLanguage("XYZ"));
  EXPECT_EQ(GetCapturedStdout(), trying + used);
  CaptureStdout();
  EXPECT_TRUE(f.SetLanguage("XYZ"));
  EXPECT_EQ(GetCapturedStdout(), trying);
  EXPECT_EQ(f.FetchMessage(1), "deutsch");
}

TEST_F(MessageFileTest, NoUsableCatalogueEndsTheChain) {
  {
    MessageFile f(dir.c_str(), "P", "ENU");
    CaptureStdout();
    EXPECT_FALSE(f.SetLanguage("XYZ"));
    GetCapturedStdout();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.FetchMessage(1), "");
  }
  // A listed catalogue whose name cannot be opened under its listed code
  // ("P.LAN" lists as "p", and "P.p.LAN" does not exist): the default and
  // that code must not call each other for ever.
  Catalogue("P.LAN", "x");
  MessageFile f(dir.c_str(), "P", "ENU");
  CaptureStdout();
  EXPECT_FALSE(f.SetLanguage("XYZ"));
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out, "[MSGLib Warning]: <XYZ> is not a valid language code. Trying <ENU> instead...\n"
                 "[MSGLib Warning]: <ENU> is not a valid language code. Language <p> will be used instead.\n");
  EXPECT_FALSE(f.IsOpen());
}

TEST(MessageFileCodec, EncodeIsBigEndianAndItsOwnInverse) {
  std::int32_t v = 3001;
  Encode(v);
  unsigned char raw[4];
  std::memcpy(raw, &v, 4);
  EXPECT_EQ(raw[0], 0x00);
  EXPECT_EQ(raw[2], 0x0B);
  EXPECT_EQ(raw[3], 0xB9);
  Decode(v);
  EXPECT_EQ(v, 3001);
}

TEST(MessageFileCount, LastReleaseDeletes) {
  auto* f = new MessageFile("", "P", nullptr);
  EXPECT_EQ(f->AddRef(), 1u);
  EXPECT_EQ(f->AddRef(), 2u);
  EXPECT_EQ(f->Release(), 1u);
  EXPECT_EQ(f->NbRef(), 1u);
  EXPECT_EQ(f->Release(), 0u);  // deleted; a leak checker would see otherwise
}

}  // namespace
