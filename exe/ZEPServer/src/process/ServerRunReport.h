// ZEPServerRunReport: what the main process tells of a run that did not end
// cleanly, where the operator looks (standard error of the console run,
// warning and error lines of a client).
//
// The main object feeds it the rows it writes into the job log and the
// steps it opens and ends; the report keeps, for the run and for each step,
// how many objects failed and how many warned, and the first texts of each:
//
//   report.Start();                                   // a run begins
//   report.StepOpened(action, "Data transfer Shop::ITEMS --> Archive::ITEMS");
//   report.Row(action, row);                          // each job-log row written
//   std::string line = report.StepEnded(action, 3, note);   // one line for a failed step
//   report.Aborted("The run was aborted by SIGTERM");  // a job's note led by the abort
//   report.Digest(2);                                 // the end of a run of level 2
//
// A failed step gets one line when it ends (its description, how many of
// its objects failed, the first failure); the end of a run whose level is
// not 0 gets the counts and the first MaxTexts failure and warning texts.
// The counts are those of the job log's object rows: every failed object
// (failures are always logged), and the objects with warnings as the
// profile's log level logs them (a profile that logs errors only counts no
// warning, and its warnings raise no level either).
//
// Threads: the logging worker writes rows while step threads open and end
// steps; one lock guards the report.
#ifndef ZEPSERVER_SERVERRUNREPORT_H
#define ZEPSERVER_SERVERRUNREPORT_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ZEPServerTransactionRow;

class ZEPServerRunReport {
 public:
  // The failure and warning texts kept for the end of a run.
  static constexpr std::size_t MaxTexts = 5;

  // Forgets the previous run.
  void Start();
  // A step begins; prmStep identifies it (its job-action record) until it
  // ends.
  void StepOpened(const void* prmStep, const std::string& prmDescription);
  // A row written for prmStep: object rows (types 0, 1, 2, 7, 8) count when
  // they failed (status 3 or more) or warned (2).
  void Row(const void* prmStep, const ZEPServerTransactionRow& prmRow);
  // The step ends with the job status prmStatus and the note prmNote, and
  // prmReason when what ended it came from outside its note (its slave's
  // process ended, the run's abort): for a failed step (3 or more) the one
  // line to show, else "". The line gives prmReason first, then the count
  // of its failed objects and the first of them, or else its own reason:
  // the step's first fatal error (with the "Description" of its context in
  // brackets when it has one), the database's words of an error, its note's
  // first line (unless it says prmReason again); never a line a script
  // printed before its step failed.
  std::string StepEnded(const void* prmStep, int prmStatus, const std::string& prmNote,
                        const std::string& prmReason = std::string());
  // A job of the run ended with prmCause, what aborted the run from outside
  // ("The run was aborted by SIGTERM"), leading its note: the run's digest
  // leads with it too. The first cause stays.
  void Aborted(const std::string& prmCause);
  // The lines that end a run of error level prmLevel (1 warnings, 2 errors,
  // 3 fatal): the counts, led by the abort (Aborted) or else by how the run
  // ended, then the first failure and warning texts; none for level 0.
  std::vector<std::string> Digest(long prmLevel) const;

 private:
  struct Counts {
    long failed = 0;
    long warned = 0;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
  };
  struct Step {
    std::string description;
    Counts counts;
  };

  static void Keep(std::vector<std::string>& prmTexts, const std::string& prmText);

  mutable std::mutex lock;
  Counts run;
  long failedSteps = 0;
  std::map<const void*, Step> steps;
  std::string abortedBy;
};

#endif  // ZEPSERVER_SERVERRUNREPORT_H
