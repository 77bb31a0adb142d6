// Tests of the message source and of the text reader over catalogue files.
#include "MSGLibMessageSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DBMessage.h"
#include "MessageFile.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The printf-style fetch, as the library's catalogue calls it.
std::string Fetch(MSGLibMessageSource& prmSource, long prmNumber, const MVFormatContext& prmContext, ...) {
  va_list args;
  va_start(args, prmContext);
  std::string text = prmSource.GetText(prmNumber, prmContext, args);
  va_end(args);
  return text;
}

class MessageSourceTest : public testing::Test {
 protected:
  // Writes "P.<code>.LAN" with the given texts, through the writer itself.
  void Catalogue(const std::string& prmCode, const std::map<long, std::string>& prmTexts) {
    MessageFile f(dir.c_str(), "P", nullptr);
    f.SetFileName((dir / ("P." + prmCode + ".LAN")).string());
    ASSERT_TRUE(f.Open(MessageFile::CreateMode));
    for (const auto& [id, text] : prmTexts) ASSERT_TRUE(f.WriteMessage(id, text));
    f.Close();
  }

  static MVFormatContext Context(const char* prmCode) {
    MVFormatContext c;
    c.SetLanguageCode(prmCode);
    return c;
  }

  testsupport::TempDir tmp{"msgsource"};
  fs::path dir = tmp.Path();
};

TEST_F(MessageSourceTest, ReadFormatsAndDropsOneTrailingPoint) {
  Catalogue("ENU", {{1, "word %d."}, {2, "twice.."}, {3, "%s"}, {4, "no conversion"},
                    {5, std::string(4000, 'x') + "%d"}});
  MessageFile file(dir.c_str(), "P", nullptr);
  CaptureStdout();
  ASSERT_TRUE(file.SetLanguage("ENU"));
  GetCapturedStdout();
  DBMessage reader(&file);

  EXPECT_STREQ(reader.Read(1, 5), "word 5");
  EXPECT_EQ(reader.GetID(), 1);
  EXPECT_STREQ(reader.Read(2), "twice.");
  EXPECT_STREQ(reader.Read(3, ""), "");  // formats to nothing: stays empty
  EXPECT_STREQ(reader.Read(4, 99), "no conversion");
  EXPECT_EQ(std::string(reader.Read(5, 7)), std::string(DBMessage::kTextBufferSize - 1, 'x'));
  EXPECT_EQ(std::string(reader.Read(42)),
            "This message cannot be found (42), please update your message files (" +
                (dir / "P.ENU.LAN").string() + ")");
  EXPECT_EQ(reader.GetID(), 42);
  EXPECT_STREQ(reader.TypeStatusRead(1, 1), "twice.");

  // The argument-text form keeps the point.
  EXPECT_STREQ(reader.CustomRead(1, {"5"}), "word 5.");
  EXPECT_EQ(std::string(reader.CustomRead(42, {})),
            "This message cannot be found (42), please update your message files (" +
                (dir / "P.ENU.LAN").string() + ")");

  reader.SetText("set");
  EXPECT_STREQ(reader.what(), "set");
  EXPECT_EQ(reader.GetID(), -1);

  DBMessage noFile(nullptr);
  EXPECT_STREQ(noFile.Read(1), "Unable to open the message file");
  EXPECT_STREQ(noFile.CustomRead(1, {}), "Unable to open the message file");
  noFile = reader;  // copies text and number, keeps its own (missing) catalogue
  EXPECT_STREQ(noFile.GetText(), "set");
  EXPECT_STREQ(noFile.Read(1, 5), "Unable to open the message file");
}

TEST_F(MessageSourceTest, MissingLanguageUsesTheFirstCatalogueAndReopensItQuietly) {
  Catalogue("DEU", {{1, "deutsch %d"}});
  CaptureStdout();
  auto* source = new MSGLibMessageSource(dir.c_str(), "P", "XYZ");
  source->AddRef();
  EXPECT_EQ(GetCapturedStdout(),
            "[MSGLib Warning]: <XYZ> is not a valid language code. Language <deu> will be used instead.\n");
  EXPECT_TRUE(source->IsValid());
  EXPECT_STREQ(source->GetDefaultLanguage(), "deu");
  EXPECT_EQ(source->GetAvailableLanguages(), std::vector<std::string>{"deu"});

  CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(*source, 1, Context("XYZ"), 5), "deutsch 5");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(source->Release(), 0u);
}

TEST_F(MessageSourceTest, MissingRequestedLanguageTriesTheDefaultAtEveryFetch) {
  Catalogue("ENU", {{1, "english"}});
  MSGLibMessageSource source(dir.c_str(), "P", "ENU");
  const std::string trying = "[MSGLib Warning]: <DEU> is not a valid language code. Trying <ENU> instead...\n";
  CaptureStdout();
  EXPECT_EQ(source.GetText(1, Context("DEU")), "english");
  EXPECT_EQ(source.GetText(1, Context("DEU")), "english");
  EXPECT_EQ(GetCapturedStdout(), trying + trying);
  // An empty or equal code leaves the file alone.
  CaptureStdout();
  EXPECT_EQ(source.GetText(1, Context("")), "english");
  EXPECT_EQ(source.GetText(1, Context("enu")), "english");
  EXPECT_EQ(source.AsString(1, {}, Context("ENU")), "english");
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(MessageSourceTest, NoCatalogueAnswersTheInvalidText) {
  CaptureStdout();
  MSGLibMessageSource source(dir.c_str(), "P", "ENU");
  GetCapturedStdout();
  EXPECT_FALSE(source.IsValid());
  EXPECT_EQ(source.GetDefaultLanguage(), nullptr);
  EXPECT_TRUE(source.GetAvailableLanguages().empty());
  const std::string invalid = "The MSGLibMessageSource specified is invalid or invalid language code. ";
  EXPECT_EQ(source.GetText(1, Context("ENU")), invalid);
  EXPECT_EQ(source.AsString(1, {"a"}, Context("ENU")), invalid);
}

TEST_F(MessageSourceTest, ThreadsAskingInDifferentLanguagesGetTheirOwnTexts) {
  Catalogue("ENU", {{1, "english %d"}});
  Catalogue("DEU", {{1, "deutsch %d"}});
  MSGLibMessageSource source(dir.c_str(), "P", "ENU");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const bool german = t % 2 == 1;
      const MVFormatContext c = Context(german ? "DEU" : "ENU");
      for (int i = 0; i < 200; ++i) {
        const std::string expected = (german ? "deutsch " : "english ") + std::to_string(i);
        if (Fetch(source, 1, c, i) != expected) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
