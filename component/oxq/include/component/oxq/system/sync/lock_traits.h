#pragma once
// What the scope guards of the framework's locks share: the guard over a lock view, and the one
// place where a failed wait inside a lock becomes an exception.

#include <component/oxq/rtl/types.h>

#include <cstdint>

namespace oxq::sync {

// The source position that a failed lock wait reports. Fixed values: the report names this header
// whichever lock threw, so the position means the same in every build.
inline constexpr char WaitFailureFile[] = "component/oxq/include/component/oxq/system/sync/lock_traits.h";
inline constexpr std::uint32_t WaitFailureLine = 59;

// Throws oxq::ResultCodeException at WaitFailureFile and WaitFailureLine with `result` and an empty
// message.
[[noreturn]] void ThrowWaitFailed(result_t result);

// Locks `View` for one scope: View::Lock on construction (which may throw, and then nothing is
// unlocked), View::Unlock on destruction. Holds the view it locked through.
template <class View>
class ScopedLock {
public:
    explicit ScopedLock(View& view) : m_view(&view) { m_view->Lock(); }
    ~ScopedLock() { (void)m_view->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    View* m_view;
};

}  // namespace oxq::sync
