#pragma once
// The in-memory table of heuristic states, with the host's state listener told of every change.

#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/trace_stream.h>
#include <component/oxq/rtl/vector.h>
#include <component/oxq/rtl/wz.h>
#include <component/oxq/system/sync/critical_section.h>
#include <interfaces/heuristic_state.h>

#include <cstdint>
#include <map>

namespace zd {
class HeuristicStateManager;
}
OXQ_WZ_TAG(zd::HeuristicStateManager);

namespace zd {

// Keeps at most one state per heuristic id. Every operation holds the state lock only for its
// table work and calls the listener after leaving it, so a listener may call back into the
// manager; two changes on two threads may therefore reach the listener in either order.
// Not copyable; owned by the main object.
class HeuristicStateManager {
public:
    // Takes the host's state listener (0xD6689598) from `sl`. When the locator does not give it,
    // traces "~throw~" and throws vx::runtime_error (level 500, the locator's code).
    explicit HeuristicStateManager(oxq::IServiceLocator* sl);
    // Drops the table without telling anybody.
    ~HeuristicStateManager();
    HeuristicStateManager(const HeuristicStateManager&) = delete;
    HeuristicStateManager& operator=(const HeuristicStateManager&) = delete;

    // Replaces `states` by every state in ascending id order and answers 0. When memory runs out
    // `states` is left as it was and the translated code is answered.
    oxq::result_t GetHeuristicStates(oxq::types::vector_t<vx::HeuristicState>& states) noexcept;

    // The state of `id` into `*state`, or "Not found" with `*state` untouched.
    oxq::result_t GetHeuristicState(std::uint32_t id, vx::HeuristicState* state) noexcept;

    // Adds `id`; the listener hears of it (null old state) only when `doNotify` is set. An id
    // already held answers "Already exists" and keeps its data; nobody is told.
    oxq::result_t AddHeuristicState(std::uint32_t id, const vx::HeuristicStateData& stateData,
                                    bool doNotify) noexcept;

    // Stores `newState` for `id`, present or not, and always hands the listener the caller's
    // `oldState` and `newState` (not the data that was stored).
    oxq::result_t UpdateHeuristicState(std::uint32_t id, const vx::HeuristicStateData& oldState,
                                       const vx::HeuristicStateData& newState) noexcept;

    // Removes `id` and tells the listener (copy of the removed data, null new state); "Not found"
    // and nobody told when absent.
    oxq::result_t RemoveHeuristicState(std::uint32_t id) noexcept;

    // Empties the table and announces each removed state in ascending id order. States added
    // after the table was taken stay and are not announced.
    oxq::result_t RemoveHeuristicStates() noexcept;

private:
    using Table = std::map<std::uint32_t, vx::HeuristicStateData>;

    void notify(std::uint32_t id, const vx::HeuristicStateData* oldState,
                const vx::HeuristicStateData* newState) noexcept;

    wz::tag<HeuristicStateManager> m_tag;
    oxq::objptr_t<vx::IHeuristicStateEvents> m_stateEventsSink;
    oxq::CriticalSection m_lock;
    Table m_states OXQ_GUARDED_BY(m_lock);
};

// Writes state data as "[value:extra]", both in the stream's current base.
oxq::trace::detail::TraceStream& operator<<(oxq::trace::detail::TraceStream& stream,
                                            const vx::HeuristicStateData& data) noexcept;

}  // namespace zd
