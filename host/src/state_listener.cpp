/*
 * Records heuristic state changes with the thread they came on and answers with a preset code.
 * Each notification is copied, stored under the lock and then shown to the hook with the lock
 * released, so the hook can already find the change in Changes.
 */
#include <host/state_listener.h>

#include <utility>

namespace host {

namespace {

// A null state becomes an empty optional, so a missing state differs from a default one, and the
// copy outlives the caller's pointer.
std::optional<vx::HeuristicStateData> copyOf(const vx::HeuristicStateData* data) {
    return data == nullptr ? std::nullopt : std::optional<vx::HeuristicStateData>(*data);
}

}  // namespace

oxq::result_t OXQ_STDCALL StateListener::OnHeuristicStateChanged(std::uint32_t id,
                                                                 const vx::HeuristicStateData* oldState,
                                                                 const vx::HeuristicStateData* newState) {
    const Change change{id, copyOf(oldState), copyOf(newState), std::this_thread::get_id()};
    Hook hook;
    oxq::result_t answer = res::Ok;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_changes.push_back(change);
        hook = m_hook;
        // Read before the hook runs, so AnswerWith called from the hook takes effect from the next
        // change.
        answer = m_answer;
    }
    if (hook) {
        hook(change);
    }
    return answer;
}

void StateListener::SetHook(Hook hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
}

void StateListener::AnswerWith(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = code;
}

std::vector<StateListener::Change> StateListener::Changes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_changes;
}

void StateListener::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_changes.clear();
}

}  // namespace host
