/*
 * Wraps an unnamed Win32 semaphore whose count starts at zero, so that Wait blocks until the
 * handle is released. The object owns the handle, and Create may be called again, as it closes the
 * old one first.
 */
#include <component/oxq/rtl/result.h>
#include <component/oxq/system/last_error.h>
#include <component/oxq/system/sync/semaphore.h>

namespace oxq {

namespace {

// The largest LONG, so the limit itself never refuses a release for many waiters at once.
constexpr LONG MaximumCount = 0x7FFFFFFF;

}  // namespace

Semaphore::~Semaphore() {
    if (m_handle != nullptr) {
        CloseHandle(m_handle);
    }
}

result_t Semaphore::Create() noexcept {
    (void)Close();
    m_handle = CreateSemaphoreW(nullptr, 0, MaximumCount, nullptr);
    return m_handle == nullptr ? system::LastErrorResult() : results::NoError;
}

result_t Semaphore::Wait() noexcept {
    return detail::WaitResultToResult(WaitForSingleObjectEx(m_handle, INFINITE, FALSE));
}

result_t Semaphore::Close() noexcept {
    if (m_handle == nullptr) {
        return results::NoError;
    }
    HANDLE const handle = m_handle;
    // Cleared before closing, so that a second Close or the destructor does not close the same
    // handle again, even after a failure.
    m_handle = nullptr;
    return CloseHandle(handle) ? results::NoError : system::LastErrorResult();
}

result_t detail::WaitResultToResult(DWORD waitResult) noexcept {
    switch (waitResult) {
        case WAIT_OBJECT_0:
            return results::NoError;
        case WAIT_ABANDONED:
            return results::WaitAbandoned;
        // Reads the thread's last error, so no other system call may come between the wait and
        // this.
        default:
            return system::LastErrorResult();
    }
}

}  // namespace oxq
