#pragma once
// The object locks: a Windows critical section (re-entrant on its owning thread) and its scope
// guard.

#include <component/oxq/rtl/thread_safety.h>
#include <platform/win32.h>

namespace oxq {

// Initialised on construction (no spin count), deleted on destruction.
class OXQ_CAPABILITY("critical section") CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() noexcept OXQ_ACQUIRE() { EnterCriticalSection(&m_section); }
    void Leave() noexcept OXQ_RELEASE() { LeaveCriticalSection(&m_section); }
    CRITICAL_SECTION* Get() noexcept { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// Enters the section on construction and leaves it on scope exit, exceptions included.
class OXQ_SCOPED_CAPABILITY CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& section) noexcept OXQ_ACQUIRE(section)
        : m_section(section) {
        m_section.Enter();
    }
    ~CriticalSectionGuard() OXQ_RELEASE() { m_section.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& m_section;
};

}  // namespace oxq
