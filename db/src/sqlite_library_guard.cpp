/*
 * Keeps SQLite initialized for the guard's lifetime; memory statistics go off first, as
 * sqlite3_config must precede initialization.
 */
#include <db/sqlite_library_guard.h>
#include <sqlite3.h>

namespace db {

SqliteLibraryGuard::SqliteLibraryGuard() noexcept {
    static_cast<void>(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0));
    static_cast<void>(sqlite3_initialize());
}

SqliteLibraryGuard::~SqliteLibraryGuard() {
    sqlite3_shutdown();
}

}  // namespace db
