#pragma once
// A Windows semaphore handle with result codes in place of BOOL and GetLastError.

#include <component/oxq/rtl/types.h>
#include <platform/win32.h>

namespace oxq {

class Semaphore {
public:
    Semaphore() noexcept = default;
    // Closes a held handle; a failure to close is not reported.
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // A new unnamed semaphore with count 0 and the largest maximum (0x7FFFFFFF). A handle held
    // before is closed first (its result ignored). The mapped Windows error when the system gives
    // no handle, else 0.
    result_t Create() noexcept;

    // Waits without time limit until the count is positive and takes one. 0 on success,
    // 0x80010106 "Wait abandoned", else the mapped Windows error.
    result_t Wait() noexcept;

    // Closes the handle, forgetting it before the close so it is never closed twice. 0 without a
    // handle or on success, else the mapped Windows error.
    result_t Close() noexcept;

    HANDLE Handle() const noexcept { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

namespace detail {

// The result of a wait: WAIT_OBJECT_0 gives 0, WAIT_ABANDONED 0x80010106, anything else the
// mapped Windows error of GetLastError (never a success code, see system::LastErrorResult). Apart
// so that every outcome can be shown, including those a semaphore here never produces.
result_t WaitResultToResult(DWORD waitResult) noexcept;

}  // namespace detail

}  // namespace oxq
