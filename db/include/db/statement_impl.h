#pragma once
// One prepared SQLite statement on a connection it does not own: preparing from UTF-16 text, typed
// binding, stepping and column reading. Every failing SQLite call throws db::Exception. Not safe for
// two threads at once; whoever shares a statement takes turns on it.
//
// Bindings use SQLITE_STATIC: nothing is copied, so the caller keeps a bound text or byte buffer
// unchanged until the statement has been stepped to its end or reset.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <db/sqlite_fwd.h>

#include <cstdint>
#include <span>
#include <stdexcept>

namespace db {

class StatementImpl {
public:
    // The text to prepare holds no statement: it is null, empty, or only blanks and comments.
    class QueryIsEmpty : public std::runtime_error {
    public:
        QueryIsEmpty() : std::runtime_error("query is empty") {}
    };

    // No statement yet; Prepare gives it one.
    explicit StatementImpl(sqlite3* connection) noexcept : m_connection(connection) {}

    // Prepares the first statement of `sql` (persistent: kept for reuse); the rest of the text is
    // dropped. Throws as Prepare.
    StatementImpl(sqlite3* connection, const char16_t* sql, bool persistent);

    // Finalizes the statement.
    ~StatementImpl() { Finalize(); }

    StatementImpl(const StatementImpl&) = delete;
    StatementImpl& operator=(const StatementImpl&) = delete;

    // Prepares the first statement of *sql, finalizing one held before, and moves *sql on to the
    // text behind it. Throws QueryIsEmpty when sql or *sql is null or no statement is found (*sql
    // is moved on all the same), db::Exception when SQLite refuses the text.
    void Prepare(const char16_t** sql, bool persistent);

    // Finalizes the statement now (nothing when there is none); the connection can then be closed.
    void Finalize() noexcept;

    // Clears every binding (unbound parameters are NULL) and rewinds the statement. A reset that
    // reports the failure of the last step is repeated once; only when the repeat fails too does it
    // throw db::Exception, with the code of the first call.
    void Reset();

    // Parameter indexes are 0-based: index 0 is SQLite's parameter 1. A refused bind throws
    // db::Exception.
    void BindInt64(int index, std::int64_t value);
    // Binds the text up to its terminator; null binds NULL.
    void BindText(int index, const char16_t* text);
    // Binds `size` bytes at `data`; null data binds NULL. A size above 0x7FFFFFFF throws
    // db::Exception (SQLITE_TOOBIG) without reaching SQLite.
    void BindBlob(int index, const void* data, std::uint32_t size);
    // Binds the vector's bytes; an empty vector binds NULL.
    void BindBlob(int index, const oxq::types::vector_t<unsigned char>& data);

    // Runs the statement to its next row: true with a row ready, false at the end. Any other answer
    // of SQLite throws db::Exception with the error of this very step, and leaves the statement
    // rewound.
    bool Step();

    // Column readers of the current row; columns are 0-based. A NULL value reads as 0, an empty
    // string or no bytes.
    std::int64_t GetInt64(int column) const;
    // Replaces the text's content; the string keeps its allocator.
    void GetText(int column, oxq::basic_string_t<char16_t>& text) const;
    // The bytes in place, valid until the next step, reset or finalize; empty, with a null data
    // pointer, for a NULL or empty value.
    std::span<const unsigned char> GetBlob(int column) const;
    // Replaces the vector's elements by a copy of the bytes; the vector keeps its allocator.
    void GetBlob(int column, oxq::types::vector_t<unsigned char>& data) const;

    // The statement itself, for readers that call SQLite's column functions directly.
    sqlite3_stmt* Handle() const noexcept { return m_statement; }

private:
    sqlite3* m_connection;
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace db
