#pragma once
// Holds a connection's mutex for one scope, so that its error code and message are read together and
// describe the same failure even when other threads use the connection.

#include <db/sqlite_fwd.h>

namespace db {

class SqliteMutexLock {
public:
    // Enters `mutex` (the one sqlite3_db_mutex gives); null holds nothing.
    explicit SqliteMutexLock(sqlite3_mutex* mutex) noexcept;
    // Leaves the mutex on every path out of the scope.
    ~SqliteMutexLock();

    SqliteMutexLock(const SqliteMutexLock&) = delete;
    SqliteMutexLock& operator=(const SqliteMutexLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

}  // namespace db
