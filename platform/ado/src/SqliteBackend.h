// SqliteBackend: the Backend over a SQLite database file, the system's default database.
#pragma once

#include <chrono>
#include <memory>

#include "Backend.h"

namespace ado::detail {

// How long a statement waits for a database another connection holds locked before it
// fails with HYT00.
inline constexpr std::chrono::milliseconds kSqliteBusyTimeout{5000};

// A new, unopened SQLite backend that waits up to busyTimeout for a locked database.
std::unique_ptr<Backend> NewSqliteBackend(std::chrono::milliseconds busyTimeout = kSqliteBusyTimeout);

}  // namespace ado::detail
