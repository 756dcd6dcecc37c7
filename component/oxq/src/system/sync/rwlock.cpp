/*
 * A reader-writer lock made of three counters and two semaphores, in which the releasing thread
 * hands ownership over. m_state is the number of readers when positive, -1 under a writer and 0
 * when free. A lock call either takes the lock at once or counts itself as waiting and blocks;
 * Unlock chooses the next owner and updates the counters on its behalf before waking it. Create
 * has to succeed before the lock is used.
 */
#include <component/oxq/rtl/result.h>
#include <component/oxq/system/sync/rwlock.h>

namespace oxq {

// The counters' section is held for a few instructions, never across a wait.
using SectionGuard = CriticalSectionGuard;

void RwLock::SharedView::Lock() {
    m_lock->LockShared();
}

result_t RwLock::SharedView::Unlock() noexcept {
    return m_lock->Unlock();
}

void RwLock::ExclusiveView::Lock() {
    m_lock->LockExclusive();
}

result_t RwLock::ExclusiveView::Unlock() noexcept {
    return m_lock->Unlock();
}

// Both views point back at this object, so the lock must stay at one address while they are in
// use.
RwLock::RwLock() noexcept : m_sharedView(*this), m_exclusiveView(*this) {}

RwLock::~RwLock() {
    // Create leaves either both semaphores or neither, so one handle answers for both.
    if (m_readers.Handle() != nullptr) {
        (void)m_readers.Close();
        (void)m_writers.Close();
    }
}

result_t RwLock::Create() noexcept {
    m_waitingReaders = 0;
    m_waitingWriters = 0;
    m_state = 0;
    if (const result_t r = m_readers.Create(); Failed(r)) {
        return r;
    }
    if (const result_t r = m_writers.Create(); Failed(r)) {
        (void)m_readers.Close();
        return r;
    }
    return results::NoError;
}

void RwLock::LockShared() {
    bool mustWait = false;
    {
        SectionGuard guard(m_section);
        // A waiting writer holds back new readers too; otherwise a steady stream of them could
        // keep m_state above 0 for good.
        if (m_state >= 0 && m_waitingWriters == 0) {
            ++m_state;
        } else {
            ++m_waitingReaders;
            mustWait = true;
        }
    }
    if (mustWait) {
        // On return the releasing thread has already counted this one in m_state.
        if (const result_t r = m_readers.Wait(); Failed(r)) {
            abandonWait(m_waitingReaders);
            sync::ThrowWaitFailed(r);
        }
    }
}

void RwLock::LockExclusive() {
    bool mustWait = false;
    {
        SectionGuard guard(m_section);
        if (m_state == 0) {
            m_state = -1;
        } else {
            ++m_waitingWriters;
            mustWait = true;
        }
    }
    if (mustWait) {
        // On return m_state is already -1 for this thread.
        if (const result_t r = m_writers.Wait(); Failed(r)) {
            abandonWait(m_waitingWriters);
            sync::ThrowWaitFailed(r);
        }
    }
}

// Serves both kinds of owner, told apart by the sign of m_state. With two readers inside, a writer
// and a third reader waiting, the first Unlock gives 1, the second gives 0 and at once -1 for the
// writer; the writer's own Unlock then sets 1 for the waiting reader.
result_t RwLock::Unlock() noexcept {
    Semaphore* wake = nullptr;
    LONG count = 0;
    {
        SectionGuard guard(m_section);
        if (m_state > 0) {
            --m_state;
        } else {
            m_state = 0;
        }
        if (m_state == 0) {
            if (m_waitingWriters > 0) {
                m_state = -1;
                --m_waitingWriters;
                wake = &m_writers;
                count = 1;
            } else if (m_waitingReaders > 0) {
                m_state = m_waitingReaders;
                count = m_waitingReaders;
                m_waitingReaders = 0;
                wake = &m_readers;
            }
        }
    }
    // Outside the section, so woken threads do not run into it; the lock is theirs already.
    if (wake != nullptr) {
        (void)ReleaseSemaphore(wake->Handle(), count, nullptr);
    }
    return results::NoError;
}

RwLock::Counters RwLock::Snapshot() const noexcept {
    SectionGuard guard(m_section);
    return Counters{m_waitingReaders, m_waitingWriters, m_state};
}

void RwLock::abandonWait(std::int32_t& waiting) noexcept {
    SectionGuard guard(m_section);
    // A releasing thread may already have taken this waiter off the count, which must not drop
    // below zero.
    if (waiting > 0) {
        --waiting;
    }
}

}  // namespace oxq
