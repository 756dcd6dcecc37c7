#pragma once
// The stand-in event-log listener: records every change of the log it hears (the record of an
// added or updated one, the id and heuristic of a removed one) with the thread it came on, can run
// a test's hook inside a call (to call back into the component), and can throw from a chosen call.

#include <component/oxq/rtl/iobject.h>
#include <host/ref_counted.h>
#include <interfaces/event_log.h>
#include <interfaces/event_records.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace host {

class EventLogListener final
    : public RefCounted<EventLogListener, vx::heuristic_detect_log::IEventLogProviderEvents> {
public:
    enum class Kind { Added, Updated, Removed };

    struct Call {
        Kind kind = Kind::Added;
        // A copy of the record passed (added and updated only).
        std::optional<vx::heuristic_detect_log::EventRecord> record;
        // The removed record's id and heuristic (removed only).
        std::uint64_t id = 0;
        std::uint32_t heurId = 0;
        std::thread::id thread;
        bool threw = false;
    };
    using Hook = std::function<void(const Call& call)>;

    EventLogListener() = default;
    ~EventLogListener() = default;

    // Each call records itself, runs the hook outside the listener's lock, then throws
    // std::runtime_error when it is the chosen one, else answers the chosen result (0 unless
    // set). Thread-safe.
    oxq::result_t OXQ_STDCALL
    OnEventRecordAdded(const vx::heuristic_detect_log::EventRecord& record) override;
    oxq::result_t OXQ_STDCALL
    OnEventRecordUpdated(const vx::heuristic_detect_log::EventRecord& record) override;
    oxq::result_t OXQ_STDCALL OnEventRecordRemoved(std::uint64_t id, std::uint32_t heurId) override;

    // The `nth` (1-based) call of `kind` counted from now throws; 0 throws from none.
    void ThrowOn(Kind kind, std::size_t nth);
    // Called inside each later call; empty to stop.
    void SetHook(Hook hook);
    // The answer of each later call that does not throw.
    void AnswerWith(oxq::result_t code);

    std::vector<Call> Calls() const;
    void Clear();

private:
    oxq::result_t hear(Call call);

    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
    Hook m_hook;
    oxq::result_t m_answer = res::Ok;
    Kind m_throwKind = Kind::Added;
    std::size_t m_throwCountdown = 0;  // calls of m_throwKind until the throwing one; 0: none
};

}  // namespace host
