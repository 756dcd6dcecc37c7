#include <db/exception.h>
#include <db/sqlite_mutex_lock.h>
#include <db/statement_impl.h>
#include <sqlite3.h>

#include <climits>
#include <string>

namespace db {

StatementImpl::StatementImpl(sqlite3* connection, const char16_t* sql, bool persistent)
    : m_connection(connection) {
    Prepare(&sql, persistent);
}

void StatementImpl::Prepare(const char16_t** sql, bool persistent) {
    if (sql == nullptr || *sql == nullptr) {
        throw QueryIsEmpty();
    }
    Finalize();
    sqlite3_stmt* statement = nullptr;
    const void* tail = nullptr;
    SqliteMutexLock hold(sqlite3_db_mutex(m_connection));
    const int result = persistent ? sqlite3_prepare16_v3(m_connection, *sql, -1, SQLITE_PREPARE_PERSISTENT,
                                                         &statement, &tail)
                                  : sqlite3_prepare16_v2(m_connection, *sql, -1, &statement, &tail);
    *sql = static_cast<const char16_t*>(tail);
    if (result != SQLITE_OK) {
        throw Exception(m_connection, result);
    }
    if (statement == nullptr) {
        throw QueryIsEmpty();
    }
    m_statement = statement;
}

void StatementImpl::Finalize() noexcept {
    if (m_statement != nullptr) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

void StatementImpl::Reset() {
    const int cleared = sqlite3_clear_bindings(m_statement);
    if (cleared != SQLITE_OK) {
        throw Exception(m_connection, cleared);
    }
    // After a failed step the first reset repeats that step's error although it did rewind the
    // statement; only a second failure means the statement could not be reset.
    const int first = sqlite3_reset(m_statement);
    if (first != SQLITE_OK && sqlite3_reset(m_statement) != SQLITE_OK) {
        throw Exception(m_connection, first);
    }
}

void StatementImpl::BindInt64(int index, std::int64_t value) {
    const int result = sqlite3_bind_int64(m_statement, index + 1, value);
    if (result != SQLITE_OK) {
        throw Exception(m_connection, result);
    }
}

void StatementImpl::BindText(int index, const char16_t* text) {
    // SQLite takes a leading U+FEFF or U+FFFE of UTF-16 text for a byte-order mark: it drops it,
    // and byte-swaps the rest after U+FFFE. Such a text goes in behind a mark of our own, which
    // SQLite drops in its copy, so that the text itself is stored as it is.
    if (text != nullptr && (text[0] == u'\xFEFF' || text[0] == u'\xFFFE')) {
        std::u16string marked(1, u'\xFEFF');
        marked += text;
        if (marked.size() > static_cast<std::size_t>(INT_MAX) / sizeof(char16_t)) {
            throw Exception("string or blob too big", SQLITE_TOOBIG, SQLITE_TOOBIG);
        }
        const int result =
            sqlite3_bind_text16(m_statement, index + 1, marked.c_str(),
                                static_cast<int>(marked.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        if (result != SQLITE_OK) {
            throw Exception(m_connection, result);
        }
        return;
    }
    const int result = sqlite3_bind_text16(m_statement, index + 1, text, -1, SQLITE_STATIC);
    if (result != SQLITE_OK) {
        throw Exception(m_connection, result);
    }
}

void StatementImpl::BindBlob(int index, const void* data, std::uint32_t size) {
    // SQLite takes the size as int; a negative one would be undefined there.
    if (size > static_cast<std::uint32_t>(INT_MAX)) {
        throw Exception("string or blob too big", SQLITE_TOOBIG, SQLITE_TOOBIG);
    }
    const int result = sqlite3_bind_blob(m_statement, index + 1, data, static_cast<int>(size), SQLITE_STATIC);
    if (result != SQLITE_OK) {
        throw Exception(m_connection, result);
    }
}

void StatementImpl::BindBlob(int index, const oxq::types::vector_t<unsigned char>& data) {
    if (data.empty()) {
        BindBlob(index, nullptr, 0);
    } else {
        BindBlob(index, data.data(), data.size());
    }
}

bool StatementImpl::Step() {
    // The step, the reading of its error and the rewind under one hold of the connection's
    // (recursive) mutex, which SQLite takes for the step anyway: another thread's call on the
    // connection cannot replace the error before it is read. A failed statement is rewound at once,
    // as one left mid-run (busy, for one) would keep every later commit of the connection failing
    // with "SQL statements in progress".
    SqliteMutexLock hold(sqlite3_db_mutex(m_connection));
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    struct Rewind {
        sqlite3_stmt* statement;
        ~Rewind() { (void)sqlite3_reset(statement); }
    } rewind{m_statement};
    throw Exception(m_connection, result);
}

std::int64_t StatementImpl::GetInt64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

void StatementImpl::GetText(int column, oxq::basic_string_t<char16_t>& text) const {
    // Read up to the terminator: asking SQLite for the byte count would convert the text to UTF-8
    // and invalidate the pointer.
    text.assign(static_cast<const char16_t*>(sqlite3_column_text16(m_statement, column)));
}

std::span<const unsigned char> StatementImpl::GetBlob(int column) const {
    const auto* first = static_cast<const unsigned char*>(sqlite3_column_blob(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    if (first == nullptr || size <= 0) {
        return {};
    }
    return {first, static_cast<std::size_t>(size)};
}

void StatementImpl::GetBlob(int column, oxq::types::vector_t<unsigned char>& data) const {
    const std::span<const unsigned char> bytes = GetBlob(column);
    data.clear();
    if (!bytes.empty()) {
        data.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
}

}  // namespace db
