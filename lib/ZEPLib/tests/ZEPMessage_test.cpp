// Tests of a component's message catalogue: formatting, language requests
// and their fall-backs, and the answers without a catalogue.
#include "ZEPMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "MessageFile.h"
#include "ZEPOutStream.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class ZEPMessageTest : public testing::Test {
 protected:
  void Catalogue(const std::string& prmCode, const std::map<long, std::string>& prmTexts) {
    MessageFile f(dir.c_str(), "TestMsgFile", nullptr);
    f.SetFileName((dir / ("TestMsgFile." + prmCode + ".LAN")).string());
    ASSERT_TRUE(f.Open(MessageFile::CreateMode));
    for (const auto& [id, text] : prmTexts) ASSERT_TRUE(f.WriteMessage(id, text));
    f.Close();
  }

  testsupport::TempDir tmp{"zepmessage"};
  fs::path dir = tmp.Path();
};

TEST_F(ZEPMessageTest, FetchFormatsTheTextOfTheNumber) {
  Catalogue("ENU", {{1, "word %d."}, {2, "name %s and %d.."}});
  ZEPMessage msg(dir.c_str(), "TestMsgFile", "ENU");
  EXPECT_TRUE(msg.IsValid());
  EXPECT_EQ(msg.FetchMessage(1, 5), "word 5");
  EXPECT_EQ(msg.FetchMessage(2, "x", 7), "name x and 7.");
  EXPECT_EQ(msg.FetchMessage(3),
            "This message cannot be found (3), please update your message files (" +
                (dir / "TestMsgFile.ENU.LAN").string() + ")");
}

TEST_F(ZEPMessageTest, MissingLanguageAtConstructionUsesTheFirstCatalogue) {
  Catalogue("DEU", {{1, "deutsch"}});
  CaptureStdout();
  ZEPMessage msg(dir.c_str(), "TestMsgFile", "FRA");
  EXPECT_EQ(GetCapturedStdout(),
            "[MSGLib Warning]: <FRA> is not a valid language code. Language <deu> will be used instead.\n");
  EXPECT_STREQ(msg.GetLanguage(), "FRA");
  CaptureStdout();
  EXPECT_EQ(msg.FetchMessage(1), "deutsch");
  EXPECT_EQ(msg.FetchMessage(1), "deutsch");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_STREQ(msg.GetLanguage(), "FRA");
}

TEST_F(ZEPMessageTest, SwitchToMissingLanguageTriesTheDefaultAtEveryFetch) {
  Catalogue("ENU", {{1, "english"}});
  Catalogue("DEU", {{1, "deutsch"}});
  ZEPMessage msg(dir.c_str(), "TestMsgFile", "ENU");
  msg.SetLanguage("deu");  // case does not matter for the file
  EXPECT_EQ(msg.FetchMessage(1), "deutsch");
  EXPECT_STREQ(msg.GetLanguage(), "deu");

  msg.SetLanguage("ITALIAN");  // cut to 4 characters
  EXPECT_STREQ(msg.GetLanguage(), "ITAL");
  const std::string trying = "[MSGLib Warning]: <ITAL> is not a valid language code. Trying <ENU> instead...\n";
  CaptureStdout();
  EXPECT_EQ(msg.FetchMessage(1), "english");
  EXPECT_EQ(msg.FetchMessage(1), "english");
  EXPECT_EQ(GetCapturedStdout(), trying + trying);
}

TEST_F(ZEPMessageTest, NoCatalogueAnswersTheInvalidText) {
  CaptureStdout();
  ZEPMessage msg(dir.c_str(), "TestMsgFile", "ENU");
  GetCapturedStdout();
  EXPECT_FALSE(msg.IsValid());
  EXPECT_EQ(msg.FetchMessage(1, 5), "The MSGLibMessageSource specified is invalid or invalid language code. ");
  EXPECT_STREQ(msg.GetLanguage(), "ENU");
}

}  // namespace

namespace {

// Collects what reaches the warning stream, and the pieces it came in.
class Collect : public ZEPOutStream::Handler {
 public:
  Collect() : Handler(WrnStream) {}
  void OnOutput(const char* prmText) override {
    text += prmText;
    pieces.emplace_back(prmText);
  }
  std::string text;
  std::vector<std::string> pieces;
};

const char* TestArguments(int prmNumber) {
  switch (prmNumber) {
    case 2: return "%d";
    case 3: return "%s%d";
    case 4: return "%s%ld";
    default: return "";
  }
}

TEST_F(ZEPMessageTest, ATextThatDoesNotFitItsArgumentsIsNeverUsedAsAFormat) {
  // A damaged file or a careless translation: conversions where the callers
  // pass nothing, a text where they pass a number, one conversion too many.
  Catalogue("ENU", {{1, "reads %s%s%s%s%s%s%s%s%n"}, {2, "number %s"}, {3, "name %s, count %d, more %s"},
                    {4, "fine %s and %ld"}, {5, "plain 100%% done"}});
  Collect warnings;
  ZEPMessage msg(dir.c_str(), "TestMsgFile", "ENU", &TestArguments);
  EXPECT_EQ(msg.FetchMessage(1), "Message 1");
  EXPECT_EQ(msg.FetchMessage(2, 42), "Message 2: 42");
  EXPECT_EQ(msg.FetchMessage(2, 43), "Message 2: 43");
  EXPECT_EQ(msg.FetchMessage(3, "x", 7), "Message 3: x, 7");
  // Texts that fit are formatted as always, however their flags are written.
  EXPECT_EQ(msg.FetchMessage(4, "y", 8L), "fine y and 8");
  EXPECT_EQ(msg.FetchMessage(5), "plain 100% done");
  // Said once per number, not once per fetch, each time in one line that
  // reaches the stream's handlers in one piece (every piece of the warning
  // stream is a line of the server's clients and job log).
  std::size_t lines = 0;
  for (char c : warnings.text) lines += c == '\n';
  EXPECT_EQ(lines, 3u) << warnings.text;
  EXPECT_NE(warnings.text.find("Message 2 of the catalogue TestMsgFile"), std::string::npos) << warnings.text;
  ASSERT_EQ(warnings.pieces.size(), 3u) << warnings.text;
  for (const std::string& piece : warnings.pieces) {
    EXPECT_EQ(piece.rfind("Message ", 0), 0u) << piece;
    EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
  }
}

}  // namespace
