#pragma once
// The datasets of the storage: per table, its statements prepared once per connection (each
// keeps the connection alive), and for the tables whose rows carry an id, the id that the next
// inserted row gets. The storage, not SQLite, numbers rows: a counter starts at max(id) + 1 when
// the dataset is built and only grows, so ids of deleted or rolled-back rows are not given out
// again until the next opening.
//
// Each constructor throws std::runtime_error "db is null" for an empty pointer; a failed query or
// prepare (a missing table or column, a damaged file, a file that is not a database) throws
// db::Exception after releasing the statements already made. The storage lock decides who uses
// the datasets; one statement serves one execution at a time, so readers that hold the lock
// shared together take turns on a statement they share: each statement that runs under the
// shared lock is a SharedStatement, which holds its turn beside it.
// Statement texts are in storage/src/schema.h.

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/critical_section.h>
#include <storage/storage.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace db {
class Statement;
}

namespace zd {

using DatabasePtr = std::shared_ptr<db::Database>;
using StatementPtr = std::shared_ptr<db::Statement>;
// One reader at a time on a statement read under the shared storage lock.
using StatementTurn = oxq::CriticalSection;

// A statement read under the shared storage lock, with its turn. It is used only through a
// StatementUse (storage/src/statement_use.h), which takes the turn from the first reset to the
// last.
class SharedStatement {
public:
    SharedStatement() = default;
    SharedStatement(const SharedStatement&) = delete;
    SharedStatement& operator=(const SharedStatement&) = delete;

    // Set once, when the dataset is built.
    SharedStatement& operator=(StatementPtr statement) noexcept OXQ_NO_THREAD_SAFETY_ANALYSIS {
        m_statement = std::move(statement);
        return *this;
    }
    // The statement, for listing what a dataset prepared; null before it is set.
    const db::Statement* get() const noexcept OXQ_NO_THREAD_SAFETY_ANALYSIS { return m_statement.get(); }

private:
    friend class StatementUse;

    StatementTurn m_turn;
    StatementPtr m_statement OXQ_GUARDED_BY(m_turn);
};

struct Storage::DatasetText {
    explicit DatasetText(const DatabasePtr& db);
    // Drops and creates the table; only when the file is built.
    static void CreateTable(const DatabasePtr& db);

    std::int64_t m_nextId = 0;
    StatementPtr m_selectId;
    StatementPtr m_insert;
};

struct Storage::DatasetBlob {
    explicit DatasetBlob(const DatabasePtr& db);
    static void CreateTable(const DatabasePtr& db);

    std::int64_t m_nextId = 0;
    StatementPtr m_selectId;
    // An empty byte string is stored as NULL, which `=` never matches.
    StatementPtr m_selectNullId;
    StatementPtr m_insert;
};

struct Storage::DatasetObject {
    explicit DatasetObject(const DatabasePtr& db);
    static void CreateTable(const DatabasePtr& db);

    std::int64_t m_nextId = 0;
    StatementPtr m_selectId;
    StatementPtr m_insert;
};

struct Storage::DatasetProcess {
    explicit DatasetProcess(const DatabasePtr& db);
    static void CreateTable(const DatabasePtr& db);

    std::int64_t m_nextId = 0;
    StatementPtr m_selectId;
    StatementPtr m_insert;
};

// temp.tmpId belongs to the connection: the constructor makes it anew, so it has no CreateTable.
struct Storage::DatasetTempId {
    explicit DatasetTempId(const DatabasePtr& db);

    StatementPtr m_selectByCookie;
    StatementPtr m_insert;
    StatementPtr m_deleteByCookie;
};

struct Storage::DatasetDetect {
    explicit DatasetDetect(const DatabasePtr& db);
    static void CreateTable(const DatabasePtr& db);

    std::int64_t m_nextId = 0;
    StatementPtr m_selectByKey;
    SharedStatement m_countActive;
    SharedStatement m_countActiveByHeur;
    SharedStatement m_sumCountActiveByHeur;
    SharedStatement m_selectRecordsByHeur;
    SharedStatement m_selectRecordsByIds;
    SharedStatement m_selectRecordsByCookie;
    SharedStatement m_selectRecords;
    SharedStatement m_selectCheckRecords;
    SharedStatement m_selectIdsByHeur;
    SharedStatement m_selectIds;
    SharedStatement m_selectIdHeurByIds;
    SharedStatement m_selectIdHeurByCookie;
    StatementPtr m_insert;
    StatementPtr m_update;
    StatementPtr m_updateTypeByIds;
    StatementPtr m_updateTypeByCookie;
};

struct Storage::DatasetDetectExt {
    explicit DatasetDetectExt(const DatabasePtr& db);
    static void CreateTable(const DatabasePtr& db);

    std::int64_t m_nextId = 0;
    StatementPtr m_selectId;
    SharedStatement m_selectLatestData;
    StatementPtr m_countByHeur;
    StatementPtr m_countByHeurBefore;
    StatementPtr m_insert;
    StatementPtr m_update;
    StatementPtr m_markAllByHeur;
    StatementPtr m_markOldestByHeur;
    StatementPtr m_deleteByCookie;
};

// Keyed by (heurId, heurSubId): no id column, no next id.
struct Storage::DatasetEjectedData {
    explicit DatasetEjectedData(const DatabasePtr& db);
    static void CreateTable(const DatabasePtr& db);

    SharedStatement m_selectData;
    StatementPtr m_saveLatest;
};

}  // namespace zd
