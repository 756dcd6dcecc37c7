#pragma once
// What the tool shows a person: one line per notification the listeners receive, tables of
// records and states, and a tally of what the notifications said, by the phase they came in.

#include <host/event_log_listener.h>
#include <host/state_listener.h>
#include <interfaces/event_records.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/statistics.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zdhost {

// Which operation the notifications that arrive belong to; decides what a removal counts as.
enum class Phase { Save, Approve, Learning, Reset };

struct Tally {
    std::uint64_t saved = 0;     // saves the library answered 0
    std::uint64_t failed = 0;    // saves it refused
    std::uint64_t added = 0;     // new records
    std::uint64_t folded = 0;    // repeats folded into a record
    std::uint64_t trimmed = 0;   // records reported removed by a save's trim
    std::uint64_t approved = 0;  // records reported removed by an approval
    std::uint64_t deleted = 0;   // records reported removed by learning operations
    std::uint64_t excluded = 0;  // records reported removed by an exclusion reset
    std::uint64_t stateChanges = 0;
    std::uint64_t statisticsSent = 0;
};

class Report {
public:
    explicit Report(std::FILE* out) : m_out(out) {}

    void SetPhase(Phase phase);
    // While quiet, notifications are counted but not printed (a bulk of saves).
    void SetQuiet(bool quiet);
    void Saved(oxq::result_t result);

    // The listeners' hooks; each may run on any thread.
    void OnLogCall(const host::EventLogListener::Call& call);
    void OnStateChange(const host::StateListener::Change& change);
    void OnStatistics(const oxq::SerObjRef& object);

    Tally Totals() const;

    // A free-form line.
    void Line(const std::string& text);

private:
    std::FILE* m_out;
    mutable std::mutex m_lock;
    Phase m_phase = Phase::Save;
    bool m_quiet = false;
    Tally m_tally;
};

// The records as an aligned table: id, heuristic, count, time stamp, verdict, user, then the
// source and target process and object ("-" for an absent one).
void PrintRecords(std::FILE* out, const vx::heuristic_detect_log::EventRecord* first,
                  const vx::heuristic_detect_log::EventRecord* last);

// The states as "id [value:extra]" lines.
void PrintStates(std::FILE* out, const vx::HeuristicState* first, const vx::HeuristicState* last);

// "summary: saved ..., folded ..., trimmed ..., approved ..., excluded ..., statistics sent ...,
// active ..." and the other counters, on one line.
void PrintSummary(std::FILE* out, const Tally& tally, std::uint64_t active);

}  // namespace zdhost
