/*
 * Implements the shared helpers of the backend interface: the exception carrying a failure's
 * diagnostics, the process-wide cancel flag, the schema restriction test, and the fixed-width date
 * text used for bound dates and the statement hook.
 */
#include "Backend.h"

#include <atomic>
#include <cstring>

#include "comrt/oledate.h"

namespace ado::detail {

namespace {
// Atomic because CancelAllConnectionsUntilWithdrawn and WithdrawCancel may set it while other
// threads' backends read it.
std::atomic<bool> gCancelInForce{false};

std::string FirstDescription(const std::vector<Diagnostic>& d) {
  // An empty list still gives what() a text.
  return d.empty() ? std::string("database error") : d.front().description;
}
}  // namespace

BackendError::BackendError(std::vector<Diagnostic> diagnostics)
    : std::runtime_error(FirstDescription(diagnostics)), diagnostics_(std::move(diagnostics)) {}

BackendError::BackendError(Diagnostic diagnostic) : BackendError(std::vector<Diagnostic>{std::move(diagnostic)}) {}

bool CancelInForce() { return gCancelInForce.load(); }
void SetCancelInForce(bool prmInForce) { gCancelInForce.store(prmInForce); }

bool RestrictionMatches(const Restrictions& r, std::size_t pos, const std::string& value) {
  // Positions past the end restrict nothing: with two restrictions, pos 3 matches any value.
  return pos >= r.size() || !r[pos] || *r[pos] == value;
}

bool DateChars(double oleDate, char* out) {
  com::DateFields f;
  // The year bound keeps year / 100 between 1 and 99, so it fits one pair.
  if (!com::OleDateToFields(oleDate, &f) || f.year < 100 || f.year > 9999) return false;
  // Written two digits at a time from a table: a bound date is formatted once
  // per row written.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Copies the pair at offset 2 * value: value 7 copies "07".
  auto put = [out](std::size_t at, int value) { std::memcpy(out + at, kPairs + 2 * value, 2); };
  put(0, f.year / 100);
  put(2, f.year % 100);
  out[4] = '-';
  put(5, f.month);
  out[7] = '-';
  put(8, f.day);
  out[10] = ' ';
  put(11, f.hour);
  out[13] = ':';
  put(14, f.minute);
  out[16] = ':';
  put(17, f.second);
  return true;
}

std::string DateText(double oleDate) {
  char text[kDateTextSize];
  return DateChars(oleDate, text) ? std::string(text, kDateTextSize) : std::string();
}

}  // namespace ado::detail
