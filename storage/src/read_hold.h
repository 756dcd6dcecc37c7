#pragma once
// A reader's shared hold on the storage lock. A change whose rollback failed (SQLite out of
// memory) leaves its transaction open on the shared connection, and a read under it would see
// what was never committed: the hold first takes the lock exclusively and rolls that transaction
// back, and throws db::Exception while the rollback still fails. Internal to the storage.

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/rwlock.h>
#include <db/database.h>

#include <optional>

namespace zd {

class OXQ_SCOPED_CAPABILITY ReadHold {
public:
    // The lock changes hands inside, which the analysis cannot follow; it sees the shared hold.
    ReadHold(oxq::RwLock& lock, db::Database& database)
        OXQ_ACQUIRE_SHARED(lock) OXQ_NO_THREAD_SAFETY_ANALYSIS {
        m_shared.emplace(lock);
        // A writer may fail again between the exclusive and the shared hold.
        while (database.RollbackPending()) {
            m_shared.reset();
            {
                oxq::ExclusiveLockGuard exclusive(lock);
                database.SettleRollback();
            }
            m_shared.emplace(lock);
        }
    }
    ~ReadHold() OXQ_RELEASE() OXQ_NO_THREAD_SAFETY_ANALYSIS {}
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

private:
    std::optional<oxq::SharedLockGuard> m_shared;
};

}  // namespace zd
