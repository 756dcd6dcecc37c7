#pragma once
// The writer-preferring reader-writer lock. Any number of readers or one writer hold it; a writer
// that waits keeps new readers out, and a leaving holder hands the lock straight to the next
// holders (one waiting writer first, else every waiting reader at once), so woken threads never
// compete again. Not re-entrant: a holder never asks again, shared or exclusive.
//
//     oxq::RwLock lock;                  // then the owner calls lock.Create()
//     { oxq::SharedLockGuard guard(lock); ... }     // queries
//     { oxq::ExclusiveLockGuard guard(lock); ... }  // changes

#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/rtl/types.h>
#include <component/oxq/system/sync/critical_section.h>
#include <component/oxq/system/sync/lock_traits.h>
#include <component/oxq/system/sync/semaphore.h>
#include <platform/win32.h>

#include <cstdint>

namespace oxq {

class OXQ_CAPABILITY("reader-writer lock") RwLock {
public:
    // Locks shared: leads to RwLock::LockShared; unlocks through RwLock::Unlock.
    class SharedView {
    public:
        explicit SharedView(RwLock& lock) noexcept : m_lock(&lock) {}
        void Lock() OXQ_NO_THREAD_SAFETY_ANALYSIS;
        result_t Unlock() noexcept OXQ_NO_THREAD_SAFETY_ANALYSIS;

    private:
        RwLock* m_lock;
    };

    // Locks exclusively: leads to RwLock::LockExclusive; unlocks through RwLock::Unlock.
    class ExclusiveView {
    public:
        explicit ExclusiveView(RwLock& lock) noexcept : m_lock(&lock) {}
        void Lock() OXQ_NO_THREAD_SAFETY_ANALYSIS;
        result_t Unlock() noexcept OXQ_NO_THREAD_SAFETY_ANALYSIS;

    private:
        RwLock* m_lock;
    };

    // The counters at one moment, read under the lock's section; for diagnostics and tests.
    struct Counters {
        std::int32_t waitingReaders;
        std::int32_t waitingWriters;
        std::int32_t state;  // 0 free, n > 0 readers hold it, -1 a writer holds it
    };

    // Free, without semaphores: unusable until Create has succeeded.
    RwLock() noexcept;
    // The lock must be free. Closes both semaphores (readers, then writers) when they are held.
    ~RwLock();
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    // Called once by the owner before use: resets the counters and creates the readers' then the
    // writers' semaphore. When the writers' one fails the readers' one is closed again. 0, or the
    // failure of the semaphore that could not be created.
    result_t Create() noexcept OXQ_NO_THREAD_SAFETY_ANALYSIS;

    // The three below are the lock itself: the analysis checks their callers, not their bodies.
    // Waits while a writer holds the lock or waits for it. A failed wait throws
    // oxq::ResultCodeException (see sync::ThrowWaitFailed).
    void LockShared() OXQ_ACQUIRE_SHARED() OXQ_NO_THREAD_SAFETY_ANALYSIS;
    // Waits while anyone holds the lock. A failed wait throws as LockShared does.
    void LockExclusive() OXQ_ACQUIRE() OXQ_NO_THREAD_SAFETY_ANALYSIS;
    // Lets the calling holder go and hands the lock on. Always 0.
    result_t Unlock() noexcept OXQ_RELEASE_GENERIC() OXQ_NO_THREAD_SAFETY_ANALYSIS;

    SharedView& Shared() noexcept { return m_sharedView; }
    ExclusiveView& Exclusive() noexcept { return m_exclusiveView; }

    Counters Snapshot() const noexcept;

private:
    // After a failed wait the thread no longer sleeps: its count is taken back.
    void abandonWait(std::int32_t& waiting) noexcept OXQ_EXCLUDES(m_section);

    mutable CriticalSection m_section;  // guards the counters, never held while a thread sleeps
    Semaphore m_readers;
    Semaphore m_writers;
    std::int32_t m_waitingReaders OXQ_GUARDED_BY(m_section) = 0;
    std::int32_t m_waitingWriters OXQ_GUARDED_BY(m_section) = 0;
    std::int32_t m_state OXQ_GUARDED_BY(m_section) = 0;
    SharedView m_sharedView;
    ExclusiveView m_exclusiveView;
};

// Holds an RwLock shared for one scope. (The analysis does not follow the lock through its view.)
class OXQ_SCOPED_CAPABILITY SharedLockGuard : public sync::ScopedLock<RwLock::SharedView> {
public:
    explicit SharedLockGuard(RwLock& lock) OXQ_ACQUIRE_SHARED(lock) OXQ_NO_THREAD_SAFETY_ANALYSIS
        : ScopedLock(lock.Shared()) {}
    ~SharedLockGuard() OXQ_RELEASE() OXQ_NO_THREAD_SAFETY_ANALYSIS {}
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;
};

// Holds an RwLock exclusively for one scope.
class OXQ_SCOPED_CAPABILITY ExclusiveLockGuard : public sync::ScopedLock<RwLock::ExclusiveView> {
public:
    explicit ExclusiveLockGuard(RwLock& lock) OXQ_ACQUIRE(lock) OXQ_NO_THREAD_SAFETY_ANALYSIS
        : ScopedLock(lock.Exclusive()) {}
    ~ExclusiveLockGuard() OXQ_RELEASE() OXQ_NO_THREAD_SAFETY_ANALYSIS {}
    ExclusiveLockGuard(const ExclusiveLockGuard&) = delete;
    ExclusiveLockGuard& operator=(const ExclusiveLockGuard&) = delete;
};

}  // namespace oxq
