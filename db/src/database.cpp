#include <db/database.h>
#include <db/exception.h>
#include <db/statement.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "native_file_name.h"

namespace db {

namespace {

// Opens the connection with SQLite's default mode (read and write, create when missing). A handle
// that SQLite gives with a failure is closed once the exception has read its error.
sqlite3* openConnection(const char16_t* fileName) {
    std::u16string sqliteName;
    if (!detail::ToSqliteFileName(fileName, sqliteName)) {
        // A name without a native form is a file that cannot be opened, as on Windows.
        throw Exception("unable to open database file", SQLITE_CANTOPEN, SQLITE_CANTOPEN);
    }
    sqlite3* connection = nullptr;
    const int result = sqlite3_open16(sqliteName.c_str(), &connection);
    if (result != SQLITE_OK) {
        Exception failure(connection, result);
        sqlite3_close(connection);
        throw failure;
    }
    return connection;
}

void prepareKept(StatementImpl& statement, const char16_t* sql) {
    statement.Prepare(&sql, true);
}

}  // namespace

std::shared_ptr<Database> Database::Create(const char16_t* fileName) {
    auto database = std::make_shared<Database>(fileName);
    database->m_self = database;
    return database;
}

Database::Database(const char16_t* fileName)
    : m_connection(openConnection(fileName)),
      m_begin(m_connection),
      m_commit(m_connection),
      m_rollback(m_connection) {
    try {
        prepareKept(m_begin, u"begin transaction;");
        prepareKept(m_commit, u"commit transaction;");
        prepareKept(m_rollback, u"rollback transaction;");
    } catch (...) {
        // The destructor does not run for a failed constructor; the exception has already read
        // the connection's error.
        m_begin.Finalize();
        m_commit.Finalize();
        m_rollback.Finalize();
        sqlite3_close(m_connection);
        throw;
    }
}

Database::~Database() {
    m_begin.Finalize();
    m_commit.Finalize();
    m_rollback.Finalize();
    sqlite3_close(m_connection);
}

std::shared_ptr<Statement> Database::CreateStatement(const char16_t* sql) {
    // Not make_shared: the constructor is for the database only.
    return std::shared_ptr<Statement>(new Statement(*this, sql));
}

void Database::ExecuteScript(const char16_t* script) {
    const char16_t* rest = script;
    while (rest != nullptr && *rest != u'\0') {
        StatementImpl statement(m_connection);
        try {
            statement.Prepare(&rest, false);
        } catch (const StatementImpl::QueryIsEmpty&) {
            // An empty statement or a trailing comment; the rest has moved on past it.
            continue;
        }
        statement.Step();
    }
}

std::int64_t Database::ExecuteScalar(const char16_t* sql) {
    StatementImpl statement(m_connection, sql, false);
    if (!statement.Step()) {
        throw std::runtime_error("query result is empty");
    }
    std::int64_t value = 0;
    statement.GetInt64(0, value);
    return value;
}

}  // namespace db

namespace db {

void Database::BeginTransaction() {
    SettleRollback();
    stepKept(m_begin);
}

void Database::SettleRollback() {
    if (!m_rollbackPending) {
        return;
    }
    try {
        stepKept(m_rollback);
    } catch (const Exception&) {
        // A refusal with no transaction open means that SQLite ended it by itself.
        if (sqlite3_get_autocommit(m_connection) == 0) {
            throw;
        }
    }
    m_rollbackPending = false;
}

void Database::RollbackTransaction() {
    try {
        stepKept(m_rollback);
    } catch (...) {
        m_rollbackPending = true;
        throw;
    }
}

void Database::stepKept(StatementImpl& statement) {
    try {
        statement.Step();
    } catch (...) {
        // The exception already holds the connection's message; the reset's own answer repeats
        // the step's error and is of no further use.
        (void)sqlite3_reset(statement.Handle());
        throw;
    }
}

}  // namespace db

namespace db {

int Database::TotalChanges() const noexcept {
    return sqlite3_total_changes(m_connection);
}

}  // namespace db
