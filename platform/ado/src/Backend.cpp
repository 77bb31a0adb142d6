#include "Backend.h"

#include <cstring>

#include "comrt/oledate.h"

namespace ado::detail {

namespace {
std::string FirstDescription(const std::vector<Diagnostic>& d) {
  return d.empty() ? std::string("database error") : d.front().description;
}
}  // namespace

BackendError::BackendError(std::vector<Diagnostic> diagnostics)
    : std::runtime_error(FirstDescription(diagnostics)), diagnostics_(std::move(diagnostics)) {}

BackendError::BackendError(Diagnostic diagnostic) : BackendError(std::vector<Diagnostic>{std::move(diagnostic)}) {}

bool RestrictionMatches(const Restrictions& r, std::size_t pos, const std::string& value) {
  return pos >= r.size() || !r[pos] || *r[pos] == value;
}

bool DateChars(double oleDate, char* out) {
  com::DateFields f;
  if (!com::OleDateToFields(oleDate, &f) || f.year < 100 || f.year > 9999) return false;
  // Written digit by digit: a bound date is formatted once per row written.
  std::memcpy(out, "0000-00-00 00:00:00", kDateTextSize);
  auto put = [out](std::size_t end, int value) {
    for (std::size_t at = end; value != 0; --at, value /= 10) out[at] = static_cast<char>('0' + value % 10);
  };
  put(3, f.year);
  put(6, f.month);
  put(9, f.day);
  put(12, f.hour);
  put(15, f.minute);
  put(18, f.second);
  return true;
}

std::string DateText(double oleDate) {
  char text[kDateTextSize];
  return DateChars(oleDate, text) ? std::string(text, kDateTextSize) : std::string();
}

}  // namespace ado::detail
