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
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return text;
}

}  // namespace ado::detail
