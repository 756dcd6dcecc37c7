/*
 * Enters and leaves by the same stored pointer, so the calls pair up and null skips both.
 */
#include <db/sqlite_mutex_lock.h>
#include <sqlite3.h>

namespace db {

SqliteMutexLock::SqliteMutexLock(sqlite3_mutex* mutex) noexcept : m_mutex(mutex) {
    if (m_mutex != nullptr) sqlite3_mutex_enter(m_mutex);
}

SqliteMutexLock::~SqliteMutexLock() {
    if (m_mutex != nullptr) sqlite3_mutex_leave(m_mutex);
}

}  // namespace db
