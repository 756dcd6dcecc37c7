#pragma once
// SQLite's own allocator wrapped for tests: counts what is outstanding and fails the Nth
// allocation (or reallocation) on request. Installing it shuts SQLite down and starts it again
// (SQLITE_CONFIG_MALLOC only takes effect between the two), so no connection may be open then.

#include <cstdint>

namespace zd_test {

class SqliteAllocFailure {
public:
    // sqlite3_shutdown, the wrapper over the allocator SQLite had, sqlite3_initialize. Throws
    // std::runtime_error when SQLite refuses (a connection is still open).
    SqliteAllocFailure();
    // The same steps back to the allocator SQLite had.
    ~SqliteAllocFailure();
    SqliteAllocFailure(const SqliteAllocFailure&) = delete;
    SqliteAllocFailure& operator=(const SqliteAllocFailure&) = delete;

    // The `nth` allocation from now on (1 = the next) answers null; with `persistent` every later
    // one as well. Replaces an earlier request and clears Fired().
    void Arm(std::uint64_t nth, bool persistent = false);
    void Disarm();
    // Whether the armed allocation was reached since the last Arm.
    bool Fired() const;
    // Blocks handed out and not yet freed.
    std::int64_t Outstanding() const;
    // Allocations and reallocations asked for since installation.
    std::uint64_t Calls() const;
};

}  // namespace zd_test
