// The tests' hooks into the layer, over its internal seams.
#include "ado/testing.h"

#include <utility>

#include "Hooks.h"

namespace ado::testing {

// Each setter here takes its hook by value and moves it on to the detail seam of the same name,
// keeping no state of its own.
void SetVersionHook(std::function<std::string()> hook) { detail::SetVersionHook(std::move(hook)); }

void SetDbmsNameHook(std::function<std::string()> hook) { detail::SetDbmsNameHook(std::move(hook)); }

void SetCreateHook(std::function<HRESULT(const char* progId)> hook) { detail::SetCreateHook(std::move(hook)); }

// Forwarded as given: the SQLSTATE answers are read by the seam, not here.
void SetStatementHook(std::function<std::string(const std::string& sql)> hook) {
  detail::SetStatementHook(std::move(hook));
}

void SetBeginHook(std::function<std::string()> hook) { detail::SetBeginHook(std::move(hook)); }

}  // namespace ado::testing
