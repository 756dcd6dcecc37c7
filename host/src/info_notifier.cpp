/*
 * Counts change notifications and lets a test block until a given number has arrived.
 */
#include <host/info_notifier.h>

namespace host {

oxq::result_t InfoNotifier::NotifyHeuristicInfoChanged() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_calls;
    }
    m_called.notify_all();
    return res::Ok;
}

std::uint32_t InfoNotifier::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

bool InfoNotifier::WaitForCalls(std::uint32_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate is tested before sleeping, so calls already counted satisfy the wait.
    return m_called.wait_for(guard, timeout, [&] { return m_calls >= count; });
}

}  // namespace host
