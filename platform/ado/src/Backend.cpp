#include "Backend.h"

#include <cstdio>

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

std::string DateText(double oleDate) {
  com::DateFields f;
  if (!com::OleDateToFields(oleDate, &f)) return std::string();
  // Written digit by digit: a bound date is formatted once per row written.
  const int parts[6] = {f.year, f.month, f.day, f.hour, f.minute, f.second};
  bool plain = f.year <= 9999;
  for (int v : parts) plain = plain && v >= 0;
  if (!plain) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return text;
  }
  std::string text = "0000-00-00 00:00:00";
  auto put = [&](std::size_t end, int value) {
    for (std::size_t at = end; value != 0; --at, value /= 10) text[at] = static_cast<char>('0' + value % 10);
  };
  put(3, f.year);
  put(6, f.month % 100);
  put(9, f.day % 100);
  put(12, f.hour % 100);
  put(15, f.minute % 100);
  put(18, f.second % 100);
  return text;
}

}  // namespace ado::detail
