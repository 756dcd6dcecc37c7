#pragma once
// The object locks: a Windows critical section (re-entrant on its owning thread) and its scope
// guard.

#include <platform/win32.h>

namespace oxq {

// Initialised on construction (no spin count), deleted on destruction.
class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() noexcept { EnterCriticalSection(&m_section); }
    void Leave() noexcept { LeaveCriticalSection(&m_section); }
    CRITICAL_SECTION* Get() noexcept { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// Enters the section on construction and leaves it on scope exit, exceptions included.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION* section) noexcept : m_section(section) {
        EnterCriticalSection(m_section);
    }
    explicit CriticalSectionGuard(CriticalSection& section) noexcept : CriticalSectionGuard(section.Get()) {}
    ~CriticalSectionGuard() { LeaveCriticalSection(m_section); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

}  // namespace oxq
