// ZEPServerRunReport: the lines of a run that did not end cleanly.
#include "ServerRunReport.h"

#include <algorithm>

#include "ServerLog.h"
#include "ServerOutput.h"

namespace {

// A text on one line: its line ends become blanks, trailing ones go.
std::string OneLine(std::string prmText) {
  while (!prmText.empty() && (prmText.back() == '\n' || prmText.back() == '\r' || prmText.back() == ' '))
    prmText.pop_back();
  for (char& c : prmText)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return prmText;
}

// "<object>: <note>", the object by its source, else its target.
std::string ObjectText(const ZEPServerTransactionRow& prmRow) {
  const std::string& name = prmRow.source.empty() ? prmRow.target : prmRow.source;
  return OneLine((name.empty() ? std::string() : "object " + name + ": ") + prmRow.note);
}

// The message of the first status line of prmNote of the severity
// prmSeverity ("Fatal Error", "Error"), as a status is written: "<severity>:
// <message>" or "<severity> (<number>): <message>"; "" when none. prmNext
// (when given) gets where the line after it begins.
std::string FirstStatusLine(const std::string& prmNote, const std::string& prmSeverity,
                            std::size_t* prmNext = nullptr) {
  for (std::size_t at = 0; at < prmNote.size();) {
    const std::size_t end = std::min(prmNote.find('\n', at), prmNote.size());
    const std::string line = prmNote.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, prmSeverity.size(), prmSeverity) != 0) continue;
    std::size_t rest = prmSeverity.size();
    if (line.compare(rest, 2, " (") == 0) {
      rest = line.find(')', rest);
      if (rest == std::string::npos) continue;
      ++rest;
    }
    if (line.compare(rest, 2, ": ") == 0) {
      if (prmNext != nullptr) *prmNext = at;
      return line.substr(rest + 2);
    }
  }
  return std::string();
}

// The value of the context entry prmName of the status whose line ends
// before prmAt: its context follows as "Context:" and one "\t<name> =
// <value>" line per entry; "" when it has no such entry.
std::string ContextEntry(const std::string& prmNote, std::size_t prmAt, const std::string& prmName) {
  if (prmAt >= prmNote.size() || prmNote.compare(prmAt, 9, "Context:\n") != 0) return std::string();
  const std::string entry = "\t" + prmName + " = ";
  for (std::size_t at = prmAt + 9; at < prmNote.size() && prmNote[at] == '\t';) {
    const std::size_t end = std::min(prmNote.find('\n', at), prmNote.size());
    if (prmNote.compare(at, entry.size(), entry) == 0) return prmNote.substr(at + entry.size(), end - at - entry.size());
    at = end + 1;
  }
  return std::string();
}

std::string Plural(long prmCount, const char* prmOne, const char* prmMany) {
  return std::to_string(prmCount) + " " + (prmCount == 1 ? prmOne : prmMany);
}

}  // namespace

void ZEPServerRunReport::Keep(std::vector<std::string>& prmTexts, const std::string& prmText) {
  if (prmTexts.size() < MaxTexts) prmTexts.push_back(prmText);
}

void ZEPServerRunReport::Start() {
  std::lock_guard guard(lock);
  run = Counts();
  failedSteps = 0;
  steps.clear();
  abortedBy.clear();
}

void ZEPServerRunReport::Aborted(const std::string& prmCause) {
  std::lock_guard guard(lock);
  if (abortedBy.empty()) abortedBy = OneLine(prmCause);
}

void ZEPServerRunReport::StepOpened(const void* prmStep, const std::string& prmDescription) {
  std::lock_guard guard(lock);
  steps[prmStep] = Step{prmDescription, Counts()};
}

void ZEPServerRunReport::Row(const void* prmStep, const ZEPServerTransactionRow& prmRow) {
  if (!ServerCfg::IsObjectTransaction(prmRow.transacType)) return;
  const bool failed = prmRow.jobStatus >= ServerCfg::STATUS_ERROR;
  const bool warned = prmRow.jobStatus == ServerCfg::STATUS_WARNING;
  if (!failed && !warned) return;
  const std::string text = ObjectText(prmRow);
  std::lock_guard guard(lock);
  const auto step = steps.find(prmStep);
  for (Counts* counts : {&run, step != steps.end() ? &step->second.counts : nullptr}) {
    if (counts == nullptr) continue;
    if (failed) {
      ++counts->failed;
      Keep(counts->failures, text);
    } else {
      ++counts->warned;
      Keep(counts->warnings, text);
    }
  }
}

std::string ZEPServerRunReport::StepEnded(const void* prmStep, int prmStatus, const std::string& prmNote,
                                          const std::string& prmReason) {
  std::lock_guard guard(lock);
  const auto found = steps.find(prmStep);
  if (found == steps.end()) return std::string();
  const Step step = found->second;
  steps.erase(found);
  if (prmStatus < ServerCfg::STATUS_ERROR) return std::string();
  ++failedSteps;
  std::string line = "Step failed: " + step.description;
  // What ended it from outside (its slave's end, the run's abort) leads;
  // what the step itself met comes under it.
  const std::string reason = OneLine(prmReason);
  if (!reason.empty()) line += ": " + reason;
  if (step.counts.failed > 0) {
    line += " (" + Plural(step.counts.failed, "object failed", "objects failed") + "; the first: " +
            step.counts.failures.front() + ")";
  } else {
    // A step that failed as a whole says why: its own fatal error (with its
    // context's own words when it has them: a component that cannot be
    // reached, and why), else the database's own words when its status
    // carries them, else its note's first line. A line a script printed
    // (Application.PrintError) may come first in the note: it is no status
    // of the step's.
    std::size_t next = 0;
    std::string why = FirstStatusLine(prmNote, "Fatal Error", &next);
    const std::string words = why.empty() ? std::string() : ContextEntry(prmNote, next, "Description");
    if (!words.empty() && why.find(words) == std::string::npos) why += " (" + words + ")";
    const std::size_t described = prmNote.find("Description = ");
    if (why.empty() && described != std::string::npos) {
      why = prmNote.substr(described + 14, prmNote.find('\n', described) - (described + 14));
    }
    if (why.empty()) why = FirstStatusLine(prmNote, "Error");
    if (why.empty()) why = prmNote.substr(0, prmNote.find('\n'));
    why = OneLine(why);
    if (!why.empty() && why != reason) line += ": " + why;
  }
  return line;
}

std::vector<std::string> ZEPServerRunReport::Digest(long prmLevel) const {
  std::vector<std::string> lines;
  if (prmLevel <= 0) return lines;
  std::lock_guard guard(lock);
  // A run that a stop from outside ended says so first, as its jobs do.
  const char* how = prmLevel == 1 ? "with warnings" : (prmLevel == 2 ? "with errors" : "fatally");
  const std::string lead = abortedBy.empty() ? std::string("The run ended ") + how : abortedBy;
  lines.push_back(lead + ": " + Plural(failedSteps, "step", "steps") + " failed, " +
                  Plural(run.failed, "object", "objects") + " failed, " +
                  Plural(run.warned, "object", "objects") + " with warnings (see the job log)");
  for (const std::string& text : run.failures) lines.push_back("  failed: " + text);
  if (run.failed > static_cast<long>(run.failures.size()))
    lines.push_back("  … and " + std::to_string(run.failed - static_cast<long>(run.failures.size())) +
                    " more failed");
  for (const std::string& text : run.warnings) lines.push_back("  warning: " + text);
  if (run.warned > static_cast<long>(run.warnings.size()))
    lines.push_back("  … and " + std::to_string(run.warned - static_cast<long>(run.warnings.size())) +
                    " more with warnings");
  return lines;
}
