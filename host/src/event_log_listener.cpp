/*
 * Records event-record notifications and answers them with a preset code. The three callbacks each
 * pack their arguments into a Call and pass it to hear, which stamps the thread, stores the call,
 * runs the hook and then throws or answers. The hook, the answer and the throw countdown are set
 * from outside under the same lock.
 */
#include <host/event_log_listener.h>

#include <stdexcept>
#include <utility>

namespace host {

oxq::result_t EventLogListener::hear(Call call) {
    call.thread = std::this_thread::get_id();
    Hook hook;
    oxq::result_t answer = res::Ok;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only calls of the chosen kind count down: after ThrowOn(Kind::Added, 2), updates pass
        // freely and the second addition throws, once.
        if (m_throwCountdown != 0 && call.kind == m_throwKind) {
            call.threw = --m_throwCountdown == 0;
        }
        // Stored before the hook and the throw, so a call that throws is still listed, with its
        // threw flag set.
        m_calls.push_back(call);
        hook = m_hook;
        answer = m_answer;
    }
    // Runs on a copy outside the lock, so a hook may use this listener's own methods without
    // deadlock.
    if (hook) {
        hook(call);
    }
    if (call.threw) {
        throw std::runtime_error("event-log listener fails as told");
    }
    return answer;
}

oxq::result_t OXQ_STDCALL
EventLogListener::OnEventRecordAdded(const vx::heuristic_detect_log::EventRecord& record) {
    Call call;
    call.kind = Kind::Added;
    call.record = record;
    return hear(std::move(call));
}

oxq::result_t OXQ_STDCALL
EventLogListener::OnEventRecordUpdated(const vx::heuristic_detect_log::EventRecord& record) {
    Call call;
    call.kind = Kind::Updated;
    call.record = record;
    return hear(std::move(call));
}

oxq::result_t OXQ_STDCALL EventLogListener::OnEventRecordRemoved(std::uint64_t id, std::uint32_t heurId) {
    Call call;
    call.kind = Kind::Removed;
    call.id = id;
    call.heurId = heurId;
    return hear(std::move(call));
}

void EventLogListener::ThrowOn(Kind kind, std::size_t nth) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_throwKind = kind;
    m_throwCountdown = nth;
}

void EventLogListener::SetHook(Hook hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
}

void EventLogListener::AnswerWith(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = code;
}

std::vector<EventLogListener::Call> EventLogListener::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

void EventLogListener::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the history goes; hook, answer and a pending throw stay armed.
    m_calls.clear();
}

}  // namespace host
