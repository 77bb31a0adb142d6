// SqliteMemory: SQLite's heap blocks kept per thread for reuse.
#pragma once

struct sqlite3_mem_methods;

namespace ado::detail {

// Gives SQLite memory methods that keep the blocks it drops, by size, for the thread's next
// blocks of that size (see SqliteMemory.cpp). Takes effect only before SQLite starts in the
// process: false when it had started already (SQLite keeps its own methods then). Under
// AddressSanitizer SQLite keeps its own methods, so that every block is checked, and under
// ThreadSanitizer as well (see SqliteMemory.cpp).
bool KeepSqliteMemory();

// The methods KeepSqliteMemory gives SQLite (for tests of their own); null under
// AddressSanitizer.
const sqlite3_mem_methods* KeptSqliteMemoryMethods();

}  // namespace ado::detail
