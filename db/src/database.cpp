#include <db/database.h>
#include <db/exception.h>
#include <db/open_logs.h>
#include <db/statement.h>
#include <sqlite3.h>

#include <cstdlib>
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

bool isDamage(int code) {
    return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB;
}

// What SQLite's integrity check found: its first row ("ok" when it found nothing). The check
// reports a page that it could not read as a finding, not as its own failure: such a page says
// nothing about the file, and `unread` takes the code of the failed read (an I/O error when the
// finding names none).
std::string integrityFinding(sqlite3* connection, int& unread) {
    StatementImpl check(connection, u"pragma integrity_check;", false);
    std::string first;
    unread = SQLITE_OK;
    while (check.Step()) {
        const unsigned char* text = sqlite3_column_text(check.Handle(), 0);
        const std::string finding = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        if (first.empty()) {
            first = finding;
        }
        static constexpr char Code[] = "unable to get the page. error code=";
        if (const auto at = finding.find(Code); at != std::string::npos) {
            unread = std::atoi(finding.c_str() + at + sizeof Code - 1);
        } else if (finding.find("failed to get page") != std::string::npos) {
            unread = SQLITE_IOERR;
        }
    }
    return first.empty() ? "ok" : first;
}

// The first violation that "pragma foreign_key_check" lists: table, row id, referenced table and
// constraint number; empty when there is none.
std::string foreignKeyFinding(sqlite3* connection) {
    StatementImpl check(connection, u"pragma foreign_key_check;", false);
    std::string finding;
    if (check.Step()) {
        for (int c = 0; c < sqlite3_column_count(check.Handle()); ++c) {
            const unsigned char* text = sqlite3_column_text(check.Handle(), c);
            finding += (c != 0 ? " " : "") +
                       std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
    }
    return finding;
}

}  // namespace

std::shared_ptr<Database> Database::Create(const char16_t* fileName) {
    auto database = std::make_shared<Database>(fileName);
    database->m_self = database;
    return database;
}

Database::Database(const char16_t* fileName)
    : m_name(fileName != nullptr ? fileName : u""),
      m_connection(openConnection(fileName)),
      m_begin(m_connection),
      m_commit(m_connection),
      m_rollback(m_connection),
      m_readMark(m_connection) {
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
    if (m_useMark) {
        settleMark();
    } else if (m_held) {
        ProcessOpenLogs.Release(m_name, m_suspect);
    }
    m_readMark.Finalize();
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

std::int64_t Database::ExecuteScalar(const char16_t* sql) {
    std::int64_t value = 0;
    try {
        StatementImpl statement(m_connection, sql, false);
        if (!statement.Step()) {
            throw std::runtime_error("query result is empty");
        }
        statement.GetInt64(0, value);
    } catch (const Exception& e) {
        noteFailure(e);
        throw;
    }
    return value;
}

void Database::ExecuteChange(const char16_t* script) {
    try {
        if (readMark() == 0) {
            stepMarkScript();
        }
        ExecuteScript(script);
    } catch (const Exception&) {
        // Each statement ran in a transaction of its own, whose rollback may have failed unseen.
        noteSuspect();
        throw;
    }
}

bool Database::LeftInUse() {
    return readMark() != 0;
}

bool Database::JoinLiveHolders() {
    m_held = m_held || (!m_name.empty() && ProcessOpenLogs.JoinUndoubted(m_name));
    return m_held;
}

void Database::noteSuspect() noexcept {
    m_suspect = true;
    if (m_held) {
        ProcessOpenLogs.NoteDoubt(m_name);
    }
}

std::int64_t Database::readMark() {
    // Kept from the first read: every later begin reads the mark again.
    if (m_readMark.Handle() == nullptr) {
        prepareKept(m_readMark, u"pragma user_version;");
    }
    stepKept(m_readMark);
    std::int64_t mark = 0;
    m_readMark.GetInt64(0, mark);
    (void)sqlite3_reset(m_readMark.Handle());
    return mark;
}

void Database::CheckWhole() {
    // The quick check reads every page but compares no index with its table, and a torn commit
    // mostly leaves an index that disagrees with its table. Rows whose referenced row the commit
    // never wrote pass both, and only the foreign-key check finds them.
    int unread = SQLITE_OK;
    std::string finding = integrityFinding(m_connection, unread);
    if (unread != SQLITE_OK && !isDamage(unread)) {
        throw Exception(finding.c_str(), unread, unread);
    }
    if (finding == "ok") {
        finding = foreignKeyFinding(m_connection);
        if (!finding.empty()) {
            finding = "foreign key violation: " + finding;
        } else {
            return;
        }
    }
    throw Exception(finding.c_str(), SQLITE_CORRUPT, SQLITE_CORRUPT);
}

void Database::KeepUseMark() {
    if (m_readMark.Handle() == nullptr) {
        prepareKept(m_readMark, u"pragma user_version;");
    }
    if (!m_held && !m_name.empty()) {
        ProcessOpenLogs.Hold(m_name, m_suspect);
        m_held = true;
    }
    m_useMark = true;
}

void Database::noteFailure(const Exception& failure) noexcept {
    if (isDamage(failure.ErrorCode()) || isDamage(failure.ResultCode())) {
        noteSuspect();
    }
}

}  // namespace db

namespace db {

void Database::BeginTransaction() {
    SettleRollback();
    stepKept(m_begin);
    if (m_useMark) {
        keepMarked();
    }
    m_writtenAtBegin = pagesWritten();
    m_changeBegun = true;
}

int Database::pagesWritten() noexcept {
    int current = 0;
    int highest = 0;
    (void)sqlite3_db_status(m_connection, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0);
    return current;
}

void Database::keepMarked() {
    // Read inside the transaction: from here to its end this connection holds at least a shared
    // lock, so no other connection (another instance closing) can clear the mark under the change.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (readMark() != 0) {
            return;
        }
        // The mark goes in with a commit of its own, so that it is in the file before any page of
        // the change: SQLite may write pages of a large change before the change commits.
        stepKept(m_commit);
        stepMarkScript();
        stepKept(m_begin);
    }
    // Cleared again each time: some other connection keeps closing the log.
    throw Exception("the log's in-use mark could not be kept", SQLITE_BUSY, SQLITE_BUSY);
}

void Database::stepMarkScript() {
    StatementImpl mark(m_connection, u"pragma user_version = 1;", false);
    try {
        mark.Step();
    } catch (const Exception& e) {
        noteFailure(e);
        throw;
    }
}

void Database::CommitTransaction() {
    try {
        stepKept(m_commit);
    } catch (const Exception&) {
        // It may have written part of the change, and its rollback may have failed unseen.
        noteSuspect();
        throw;
    }
    m_changeBegun = false;
}

void Database::settleMark() noexcept {
    const bool clean = !m_suspect && !m_rollbackPending && sqlite3_get_autocommit(m_connection) != 0;
    if (!clean) {
        // Only outside a transaction: inside one, the close would roll the mark back with it. A
        // transaction still open was begun with the mark set.
        if (sqlite3_get_autocommit(m_connection) != 0) {
            (void)sqlite3_exec(m_connection, "pragma user_version = 1;", nullptr, nullptr, nullptr);
        }
        if (m_held) {
            ProcessOpenLogs.Release(m_name, true);
        }
        return;
    }
    if (m_held) {
        ProcessOpenLogs.ReleaseClean(m_name, [this]() noexcept { clearMark(); });
    } else {
        clearMark();
    }
}

void Database::clearMark() noexcept {
    try {
        if (LeftInUse()) {
            ExecuteScript(u"pragma user_version = 0;");
        }
    } catch (const std::exception&) {
        // The mark stays, and the next opening checks a file that is whole.
    }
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
    // Pages of the change that reached the file (SQLite writes some before the commit when its
    // cache fills) are written back from the journal in memory, and SQLite answers the rollback
    // with success even when that fails: the file may hold part of the change. SQLite may have
    // rolled the transaction back by itself already, in the same way.
    if (m_changeBegun && pagesWritten() != m_writtenAtBegin) {
        noteSuspect();
    }
    m_changeBegun = false;
    try {
        stepKept(m_rollback);
    } catch (const Exception& e) {
        // A refusal (no transaction open) undid nothing; any other failure may leave part of the
        // change in the file, as the journal in memory could not be played back.
        if ((e.ErrorCode() & 0xFF) != SQLITE_ERROR) {
            noteSuspect();
        }
        m_rollbackPending = true;
        throw;
    } catch (...) {
        m_rollbackPending = true;
        throw;
    }
}

void Database::stepKept(StatementImpl& statement) {
    try {
        statement.Step();
    } catch (const Exception& e) {
        noteFailure(e);
        // The exception already holds the connection's message; the reset's own answer repeats
        // the step's error and is of no further use.
        (void)sqlite3_reset(statement.Handle());
        throw;
    } catch (...) {
        (void)sqlite3_reset(statement.Handle());
        throw;
    }
}

}  // namespace db

namespace db {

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
