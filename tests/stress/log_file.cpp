/*
 * Runs SQL against a SQLite file and turns each value into text, so that callers can compare or
 * print results without knowing column types. The functions that take a path open a read-only
 * connection for the call and close it on return. They all end in the Query overload on a handle,
 * which reports failure through the returned Rows and not by throwing. Check, Dump and Number then
 * reshape those rows.
 */
#include "log_file.h"

#include <sqlite3.h>
#include <support/log_rows.h>

#include <cstdio>
#include <iterator>

namespace stress {

namespace {

// The type is asked first because SQLite leaves it undefined once a value has been converted. The
// result is a copy, since SQLite's buffers last only until the next step or finalize.
std::string columnText(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_BLOB: {
            // An empty blob may come as a null pointer with size 0; the loop then does not run and
            // the result is x''. The bytes 0a ff give x'0aff'.
            const auto* const data =
                static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            std::string hex = "x'";
            char digits[3];
            for (int i = 0; i < size; ++i) {
                std::snprintf(digits, sizeof digits, "%02x", data[i]);
                hex += digits;
            }
            return hex + "'";
        }
        default: {
            const auto* const text = sqlite3_column_text(statement, column);
            return text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
    }
}

// A read-only connection to `file`, closed with the object.
class Connection {
public:
    explicit Connection(const std::filesystem::path& file) {
        // A failed open usually still leaves a handle, which holds the message for Error() and
        // must be closed all the same.
        m_result = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Get() const { return m_result == SQLITE_OK ? m_db : nullptr; }
    std::string Error() const { return m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(m_result); }

private:
    sqlite3* m_db = nullptr;
    int m_result = SQLITE_OK;
};

}  // namespace

Rows Query(sqlite3* db, const std::string& sql) {
    Rows out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        out.error = sqlite3_errmsg(db);
        return out;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) row.push_back(columnText(statement, c));
        out.rows.push_back(std::move(row));
    }
    // The loop also ends on an error such as a busy or corrupt file, so only SQLITE_DONE counts as
    // success. Rows read before the error stay in the result.
    out.ok = step == SQLITE_DONE;
    // Read before the finalize, as a later call on the connection may replace the message.
    if (!out.ok) out.error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return out;
}

Rows Query(const std::filesystem::path& file, const std::string& sql) {
    const Connection connection(file);
    if (connection.Get() == nullptr) {
        Rows out;
        out.error = connection.Error();
        return out;
    }
    return Query(connection.Get(), sql);
}

std::string IntegrityCheck(const std::filesystem::path& file) {
    return Check(file, "integrity_check");
}

std::string Check(const std::filesystem::path& file, const std::string& check) {
    const Rows found = Query(file, "pragma " + check + ";");
    if (!found.ok) return "error: " + found.error;
    std::string text;
    for (const auto& row : found.rows) {
        // Rows and columns join into one flat list: rows (a, b) and (c, d) give "a; b; c; d".
        for (const std::string& column : row) text += (text.empty() ? "" : "; ") + column;
    }
    return text.empty() ? "ok" : text;
}

Rows Dump(const std::filesystem::path& file, bool reachedOnly) {
    Rows out;
    const Connection connection(file);
    if (connection.Get() == nullptr) {
        out.error = connection.Error();
        return out;
    }
    for (std::size_t t = 0; t < std::size(zd_test::LogTables); ++t) {
        const char* const table = zd_test::LogTables[t];
        // Sorting by the first two columns makes dumps comparable whatever order SQLite would
        // visit the rows in.
        Rows rows =
            Query(connection.Get(), std::string("select * from ") + table +
                                        (reachedOnly ? zd_test::ReachedRows[t] : "") + " order by 1, 2;");
        if (!rows.ok) {
            out.error = std::string(table) + ": " + rows.error;
            return out;
        }
        for (auto& row : rows.rows) {
            // The row (1, x) of table text becomes (text, 1, x).
            row.insert(row.begin(), table);
            out.rows.push_back(std::move(row));
        }
    }
    out.ok = true;
    return out;
}

long long Number(const std::filesystem::path& file, const std::string& sql) {
    const Rows found = Query(file, sql);
    // An aggregate such as max() over no rows gives one NULL, which std::stoll would throw on.
    if (!found.ok || found.rows.size() != 1 || found.rows[0].size() != 1 || found.rows[0][0] == "NULL")
        return -1;
    return std::stoll(found.rows[0][0]);
}

}  // namespace stress
