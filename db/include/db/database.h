#pragma once
// One SQLite connection with its three kept transaction statements. It lives under shared
// ownership: the storage holds one reference and every db::Statement made from it one more, so the
// connection closes only when the last of them goes. SQLite's default thread-safe build lets
// several threads call one connection; the caller decides who uses which statement.

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/critical_section.h>
#include <db/sqlite_fwd.h>
#include <db/statement_impl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace db {

class Exception;
class Statement;

class Database {
public:
    // A new database under shared ownership, its weak self reference set. Throws as the
    // constructor; when the shared ownership cannot be set up the database is destroyed again.
    static std::shared_ptr<Database> Create(const char16_t* fileName);

    // Opens `fileName` (NUL-terminated UTF-16; on POSIX a Z:\ path, handed to SQLite in its
    // native form) for reading and writing, creating it when missing, and prepares the kept
    // statements. Throws db::Exception (SQLITE_CANTOPEN for a file that cannot be opened), after
    // closing whatever it had opened. Use Create: a database built directly has no self reference,
    // so CreateStatement on it fails.
    explicit Database(const char16_t* fileName);

    // Finalizes the kept statements, then closes the connection.
    ~Database();

    // A call that meets another connection's hold on the file (the hand-over's other instance,
    // another process) waits for it this long before it fails with SQLITE_BUSY; 5 s unless a test
    // that holds a file on purpose shortens it. Read when a connection opens.
    static constexpr int DefaultBusyTimeoutMs = 5000;
    static void SetBusyTimeout(int milliseconds) noexcept;
    static int BusyTimeout() noexcept;

    // When the connection's present wait for a busy file began, and how long it may last; used by
    // the connection's busy handler, which SQLite calls under the connection's mutex.
    struct BusyWait {
        std::chrono::steady_clock::time_point since;
        std::chrono::milliseconds timeout{0};
    };

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Prepares `sql` as a persistent statement that shares this database. Throws
    // StatementImpl::QueryIsEmpty for empty text, db::Exception when the prepare fails,
    // std::bad_weak_ptr when no shared reference holds this database.
    std::shared_ptr<Statement> CreateStatement(const char16_t* sql);

    // Runs every statement of `script` once, in order (a statement that yields rows is stepped
    // once); null or empty text does nothing, and empty statements and trailing comments are
    // skipped. The first failure throws db::Exception; what ran before it stays done, as the
    // script has no transaction of its own.
    void ExecuteScript(const char16_t* script);

    // ExecuteScript for a script that needs the file to itself (turning a log to the write-ahead
    // log): SQLite answers it busy at once, without waiting, while another connection holds the
    // file (waiting could deadlock the two), so it is run again from the start until the busy
    // timeout has passed.
    void ExecuteScriptWhenFree(const char16_t* script);

    // Column 0 of the first row of `sql` as a 64-bit integer (NULL reads as 0); the statement lives
    // for this call only. Throws std::runtime_error "query result is empty" without a row,
    // StatementImpl::QueryIsEmpty for empty text, db::Exception when the prepare or step fails.
    std::int64_t ExecuteScalar(const char16_t* sql);

    // Step "begin immediate transaction;", "commit transaction;" and "rollback transaction;". A
    // change takes the file's write lock as it begins: another connection of the file (the
    // hand-over's other instance, another process) then waits at the begin, never inside the change,
    // so that two writers cannot each hold a read snapshot the other makes stale. Each runs to its
    // end and is rewound by SQLite before its next use. A refusal (as a commit or rollback without a
    // transaction) throws db::Exception, and the statement is rewound first: SQLite keeps answering
    // a statement's failure (out of memory, for one) until it is reset, which would fail every later
    // change on this connection.
    // A rollback that failed (SQLite still failing for want of memory) may leave the transaction
    // open, and every later begin would be refused: the next begin rolls back first.
    // What a transaction writes: the file (the write lock taken at the begin), or only the
    // connection's temporary tables, which need no lock of the file ("begin transaction;").
    enum class Writes { File, TemporaryOnly };
    void BeginTransaction(Writes writes = Writes::File);
    void CommitTransaction();
    void RollbackTransaction();

    // Rows changed on the connection so far, by any statement.
    int TotalChanges() const noexcept;
    // A number that changes whenever the file's content changes, through this connection (at its
    // commits) or any other; 0 when SQLite cannot tell. Inside a transaction it reflects the other
    // connections' commits as of the transaction's snapshot.
    std::uint32_t DataVersion() const noexcept;

    // True after a rollback failed, until SettleRollback or a begin rolled back the transaction
    // it left open. While it is open, every read on the connection sees the failed change.
    // Changed only by the holder of the storage's exclusive lock, read by readers too.
    bool RollbackPending() const noexcept OXQ_EXCLUDES(m_pendingLock);
    // Rolls back the transaction that a failed rollback left open, if any; throws db::Exception,
    // and stays pending, while that rollback fails too.
    void SettleRollback();

    // Whether a statement of this connection met a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB).
    // Set by readers too.
    bool MetDamage() const noexcept { return m_metDamage; }

    // The raw connection, for the recovery's checks (db/recovery.h), which read SQLite's own
    // answers row by row.
    sqlite3* Connection() const noexcept { return m_connection; }

private:
    friend class Statement;

    void stepKept(StatementImpl& statement);
    // Notes a failure that says the file is damaged.
    void noteFailure(const Exception& failure) noexcept;
    // Drops every page the connection caches that no statement holds.
    void dropCachedPages() noexcept;

    std::weak_ptr<Database> m_self;
    BusyWait m_busyWait;
    sqlite3* m_connection;
    StatementImpl m_begin;
    StatementImpl m_beginTemporary;
    StatementImpl m_commit;
    StatementImpl m_rollback;
    void setRollbackPending(bool pending) noexcept OXQ_EXCLUDES(m_pendingLock);

    // Set by a failed rollback, cleared once a rollback went through. Only the holder of the
    // storage's exclusive lock runs transactions, but readers under the shared lock look at it.
    mutable oxq::CriticalSection m_pendingLock;
    bool m_rollbackPending OXQ_GUARDED_BY(m_pendingLock) = false;
    std::atomic<bool> m_metDamage{false};
};

}  // namespace db
