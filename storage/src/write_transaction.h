#pragma once
// The frame of every change: the storage lock held exclusively and one transaction begun, for one
// scope. Commit() commits; a scope left without a commit (a throw) is rolled back through
// records::RollbackTransaction before the lock goes. A rollback that fails leaves its
// transaction open, and the next begin or reader settles it. Internal to the storage.
//
// The changes that report removed records share their handler: see ChangeAndReport.

#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/rwlock.h>
#include <db/database.h>

#include <cstdint>
#include <map>

#include "records.h"

namespace zd {

class OXQ_SCOPED_CAPABILITY WriteTransaction {
public:
    // Takes the lock exclusively and begins; a failed begin is rolled back and thrown with the lock
    // released. A frame that writes only temporary tables takes no lock of the file, so that it
    // does not wait for another connection's change.
    WriteTransaction(oxq::RwLock& lock, db::Database& database,
                     db::Database::Writes writes = db::Database::Writes::File) OXQ_ACQUIRE(lock)
        : m_lock(lock), m_database(database) {
        try {
            m_database.BeginTransaction(writes);
        } catch (...) {
            records::RollbackTransaction(m_database);
            throw;
        }
    }
    ~WriteTransaction() OXQ_RELEASE() {
        if (!m_committed) {
            records::RollbackTransaction(m_database);
            if (m_counts != nullptr) {
                m_counts->erase(m_heurId);
            }
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // Throws db::Exception, and the scope then rolls back.
    void Commit() {
        m_database.CommitTransaction();
        m_committed = true;
    }

    // The work may change the storage's cached count of the heuristic's detail rows; a rollback
    // brings the rows back, so it forgets the count then and the next save counts afresh.
    void ForgetOnRollback(std::map<std::uint32_t, RecordsCount>& counts, std::uint32_t heurId) noexcept {
        m_counts = &counts;
        m_heurId = heurId;
    }

private:
    oxq::ExclusiveLockGuard m_lock;
    db::Database& m_database;
    bool m_committed = false;
    std::map<std::uint32_t, RecordsCount>* m_counts = nullptr;
    std::uint32_t m_heurId = 0;
};

// Runs `change(removed)`, which opens its own frame; whatever it throws is traced and translated
// under `traceName` and nothing is reported; else the records it appended to `removed`
// are reported to `notify`, the lock being free by then (the listener may call back).
template <class Change>
oxq::result_t ChangeAndReport(const records::Listener& notify, const char* traceName, Change&& change) {
    RemovedRecordList removed;
    try {
        change(removed);
    }
    OXQ_CATCH_RETURN(traceName)
    records::RemovedRecordsNotify(notify, removed);
    return oxq::results::NoError;
}

}  // namespace zd
