// Thread ids and critical sections.

#include <platform/win32.h>
#include <unistd.h>

#include <mutex>
#include <new>

namespace {

// The kernel's thread id: unique among live threads and small enough for a DWORD.
thread_local const DWORD t_threadId = static_cast<DWORD>(::gettid());

std::recursive_mutex& mutexOf(LPCRITICAL_SECTION section) noexcept {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

}  // namespace

DWORD GetCurrentThreadId() noexcept {
    return t_threadId;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept {
    ::new (static_cast<void*>(section->opaque)) std::recursive_mutex();
}

void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept {
    mutexOf(section).lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept {
    mutexOf(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept {
    mutexOf(section).~recursive_mutex();
}
