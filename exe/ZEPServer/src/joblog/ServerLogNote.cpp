// ZEPLogNote: a bounded note of the job log; CutToFit.
#include "ServerLogNote.h"

const char* const kLogTextCut = "… [cut]";

namespace {

// The length of the longest head of prmText of at most prmBytes bytes that
// ends on a character boundary (UTF-8: not before a continuation byte).
std::size_t CharacterHead(const std::string& prmText, std::size_t prmBytes) {
  if (prmBytes >= prmText.size()) return prmText.size();
  std::size_t end = prmBytes;
  while (end > 0 && (static_cast<unsigned char>(prmText[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::string CutToFit(const std::string& prmText, std::size_t prmMaxBytes) {
  if (prmMaxBytes == 0 || prmText.size() <= prmMaxBytes) return prmText;
  const std::string marker = kLogTextCut;
  // A column too narrow for the marker gets the text's head alone.
  if (prmMaxBytes <= marker.size()) return prmText.substr(0, CharacterHead(prmText, prmMaxBytes));
  return prmText.substr(0, CharacterHead(prmText, prmMaxBytes - marker.size())) + marker;
}

void ZEPLogNote::Set(const std::string& prmText) {
  shown = CutToFit(prmText, MaxShownBytes);
  shownLines = shown.empty() ? 0 : 1;
  hidden = 0;
  ending.clear();
}

void ZEPLogNote::End(const std::string& prmText) { ending = CutToFit(prmText, MaxShownBytes); }

bool ZEPLogNote::Lead(const std::string& prmText) {
  if (!lead.empty()) return false;
  std::string line = prmText.substr(0, prmText.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return false;
  lead = CutToFit(line, MaxShownBytes / 4) + '\n';
  return true;
}

std::string ZEPLogNote::LeadLine() const { return lead.empty() ? lead : lead.substr(0, lead.size() - 1); }

bool ZEPLogNote::Append(const std::string& prmText) {
  if (prmText.empty()) return false;
  // Each message is a line of its own: one that comes without its line end
  // (an object's failure, a stream's last words) would run into the next.
  const std::string line = prmText.back() == '\n' ? prmText : prmText + '\n';
  if (shownLines == 0 && hidden == 0) {
    // The first line is shown whatever its length: cut when it is too long.
    shown = line.size() <= MaxShownBytes ? line : CutToFit(line.substr(0, line.size() - 1), MaxShownBytes - 1) + '\n';
    shownLines = 1;
    return true;
  }
  // A note set as one text (read back from its row) may lack its line end.
  const std::string before = !shown.empty() && shown.back() != '\n' ? "\n" : "";
  if (hidden == 0 && shownLines < MaxShownLines && shown.size() + before.size() + line.size() <= MaxShownBytes) {
    shown += before + line;
    ++shownLines;
    return true;
  }
  // Once a line is only counted, the later ones are too: the note shows the
  // first lines, in their order, never a later one after a gap.
  ++hidden;
  return false;
}

void ZEPLogNote::AppendLines(const ZEPLogNote& prmOther) {
  for (std::size_t at = 0; at < prmOther.shown.size();) {
    std::size_t end = prmOther.shown.find('\n', at);
    if (end == std::string::npos) end = prmOther.shown.size();
    Append(prmOther.shown.substr(at, end - at));
    at = end + 1;
  }
  hidden += prmOther.hidden;
}

namespace {

// Takes out of prmEnd its first line that says prmWords: the words alone,
// or with a status's head before them ("Fatal Error (5292): <words>"), or,
// with prmAnyHead, with anything before them.
void DropSaid(std::string& prmEnd, const std::string& prmWords, bool prmAnyHead) {
  if (prmWords.empty()) return;
  for (std::size_t at = 0; at < prmEnd.size();) {
    std::size_t stop = prmEnd.find('\n', at);
    if (stop == std::string::npos) stop = prmEnd.size();
    const std::string line = prmEnd.substr(at, stop - at);
    const bool ends = line.size() >= prmWords.size() &&
                      line.compare(line.size() - prmWords.size(), prmWords.size(), prmWords) == 0;
    const std::string head = ends ? line.substr(0, line.size() - prmWords.size()) : std::string();
    const bool statusHead = head.size() >= 2 && head.compare(head.size() - 2, 2, ": ") == 0 &&
                            (head.rfind("Fatal Error", 0) == 0 || head.rfind("Error", 0) == 0 ||
                             head.rfind("Warning", 0) == 0);
    const bool says = ends && (prmAnyHead || head.empty() || statusHead);
    if (says) {
      prmEnd.erase(at, stop - at + (stop < prmEnd.size() ? 1 : 0));
      return;
    }
    at = stop + 1;
  }
}

}  // namespace

std::string ZEPLogNote::Text() const {
  // The ending without the lines that the note says already: the lead, and
  // a line shown (a status's line whose words a step's note holds).
  std::string end = ending;
  if (!lead.empty()) DropSaid(end, lead.substr(0, lead.size() - 1), true);
  for (std::size_t at = 0; at < shown.size() && !end.empty();) {
    std::size_t stop = shown.find('\n', at);
    if (stop == std::string::npos) stop = shown.size();
    DropSaid(end, shown.substr(at, stop - at), false);
    at = stop + 1;
  }
  std::string text = lead + shown;
  if (!text.empty() && text.back() != '\n' && (hidden != 0 || !end.empty())) text += '\n';
  if (hidden == 0) return text + end;
  return text + "… and " + std::to_string(hidden) + " more (see the transactions)\n" + end;
}
