#pragma once
// The frame of every change: the storage lock held exclusively and one transaction begun, for one
// scope. Commit() commits; a scope left without a commit (a throw) is rolled back through
// records::RollbackTransaction before the lock goes. A rollback that fails leaves its
// transaction open, and the next begin or reader settles it. Internal to the storage.

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/rwlock.h>
#include <db/database.h>

#include "records.h"

namespace zd {

class OXQ_SCOPED_CAPABILITY WriteTransaction {
public:
    // Takes the lock exclusively and begins; a failed begin is rolled back and thrown with the lock
    // released.
    WriteTransaction(oxq::RwLock& lock, db::Database& database) OXQ_ACQUIRE(lock) : m_lock(lock), m_database(database) {
        try {
            m_database.BeginTransaction();
        } catch (...) {
            records::RollbackTransaction(m_database);
            throw;
        }
    }
    ~WriteTransaction() OXQ_RELEASE() {
        if (!m_committed) {
            records::RollbackTransaction(m_database);
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // Throws db::Exception, and the scope then rolls back.
    void Commit() {
        m_database.CommitTransaction();
        m_committed = true;
    }

private:
    oxq::ExclusiveLockGuard m_lock;
    db::Database& m_database;
    bool m_committed = false;
};

}  // namespace zd
