/*
 * Turns a failed SQLite call into an exception that keeps two codes, the one the call returned and
 * the one the connection reports. The connection constructor reads the second code and the message
 * through readErrorState, then delegates, so the exception owns its text and the caller may close
 * the connection afterwards. Both queries test either code.
 */
#include <db/exception.h>
#include <db/sqlite_mutex_lock.h>
#include <sqlite3.h>

namespace db {

namespace {

bool isTransient(int code) noexcept {
    // The low byte is the primary code: SQLITE_IOERR_READ is 266 (0x10A) and masks to 10,
    // SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
            return true;
        default:
            return false;
    }
}

}  // namespace

Exception::Exception(sqlite3* connection, int resultCode)
    : Exception(readErrorState(connection), resultCode) {}

Exception::Exception(const char* message, int errorCode, int resultCode)
    : std::runtime_error(message), m_errorCode(errorCode), m_resultCode(resultCode) {}

Exception::Exception(ErrorState&& state, int resultCode)
    : std::runtime_error(state.message), m_errorCode(state.errorCode), m_resultCode(resultCode) {}

Exception::ErrorState Exception::readErrorState(sqlite3* connection) {
    // Another thread's failure on the same connection could replace the code between the two
    // reads; under the mutex both describe the same failure.
    SqliteMutexLock lock(connection != nullptr ? sqlite3_db_mutex(connection) : nullptr);
    // For a null connection SQLite answers SQLITE_NOMEM here and an out-of-memory message below.
    const int errorCode = sqlite3_errcode(connection);
    return ErrorState{sqlite3_errmsg(connection), errorCode};
}

bool Exception::IsTransient() const noexcept {
    return isTransient(m_errorCode) || isTransient(m_resultCode);
}

bool Exception::IsCantOpen() const noexcept {
    return (m_errorCode & 0xFF) == SQLITE_CANTOPEN || (m_resultCode & 0xFF) == SQLITE_CANTOPEN;
}

}  // namespace db
