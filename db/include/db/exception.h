#pragma once
// A failed SQLite call: the connection's error text (what()) and error code, taken when the exception
// is built, and the return code of the call that failed.

#include <db/sqlite_fwd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace db {

class Exception : public std::runtime_error {
public:
    // Reads sqlite3_errcode, then sqlite3_errmsg, of `connection` under its mutex (no mutex for a
    // null connection). `resultCode` is what the failing call returned. Throws std::bad_alloc when
    // the message cannot be copied.
    Exception(sqlite3* connection, int resultCode);

    // A failure found before SQLite could report it (a file name without a native form, a blob
    // larger than SQLite's size argument holds): the text and codes SQLite gives the same failure.
    Exception(const char* message, int errorCode, int resultCode);

    // The connection's error code at the time of the failure.
    std::int32_t ErrorCode() const noexcept { return m_errorCode; }
    // The return code of the failed call.
    std::int32_t ResultCode() const noexcept { return m_resultCode; }

    // A failure that says nothing about the file itself and may pass (busy, locked, out of
    // memory, interrupted, disk full, no permission, read-only, I/O error), by either code.
    bool IsTransient() const noexcept;
    // SQLite could not open the file at all (SQLITE_CANTOPEN by either code).
    bool IsCantOpen() const noexcept;

private:
    struct ErrorState {
        std::string message;
        std::int32_t errorCode;
    };
    static ErrorState readErrorState(sqlite3* connection);
    Exception(ErrorState&& state, int resultCode);

    std::int32_t m_errorCode;
    std::int32_t m_resultCode;
};

}  // namespace db
