#pragma once
// The calling thread's rows of temp.tmpId for one operation. Every mark is written through this
// scope, and it first deletes whatever rows the cookie still has: a delete that failed in an
// earlier operation on this thread leaves them, and read as this operation's marks they would be
// records it never touched. Internal to the storage.
//
// Marks are written inside a write frame and are part of its transaction: a throw rolls them back
// with it, and the operation deletes them with Drop before it commits. Marks that a reader under
// the shared lock needs are kept past the commit; the scope then deletes them under the exclusive
// lock, outside a transaction, through Drop or, when the operation ends otherwise, on
// destruction.

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/rwlock.h>
#include <db/database.h>
#include <db/execute_statement.h>

#include <cstdint>

#include "datasets.h"
#include "records.h"
#include "write_transaction.h"

namespace zd {

class TempIdMarks {
public:
    // Inside `frame`: the cookie's rows deleted, for marks that the caller's own statement writes.
    TempIdMarks(WriteTransaction& frame, Storage::DatasetTempId& tempId) : m_tempId(tempId) {
        (void)frame;
        clear();
    }
    // Inside `frame`: the cookie's rows replaced by `ids`, in order.
    template <class Ids>
    TempIdMarks(WriteTransaction& frame, Storage::DatasetTempId& tempId, const Ids& ids)
        : TempIdMarks(frame, tempId) {
        for (const std::uint64_t id : ids) {
            db::ExecuteStatement(*m_tempId.m_insert, m_cookie, id);
        }
    }
    // After the frame committed: the marks outlive it, and this scope deletes them under `lock`,
    // outside a transaction, through Drop or on destruction.
    void Keep(oxq::RwLock& lock, db::Database& database) noexcept {
        m_lock = &lock;
        m_database = &database;
    }
    // Committed marks still there go; a failure is dropped, and the next scope on this thread
    // clears them.
    ~TempIdMarks() {
        if (m_lock != nullptr && !m_dropped) {
            try {
                Drop();
            } catch (...) {
                // The operation's own outcome is the one reported.
            }
        }
    }
    TempIdMarks(const TempIdMarks&) = delete;
    TempIdMarks& operator=(const TempIdMarks&) = delete;

    std::uint64_t Cookie() const noexcept { return m_cookie; }

    // Deletes the cookie's rows: inside the frame the scope was made in, or, for kept marks, under
    // the exclusive lock taken here (the caller holds none). Throws db::Exception.
    void Drop() {
        if (m_lock == nullptr) {
            clear();
            return;
        }
        oxq::ExclusiveLockGuard exclusive(*m_lock);
        // Outside a transaction: one that a failed rollback left open would take the delete.
        m_database->SettleRollback();
        clear();
        m_dropped = true;
    }

private:
    void clear() { db::ExecuteStatement(*m_tempId.m_deleteByCookie, m_cookie); }

    Storage::DatasetTempId& m_tempId;
    const std::uint64_t m_cookie = records::CurrentCookie();
    oxq::RwLock* m_lock = nullptr;
    db::Database* m_database = nullptr;
    bool m_dropped = false;
};

}  // namespace zd
