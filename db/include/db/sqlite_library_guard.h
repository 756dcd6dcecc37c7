#pragma once
// Starts SQLite for the library's lifetime: sqlite3_initialize when built (its result is ignored:
// a failed start shows up again as the failure of the first open), sqlite3_shutdown when destroyed.
// It starts SQLite without memory statistics, which nothing here reads: kept, they take a global
// lock at every allocation, and a save (its journal in memory above all) makes many.
//
// The one instance is defined by the module's translation unit together with every other
// process-wide static, ahead of the storage defaults, the tracer lock and the module-wide tracer
// slot, so that SQLite is shut down only after their clean-up at unload. Define no other instance.

namespace db {

class SqliteLibraryGuard {
public:
    SqliteLibraryGuard() noexcept;
    ~SqliteLibraryGuard();

    SqliteLibraryGuard(const SqliteLibraryGuard&) = delete;
    SqliteLibraryGuard& operator=(const SqliteLibraryGuard&) = delete;
};

}  // namespace db
