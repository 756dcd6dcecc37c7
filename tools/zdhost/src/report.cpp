/*
 * Turns notifications and save results into counters and printed lines, and formats the tables and
 * the closing summary. The methods of Report share one mutex and hold it while they print, so
 * lines from different threads do not mix; it is not recursive, so code running under it must not
 * call another Report method. The phase in force decides which counter a removal raises, so
 * SetPhase has to come before the work that removes records. The Print functions take no lock and
 * work on what the caller hands them, such as the copy Totals returns.
 */
#include "report.h"

#include <statistics/exclusion_records.h>

#include <algorithm>
#include <array>
#include <cinttypes>

#include "text.h"

namespace zdhost {

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
using vx::heuristic_detect_log::EventObjectInfo;
using vx::heuristic_detect_log::EventRecord;

// Both limits include the three dots KeepTail puts in front: a path of 50 columns keeps its last
// 33, a verdict of 40 its last 25.
constexpr std::size_t PathColumns = 36;
constexpr std::size_t VerdictColumns = 28;

std::string text(const oxq::string16_t& s) {
    return Utf8(s.data(), s.size());
}

// Falls back in steps: "-" for no bytes, the "S-1-..." form for a well-formed SID, and plain hex
// for other bytes, so an odd id still shows up in the table.
std::string user(const oxq::types::vector_t<unsigned char>& id) {
    if (id.empty()) return "-";
    const std::string sid = SidText(id.data(), id.size());
    return sid.empty() ? Hex(id.data(), id.size()) : sid;
}

// Keeps two cases apart that would otherwise look alike: "-" means there is no object, a pair of
// quotes means an object whose path is empty.
std::string info(const oxq::optional_t<EventObjectInfo>& object) {
    if (!object.has_value()) return "-";
    const std::string path = text(object->path);
    return KeepTail(path.empty() ? "\"\"" : path, PathColumns);
}

std::string stateData(const vx::HeuristicStateData& data) {
    return "[" + std::to_string(data.value) + ":" + std::to_string(data.extra) + "]";
}

std::string objectInfo(const ex::ObjectInfo& object) {
    return text(object.path) + text(object.filename);
}

// Rows of cells; the first row is the heading. Columns listed in `right` are right-aligned.
void printTable(std::FILE* out, const std::vector<std::vector<std::string>>& rows,
                const std::vector<bool>& right) {
    // The heading fixes the number of columns. `rows` must hold at least that row, no later row
    // may be longer, and `right` needs an entry for each column, since all three are indexed by
    // the same `c`.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        // Measured in code points, not bytes, so a path with accented letters does not push the
        // columns after it out of line. With the heading "id" and an id of 1234 the width is 4.
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
    }
    for (const auto& row : rows) {
        std::string line = "  ";
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The first pass made each width at least as large as its widest cell, so this
            // subtraction cannot go below zero.
            const std::string pad(widths[c] - Columns(row[c]), ' ');
            const bool last = c + 1 == row.size();
            // A left-aligned last cell gets no padding, which keeps trailing spaces off the line.
            line += right[c] ? pad + row[c] : row[c] + (last ? "" : pad);
            if (!last) line += "  ";
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace

void Report::SetPhase(Phase phase) {
    std::lock_guard guard(m_lock);
    m_phase = phase;
}

void Report::SetQuiet(bool quiet) {
    std::lock_guard guard(m_lock);
    m_quiet = quiet;
}

void Report::Saved(oxq::result_t result) {
    std::lock_guard guard(m_lock);
    // Counts the answer of the save call itself; `added` and `folded` come from OnLogCall instead,
    // so the summary shows both views side by side.
    ++(result == 0 ? m_tally.saved : m_tally.failed);
}

void Report::OnLogCall(const host::EventLogListener::Call& call) {
    std::lock_guard guard(m_lock);
    using Kind = host::EventLogListener::Kind;
    // Handled before the record is looked at, because a removal is counted and printed from the
    // call's own id and heurId and needs no record.
    if (call.kind == Kind::Removed) {
        // There is no default branch: a phase added to the enum needs its own case here, or its
        // removals are printed but not counted.
        switch (m_phase) {
            case Phase::Save:
                ++m_tally.trimmed;
                break;
            case Phase::Approve:
                ++m_tally.approved;
                break;
            case Phase::Learning:
                ++m_tally.deleted;
                break;
            case Phase::Reset:
                ++m_tally.excluded;
                break;
        }
        if (!m_quiet) std::fprintf(m_out, "  - removed  #%" PRIu64 "  heur %u\n", call.id, call.heurId);
        return;
    }
    // Without a record there is nothing to print, and the call is left out of the tally as well.
    if (!call.record) return;
    const EventRecord& r = *call.record;
    ++(call.kind == Kind::Added ? m_tally.added : m_tally.folded);
    // Tested after the counters are raised, so a quiet bulk of saves still ends with full totals.
    if (m_quiet) return;
    std::fprintf(m_out, "  %s #%" PRIu64 "  heur %u  count %u  '%s'\n",
                 call.kind == Kind::Added ? "+ added  " : "~ updated", r.id, r.heurId, r.count,
                 text(r.verdictName).c_str());
}

void Report::OnStateChange(const host::StateListener::Change& change) {
    std::lock_guard guard(m_lock);
    ++m_tally.stateChanges;
    std::string what;
    // Which side is present tells the kind of change: only the new one is an addition, only the
    // old one a removal, both a change of value. With neither, the line still reports the change,
    // without values.
    if (!change.oldState && change.newState) {
        what = "added " + stateData(*change.newState);
    } else if (change.oldState && !change.newState) {
        what = "removed " + stateData(*change.oldState);
    } else if (change.oldState && change.newState) {
        what = "changed " + stateData(*change.oldState) + " -> " + stateData(*change.newState);
    } else {
        what = "changed";
    }
    std::fprintf(m_out, "  * state    heur %u  %s\n", change.id, what.c_str());
}

void Report::OnStatistics(const oxq::SerObjRef& object) {
    std::lock_guard guard(m_lock);
    ++m_tally.statisticsSent;
    // The one record type the component sends: the exclusion statistics.
    const auto* const record = static_cast<const ex::Statistics*>(object.object);
    // A null object counts as a transmission of 0 items, which also keeps the loop below from
    // touching `record`.
    const std::uint32_t items = record != nullptr ? record->statisticItems.size() : 0;
    std::fprintf(m_out, "  > statistics sent: %u item%s\n", items, items == 1 ? "" : "s");
    for (std::uint32_t i = 0; i < items; ++i) {
        const ex::StatisticItem& item = record->statisticItems[i];
        // Each item becomes one line; the optional processes and objects are appended only when
        // present, so lines differ in length.
        std::string line =
            "      heur " + std::to_string(item.heuristicId) + "  state " +
            (item.heuristicState == 0xFFFFFFFFu ? std::string("none") : std::to_string(item.heuristicState)) +
            "  action " + std::to_string(item.heuristicAction) + "  account " +
            std::to_string(item.accountType);
        if (item.sourceProcess.has_value())
            line += "  source process " + objectInfo(item.sourceProcess->imageInfo);
        if (item.targetProcess.has_value())
            line += "  target process " + objectInfo(item.targetProcess->imageInfo);
        if (item.sourceObject.has_value()) line += "  source object " + objectInfo(*item.sourceObject);
        if (item.targetObject.has_value()) line += "  target object " + objectInfo(*item.targetObject);
        std::fprintf(m_out, "%s\n", line.c_str());
    }
}

Tally Report::Totals() const {
    std::lock_guard guard(m_lock);
    // The copy is made under the lock, so the counters in it belong to one moment even while hooks
    // run on other threads.
    return m_tally;
}

void Report::Line(const std::string& line) {
    std::lock_guard guard(m_lock);
    std::fprintf(m_out, "%s\n", line.c_str());
}

void PrintRecords(std::FILE* out, const EventRecord* first, const EventRecord* last) {
    // The range is half open, and an empty one prints a note instead of a table with only a
    // heading.
    if (first == last) {
        std::fprintf(out, "  (no records)\n");
        return;
    }
    std::vector<std::vector<std::string>> rows{{"id", "heur", "count", "timestamp", "verdict", "user",
                                                "source process", "target process", "source object",
                                                "target object"}};
    for (const EventRecord* r = first; r != last; ++r) {
        // The cells follow the order of the heading above and of the alignment flags below; a new
        // column has to be added in all three places.
        rows.push_back({std::to_string(r->id), std::to_string(r->heurId), std::to_string(r->count),
                        std::to_string(r->timestamp), KeepTail(text(r->verdictName), VerdictColumns),
                        user(r->userId), info(r->srcProcess), info(r->dstProcess), info(r->srcObject),
                        info(r->dstObject)});
    }
    printTable(out, rows, {true, true, true, true, false, false, false, false, false, false});
}

void PrintStates(std::FILE* out, const vx::HeuristicState* first, const vx::HeuristicState* last) {
    if (first == last) {
        std::fprintf(out, "  (no states)\n");
        return;
    }
    for (const vx::HeuristicState* s = first; s != last; ++s) {
        std::fprintf(out, "  heur %u  %s\n", s->id, stateData(s->state).c_str());
    }
}

void PrintSummary(std::FILE* out, const Tally& t, std::uint64_t active) {
    // The arguments follow the order of the format, not that of the fields in Tally: `failed`
    // comes after `folded`.
    std::fprintf(out,
                 "summary: saved %" PRIu64 " (new %" PRIu64 ", folded %" PRIu64 "), failed %" PRIu64
                 ", trimmed %" PRIu64 ", approved %" PRIu64 ", deleted %" PRIu64 ", excluded %" PRIu64
                 ", state changes %" PRIu64 ", statistics sent %" PRIu64 ", active %" PRIu64 "\n",
                 t.saved, t.added, t.folded, t.failed, t.trimmed, t.approved, t.deleted, t.excluded,
                 t.stateChanges, t.statisticsSent, active);
}

}  // namespace zdhost
