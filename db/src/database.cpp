#include <db/database.h>
#include <db/exception.h>
#include <db/statement.h>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "native_file_name.h"

namespace db {

namespace {

std::atomic<int> g_busyTimeoutMs{Database::DefaultBusyTimeoutMs};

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

// SQLite's own busy timeout backs off to 100 ms between tries, so it tries some 60 times in
// 5 s; another connection that saves without a pause frees the file for a few microseconds
// between its commit and its next begin, and a waiter that looks so seldom can miss every
// opening (a save of the hand-over's new instance was refused so). Looking every millisecond,
// as long as the busy timeout by the clock, it finds one.
int waitWhileBusy(void* state, int attempts) noexcept {
    auto& wait = *static_cast<Database::BusyWait*>(state);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0) {
        wait.since = now;
        wait.timeout = std::chrono::milliseconds(g_busyTimeoutMs.load());
    }
    if (now - wait.since >= wait.timeout) {
        return 0;
    }
    (void)sqlite3_sleep(1);
    return 1;
}

void prepareKept(StatementImpl& statement, const char16_t* sql) {
    statement.Prepare(&sql, true);
}

bool isDamage(int code) {
    return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB;
}

}  // namespace

void Database::SetBusyTimeout(int milliseconds) noexcept {
    g_busyTimeoutMs = milliseconds;
}

int Database::BusyTimeout() noexcept {
    return g_busyTimeoutMs.load();
}

std::shared_ptr<Database> Database::Create(const char16_t* fileName) {
    auto database = std::make_shared<Database>(fileName);
    database->m_self = database;
    return database;
}

Database::Database(const char16_t* fileName)
    : m_connection(openConnection(fileName)),
      m_begin(m_connection),
      m_beginTemporary(m_connection),
      m_commit(m_connection),
      m_rollback(m_connection) {
    (void)sqlite3_busy_handler(m_connection, waitWhileBusy, &m_busyWait);
    try {
        prepareKept(m_begin, u"begin immediate transaction;");
        prepareKept(m_beginTemporary, u"begin transaction;");
        prepareKept(m_commit, u"commit transaction;");
        prepareKept(m_rollback, u"rollback transaction;");
    } catch (...) {
        // The destructor does not run for a failed constructor; the exception has already read
        // the connection's error.
        m_begin.Finalize();
        m_beginTemporary.Finalize();
        m_commit.Finalize();
        m_rollback.Finalize();
        sqlite3_close(m_connection);
        throw;
    }
}

Database::~Database() {
    m_begin.Finalize();
    m_beginTemporary.Finalize();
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
            statement.Step();
        } catch (const StatementImpl::QueryIsEmpty&) {
            // An empty statement or a trailing comment; the rest has moved on past it.
            continue;
        } catch (const Exception& e) {
            noteFailure(e);
            throw;
        }
    }
}

void Database::ExecuteScriptWhenFree(const char16_t* script) {
    constexpr int PauseMs = 10;
    for (int waited = 0;; waited += PauseMs) {
        try {
            ExecuteScript(script);
            return;
        } catch (const Exception& e) {
            if ((e.ErrorCode() & 0xFF) != SQLITE_BUSY || waited >= g_busyTimeoutMs.load()) {
                throw;
            }
        }
        (void)sqlite3_sleep(PauseMs);
    }
}

std::int64_t Database::ExecuteScalar(const char16_t* sql) {
    std::int64_t value = 0;
    try {
        StatementImpl statement(m_connection, sql, false);
        if (!statement.Step()) {
            throw std::runtime_error("query result is empty");
        }
        value = statement.GetInt64(0);
    } catch (const Exception& e) {
        noteFailure(e);
        throw;
    }
    return value;
}

void Database::noteFailure(const Exception& failure) noexcept {
    if (isDamage(failure.ErrorCode()) || isDamage(failure.ResultCode())) {
        m_metDamage = true;
    }
}

void Database::BeginTransaction(Writes writes) {
    SettleRollback();
    stepKept(writes == Writes::File ? m_begin : m_beginTemporary);
}

void Database::CommitTransaction() {
    stepKept(m_commit);
}

bool Database::RollbackPending() const noexcept {
    oxq::CriticalSectionGuard guard(m_pendingLock);
    return m_rollbackPending;
}

void Database::setRollbackPending(bool pending) noexcept {
    oxq::CriticalSectionGuard guard(m_pendingLock);
    m_rollbackPending = pending;
}

void Database::SettleRollback() {
    if (!RollbackPending()) {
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
    dropCachedPages();
    setRollbackPending(false);
}

void Database::RollbackTransaction() {
    // With the write-ahead log nothing of an uncommitted change is in the file: a rollback only
    // drops the connection's own pages. SQLite may have rolled the transaction back by itself
    // already, and then refuses this one.
    try {
        stepKept(m_rollback);
    } catch (...) {
        setRollbackPending(true);
        dropCachedPages();
        throw;
    }
    dropCachedPages();
}

void Database::dropCachedPages() noexcept {
    // A rollback reads the changed pages back into the cache and answers success even when those
    // reads fail: a page of the failed change would stay in the cache, and the next change would
    // read it as the file's. Nothing is cached that the next read cannot fetch again.
    (void)sqlite3_db_release_memory(m_connection);
}

void Database::stepKept(StatementImpl& statement) {
    // A failed step leaves its statement rewound (StatementImpl::Step).
    try {
        statement.Step();
    } catch (const Exception& e) {
        noteFailure(e);
        throw;
    }
}

int Database::TotalChanges() const noexcept {
    return sqlite3_total_changes(m_connection);
}

std::uint32_t Database::DataVersion() const noexcept {
    unsigned int version = 0;
    if (sqlite3_file_control(m_connection, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
        return 0;
    }
    return version;
}

}  // namespace db
