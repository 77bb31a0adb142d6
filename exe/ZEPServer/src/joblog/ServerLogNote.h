// ZEPLogNote: the note of a job or a job action, which grows by the warning
// and error lines of its run, and the cutting of job-log texts to fit their
// columns.
//
// A note keeps its first lines in full, as long as they are few
// (MaxShownLines) and short together (MaxShownBytes); every later line is
// only counted, and the note ends with one line saying how many more there
// were:
//
//   ZEPLogNote note;
//   for (const std::string& line : errors) note.Append(line);   // "E1", "E2" ...
//   note.Text();   // "E1\n...E20\n… and 99980 more (see the transactions)\n"
//
// What ended the run of a job or a step (a lost connection, an abort) may
// come after thousands of lines: it leads the note, as its first line,
// whenever it comes (Lead).
//
// Appending costs the length of the line, not that of the note, so that a
// step that fails 100,000 rows notes them in linear time; the text stays
// small enough for any note column, and the transactions hold each row's
// own note.
//
// Not thread-safe: its record's lock guards it.
#ifndef ZEPSERVER_SERVERLOGNOTE_H
#define ZEPSERVER_SERVERLOGNOTE_H

#include <cstddef>
#include <string>

class ZEPLogNote {
 public:
  // The most lines a note shows in full, and the most bytes they take
  // together; a first line longer than that is cut (CutToFit).
  static constexpr std::size_t MaxShownLines = 20;
  static constexpr std::size_t MaxShownBytes = 8000;

  // An empty note.
  ZEPLogNote() = default;

  // Replaces the note by prmText, as its one line.
  void Set(const std::string& prmText);
  // Appends prmText as a line (ended by a line end when it has none; a text
  // of several lines counts as one); answers whether the shown part changed
  // (false: only counted).
  bool Append(const std::string& prmText);
  // Appends the lines prmOther shows, one by one, and counts the ones it
  // only counted: a job's note that takes a step's says how many more
  // lines the step had.
  void AppendLines(const ZEPLogNote& prmOther);
  // Ends the note with prmText, shown whatever came before (cut to
  // MaxShownBytes when longer): the status a run ended with.
  void End(const std::string& prmText);
  // Sets the first line of prmText as the note's first line, unless one
  // leads it already (the first cause stays); answers whether it did. A
  // line of the ending that says the same (a status's line "Fatal Error
  // (n): <the same words>") is not shown a second time.
  bool Lead(const std::string& prmText);
  // The leading line without its line end; "" for none.
  std::string LeadLine() const;
  // The shown lines, then "… and <n> more (see the transactions)" and a line
  // end when some were only counted, then the text of End.
  std::string Text() const;
  // The lines only counted.
  std::size_t Hidden() const { return hidden; }

 private:
  std::string lead;  // the leading line with its line end, or ""
  std::string shown;
  std::size_t shownLines = 0;
  std::size_t hidden = 0;
  std::string ending;
};

// The marker that ends a text cut to fit its column.
extern const char* const kLogTextCut;

// prmText as it fits prmMaxBytes bytes: unchanged when it fits, else its
// first bytes, up to a character boundary (UTF-8), followed by
// kLogTextCut, the whole no longer than prmMaxBytes. 0 means no limit.
std::string CutToFit(const std::string& prmText, std::size_t prmMaxBytes);

#endif  // ZEPSERVER_SERVERLOGNOTE_H
