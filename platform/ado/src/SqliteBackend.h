// SqliteBackend: the Backend over a SQLite database file, the system's default database.
#pragma once

#include <memory>

#include "Backend.h"

namespace ado::detail {

// A new, unopened SQLite backend.
std::unique_ptr<Backend> NewSqliteBackend();

}  // namespace ado::detail
