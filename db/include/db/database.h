#pragma once
// One SQLite connection with its three kept transaction statements. It lives under shared
// ownership: the storage holds one reference and every db::Statement made from it one more, so the
// connection closes only when the last of them goes. SQLite's default thread-safe build lets
// several threads call one connection; the caller decides who uses which statement.

#include <db/sqlite_fwd.h>
#include <db/statement_impl.h>

#include <atomic>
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

    // Column 0 of the first row of `sql` as a 64-bit integer (NULL reads as 0); the statement lives
    // for this call only. Throws std::runtime_error "query result is empty" without a row,
    // StatementImpl::QueryIsEmpty for empty text, db::Exception when the prepare or step fails.
    std::int64_t ExecuteScalar(const char16_t* sql);

    // Step "begin transaction;", "commit transaction;" and "rollback transaction;". Each runs to
    // its end and is rewound by SQLite before its next use. A refusal (as a commit or rollback
    // without a transaction) throws db::Exception, and the statement is rewound first: SQLite
    // keeps answering a statement's failure (out of memory, for one) until it is reset, which
    // would fail every later change on this connection.
    // A rollback that failed (SQLite still failing for want of memory) may leave the transaction
    // open, and every later begin would be refused: the next begin rolls back first.
    // Once KeepUseMark was called, a begin also makes sure that the in-use mark is in the file
    // before the transaction changes anything.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();

    // Rows changed on the connection so far, by any statement.
    int TotalChanges() const noexcept;
    // A number that changes whenever the file's content changes, through this connection (at its
    // commits) or any other; 0 when SQLite cannot tell. Inside a transaction it reflects the other
    // connections' commits only once the transaction has read (a begin of a connection that keeps
    // the in-use mark reads it).
    std::uint32_t DataVersion() const noexcept;

    // True after a rollback failed, until SettleRollback or a begin rolled back the transaction
    // it left open. While it is open, every read on the connection sees the failed change.
    // Read and changed by the holder of the storage's lock only.
    bool RollbackPending() const noexcept { return m_rollbackPending; }
    // Rolls back the transaction that a failed rollback left open, if any; throws db::Exception,
    // and stays pending, while that rollback fails too.
    void SettleRollback();

    // The in-use mark: the header's user version, which the log's own tables leave at 0. It is in
    // the file from before a connection's first change until that connection closes cleanly. The
    // journal lives in memory and nothing is synced, so a run that dies in a commit leaves the pages
    // written so far; a file that opens with the mark set may hold such a torn commit. Reads the
    // header only. Throws db::Exception.
    bool LeftInUse();
    // Whether another connection of this process that is done opening holds the file and met
    // nothing doubtful, which explains a mark left in use: then this connection holds it with
    // them from now on. A private temporary database (an empty name) never is.
    bool JoinLiveHolders();
    // ExecuteScript once the mark is in the file (set in a commit of its own when it is not): for
    // a change outside a transaction, as what an opening adds to the file. Throws db::Exception,
    // the mark's failure too (busy when another connection is writing); after a failure the
    // destructor leaves the mark.
    void ExecuteChange(const char16_t* script);
    // Reads the whole file through SQLite's integrity check (every page, and every index against
    // its table) and its foreign-key check. Throws db::Exception with SQLITE_CORRUPT and the first
    // finding as its text when the file is not whole, or the failure that stopped a check.
    void CheckWhole();
    // From now on every begin keeps the mark set, and the destructor clears it when the connection
    // ends cleanly: no transaction left open, no failed commit or rollback, no statement that met
    // a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB), and no such doubt met by another connection
    // of this process holding the file meanwhile; otherwise it leaves the mark, setting it if
    // need be, so that the next opening checks the file. The connection holds the file in this
    // process's registry (db/open_logs.h) until it closes. Throws db::Exception.
    void KeepUseMark();

private:
    friend class Statement;

    void stepKept(StatementImpl& statement);
    // Notes a failure that says the file is damaged.
    void noteFailure(const Exception& failure) noexcept;
    void keepMarked();
    std::int64_t readMark();
    // Sets the mark in a commit of its own.
    void stepMarkScript();
    // Pages this connection has written to the file so far.
    int pagesWritten() noexcept;
    void settleMark() noexcept;
    // Sets m_suspect, and tells the other holders of the file.
    void noteSuspect() noexcept;
    void clearMark() noexcept;

    std::weak_ptr<Database> m_self;
    // The name as given, the registry's key.
    const std::u16string m_name;
    // Held in the registry; set while opening, before other threads use the connection.
    bool m_held = false;
    sqlite3* m_connection;
    StatementImpl m_begin;
    StatementImpl m_commit;
    StatementImpl m_rollback;
    // Set by a failed rollback, cleared once a rollback went through; only the holder of the
    // storage's exclusive lock runs transactions.
    bool m_rollbackPending = false;

    StatementImpl m_readMark;
    bool m_useMark = false;
    // A change that may be half in the file (a failed commit, a failed rollback or one after pages
    // of the change reached the file), or a statement that met a damaged file; set by readers too.
    std::atomic<bool> m_suspect{false};
    // The last begin's count of pages written, while its change is neither committed nor rolled
    // back.
    int m_writtenAtBegin = 0;
    bool m_changeBegun = false;
};

}  // namespace db
