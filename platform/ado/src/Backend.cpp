#include "Backend.h"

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

}  // namespace ado::detail
