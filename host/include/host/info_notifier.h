#pragma once
// The stand-in heuristic-information notifier: counts the notifications and lets a test wait for
// them, since they arrive on a thread of the pool.

#include <host/ref_counted.h>
#include <interfaces/heuristic_info.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host {

class InfoNotifier final : public RefCounted<InfoNotifier, vx::IHeuristicInfoChangedNotifier> {
public:
    InfoNotifier() = default;
    ~InfoNotifier() = default;

    // Counts the call and answers 0. Thread-safe.
    oxq::result_t OXQ_STDCALL NotifyHeuristicInfoChanged() override;

    std::uint32_t Calls() const;
    // Waits until at least `count` calls have arrived; false on timeout.
    bool WaitForCalls(std::uint32_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_called;
    std::uint32_t m_calls = 0;
};

}  // namespace host
