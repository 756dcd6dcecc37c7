#pragma once
// The stand-in state listener: records every state change it hears, with the thread it came on,
// and can run a test's hook inside the call (to call back into the component).

#include <component/oxq/rtl/iobject.h>
#include <host/ref_counted.h>
#include <interfaces/heuristic_state.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace host {

class StateListener final : public RefCounted<StateListener, vx::IHeuristicStateEvents> {
public:
    struct Change {
        std::uint32_t id = 0;
        std::optional<vx::HeuristicStateData> oldState;  // empty: the call passed null
        std::optional<vx::HeuristicStateData> newState;  // empty: the call passed null
        std::thread::id thread;
    };
    using Hook = std::function<void(const Change& change)>;

    StateListener() = default;
    ~StateListener() = default;

    // Records the change (the data behind the pointers is copied), runs the hook outside the
    // listener's lock and answers the chosen result (0 unless set). Thread-safe.
    oxq::result_t OXQ_STDCALL OnHeuristicStateChanged(std::uint32_t id,
                                                      const vx::HeuristicStateData* oldState,
                                                      const vx::HeuristicStateData* newState) override;

    // Called inside each later OnHeuristicStateChanged; empty to stop.
    void SetHook(Hook hook);
    // The answer of each later call.
    void AnswerWith(oxq::result_t code);

    std::vector<Change> Changes() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<Change> m_changes;
    Hook m_hook;
    oxq::result_t m_answer = res::Ok;
};

}  // namespace host
