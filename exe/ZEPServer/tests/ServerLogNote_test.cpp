// ZEPLogNote and CutToFit: a note that grows by many lines stays bounded,
// shows its first lines and how many more there were, and keeps the status
// a run ended with; a text cut to fit its column ends with the marker and
// never splits a character.
#include "ServerLogNote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Line(int prmNumber) { return "Error " + std::to_string(prmNumber) + ": the row was refused\n"; }

// 100,000 lines: the first 20 shown, then one line for the others; the
// status of the run's end after it.
TEST(ZEPLogNote, ShowsItsFirstLinesThenHowManyMore) {
  ZEPLogNote note;
  std::string first;
  for (int i = 1; i <= 100000; ++i) {
    const bool shown = note.Append(Line(i));
    EXPECT_EQ(shown, i <= 20) << i;
    if (i <= 20) first += Line(i);
  }
  EXPECT_EQ(note.Hidden(), 99980u);
  EXPECT_EQ(note.Text(), first + "… and 99980 more (see the transactions)\n");
  note.End("Fatal Error: the run stopped\n");
  EXPECT_EQ(note.Text(), first + "… and 99980 more (see the transactions)\nFatal Error: the run stopped\n");
}

// The shown lines stay within their bytes: a long line is counted once the
// shown text would pass the bound, and so is every line after it, also a
// short one (the note never skips a line it then shows another after).
TEST(ZEPLogNote, StaysWithinItsBytes) {
  const std::string half(ZEPLogNote::MaxShownBytes / 2, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string text;
  } cases[] = {
      {"a long first line is cut, and keeps its line end",
       {std::string(ZEPLogNote::MaxShownBytes + 10, 'x')},
       CutToFit(std::string(ZEPLogNote::MaxShownBytes + 10, 'x'), ZEPLogNote::MaxShownBytes - 1) + "\n"},
      {"a line that would pass the bound is counted, and the next too",
       {half.substr(1), half.substr(1), "c", "d"},
       half.substr(1) + "\n" + half.substr(1) + "\n… and 2 more (see the transactions)\n"},
      {"lines that fit are shown", {"a\n", "b\n"}, "a\nb\n"},
      {"an empty line is nothing", {"a\n", ""}, "a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZEPLogNote note;
    for (const std::string& line : c.lines) note.Append(line);
    EXPECT_EQ(note.Text(), c.text);
    EXPECT_LE(note.Text().size(), ZEPLogNote::MaxShownBytes + 100);
  }
}

// Each message is a line of its own, whether or not it came with its line
// end: two failed objects of a step read as two lines, and a status line
// after them starts a line of its own.
TEST(ZEPLogNote, EachMessageIsALine) {
  struct Case {
    const char* name;
    std::string set;
    std::vector<std::string> appended;
    std::string end;
    std::string text;
  } cases[] = {
      {"two failed objects",
       "",
       {"Object 1 failed: with values (1, 'Apple', 1.5, 10)", "Object 2 failed: the row was refused"},
       "",
       "Object 1 failed: with values (1, 'Apple', 1.5, 10)\nObject 2 failed: the row was refused\n"},
      {"an object, then a stream's line",
       "",
       {"Object 1 failed: Script execution was interrupted", "Fatal Error: Module M\n"},
       "",
       "Object 1 failed: Script execution was interrupted\nFatal Error: Module M\n"},
      {"a note read back from its row, then a line", "earlier", {"later"}, "", "earlier\nlater\n"},
      {"a note read back from its row, then the run's end", "earlier", {}, "Fatal Error: stop", "earlier\nFatal Error: stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZEPLogNote note;
    note.Set(c.set);
    for (const std::string& line : c.appended) note.Append(line);
    if (!c.end.empty()) note.End(c.end);
    EXPECT_EQ(note.Text(), c.text);
  }
}

// A job's note that takes a failed step's shows the step's lines as its
// own and counts the ones the step only counted with its own.
TEST(ZEPLogNote, TakesTheLinesOfAnother) {
  ZEPLogNote step;
  for (int i = 1; i <= 25; ++i) step.Append(Line(i));
  ZEPLogNote job;
  job.Append("the job's own line");
  job.AppendLines(step);
  std::string shown = "the job's own line\n";
  for (int i = 1; i <= 19; ++i) shown += Line(i);
  EXPECT_EQ(job.Text(), shown + "… and 6 more (see the transactions)\n");
}

// Set replaces what the note held, its count and its end included.
TEST(ZEPLogNote, SetStartsAgain) {
  ZEPLogNote note;
  for (int i = 1; i <= 30; ++i) note.Append(Line(i));
  note.End("end\n");
  note.Set("The action is disabled");
  EXPECT_EQ(note.Text(), "The action is disabled");
  EXPECT_EQ(note.Hidden(), 0u);
}

// What ended a run leads its note, whenever it comes and however many lines
// were only counted before it; the first cause stays; the ending does not
// say it a second time.
TEST(ZEPLogNote, TheCauseLeadsTheNoteWhateverCameBefore) {
  ZEPLogNote note;
  for (int i = 1; i <= 25; ++i) note.Append("Object " + std::to_string(i) + " failed");
  EXPECT_TRUE(note.Lead("Fatal Error: The connection 'T' was lost\nContext:\n\tSQLState = 08006"));
  EXPECT_FALSE(note.Lead("Fatal Error: a later cause"));
  EXPECT_EQ(note.LeadLine(), "Fatal Error: The connection 'T' was lost");
  note.End("Fatal Error (5282): Fatal Error: The connection 'T' was lost\nError (5090): what else was said\n");
  const std::string text = note.Text();
  EXPECT_EQ(text.rfind("Fatal Error: The connection 'T' was lost\nObject 1 failed\n", 0), 0u) << text;
  EXPECT_NE(text.find("Object 20 failed\n… and 5 more (see the transactions)\nError (5090): what else was said\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("a later cause"), std::string::npos) << text;
  EXPECT_EQ(text.find("was lost", text.find('\n')), std::string::npos) << "said twice: " << text;

  ZEPLogNote empty;
  EXPECT_FALSE(empty.Lead("\n"));
  EXPECT_EQ(empty.Text(), "");

  // A line the note shows (a step's, taken by its job) is not said again by
  // the status that ends it; a line that only ends with the same words is.
  ZEPLogNote job;
  job.Lead("The slave ended");
  job.Append("Its last batch may be missing");
  job.End("Fatal Error (5292): Its last batch may be missing\nwhy: Its last batch may be missing\n");
  EXPECT_EQ(job.Text(), "The slave ended\nIts last batch may be missing\nwhy: Its last batch may be missing\n");
}

TEST(CutToFit, CutsAtACharacterAndEndsWithTheMarker) {
  const std::string marker = kLogTextCut;
  const std::string e = "\xC3\xA9";  // one character, two bytes
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"short", 10, "short"},
      {"anything", 0, "anything"},
      {std::string(20, 'a'), 10 + marker.size(), std::string(10, 'a') + marker},
      // The head would end inside the character: it ends before it.
      {std::string(9, 'a') + e + std::string(20, 'b'), 10 + marker.size(), std::string(9, 'a') + marker},
      // No room for the marker: the head alone.
      {std::string(20, 'a'), 3, "aaa"},
      {"a" + e + e, 2, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max));
    const std::string cut = CutToFit(c.text, c.max);
    EXPECT_EQ(cut, c.expected);
    if (c.max != 0) {
      EXPECT_LE(cut.size(), c.max);
    }
  }
}

}  // namespace
