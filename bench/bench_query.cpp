// Reading: a page of 10 and of 100 records beside the floor's joined select, the by-id reads of 10
// ids (ten-placeholder statement) and of 100 (through temp.tmpId), the two counts, the detection
// count and the learning data, on a log that no case changes; the page of 100 and the by-id read
// of 10 also through the main object's interface.

#include <string>
#include <vector>

#include "baseline.h"
#include "cases.h"
#include "logs.h"
#include "main_object.h"
#include "measured.h"
#include "schema.h"

namespace zd_bench {

namespace {

using vx::heuristic_detect_log::EventRecord;

// Either value is at least ten times the largest page read here (100), so a full page and 100
// distinct ids can be had from the log.
std::uint64_t queryRecords() {
    return static_cast<std::uint64_t>(Pick(10000, 1000));
}

// A heuristic of the generated log with records in it.
constexpr std::uint32_t SomeHeuristic = 5;

// The floor for the page cases: the raw log is opened once, outside the timed loop, and each pass
// reads one page of limit rows.
void baselinePage(benchmark::State& state, std::int64_t limit) {
    RawLog log(CachedLog(queryRecords()), false);
    for (auto _ : state) {
        if (measured::Page(log, limit) != static_cast<std::size_t>(limit)) {
            // SkipWithError only marks the run as failed; the loop must still be left by hand,
            // hence the break. A short page would otherwise pass for a fast one.
            state.SkipWithError("short page");
            break;
        }
    }
}

void componentPage(benchmark::State& state, std::int64_t size, Tracing tracing) {
    // Declared before the component, so the tracing mode is in force while the component opens and
    // until after it is destroyed.
    const TraceScope trace(tracing);
    Component zd(CachedLog(queryRecords()), true);
    std::vector<EventRecord> slots(static_cast<std::size_t>(size));
    // Made after the component is open and the slots are allocated, so the blocks those took come
    // before the metered stretch.
    const AllocationMeter meter(zd.allocator.get());
    for (auto _ : state) {
        // Rebuilt on each pass: the range goes in as the room for records and its size is read
        // back as the number delivered, so a range kept from the last pass could offer less room.
        oxq::range_t<EventRecord> page{slots.data(), slots.data() + slots.size()};
        if (Failed(state, measured::Page(*zd.storage, slots.size(), page), "GetEventRecords")) break;
        if (page.size() != slots.size()) {
            state.SkipWithError("short page");
            break;
        }
    }
    meter.Report(state);
}

// Ids spread over the whole log.
std::vector<std::uint64_t> spreadIds(std::size_t count, std::uint64_t records) {
    std::vector<std::uint64_t> ids;
    // 7919 is prime and divides neither 10000 nor 1000, so the ids do not repeat while count is at
    // most records. With 10000 records they run 0, 7919, 5838, 3757; with 1000 they run 0, 919,
    // 838, 757. They are unsorted, and callers that expect count records back rely on them being
    // distinct.
    for (std::size_t k = 0; k < count; ++k) ids.push_back((k * 7919) % records);
    return ids;
}

void componentById(benchmark::State& state, std::int64_t size, Tracing tracing) {
    const TraceScope trace(tracing);
    const std::uint64_t records = queryRecords();
    Component zd(CachedLog(records), true);
    const auto count = static_cast<std::size_t>(size);
    std::vector<std::uint64_t> ids = spreadIds(count, records);
    std::vector<EventRecord> slots(count);
    // A view into ids, not a copy: the vector must stay alive and unresized for the whole loop.
    const oxq::range_t<std::uint64_t> idRange{ids.data(), ids.data() + ids.size()};
    // Chooses between the two by-id statements before timing starts, from the number of ids alone.
    const bool bucket = count <= zd::RecordsBucketSize;
    for (auto _ : state) {
        oxq::range_t<EventRecord> out{slots.data(), slots.data() + slots.size()};
        if (Failed(state, measured::ById(*zd.storage, bucket, idRange, out), "GetEventRecordsByIdBucket"))
            break;
        if (out.size() != count) {
            state.SkipWithError("records missing");
            break;
        }
    }
}

// The page and the by-id read through the main object, on a copy of the same log (the object
// opens its own file name).
void interfacePage(benchmark::State& state, std::int64_t size) {
    const auto object = OpenMainObject(state, CopyLogDirectory(CachedLog(queryRecords()), "ifc-page"));
    // No object, no case: everything below goes through it.
    if (!object) return;
    // The reference is obtained from object, which therefore stays in scope to the end of the
    // case.
    vx::heuristic_detect_log::IEventLogProvider& provider = object->Provider();
    std::vector<EventRecord> slots(static_cast<std::size_t>(size));
    const AllocationMeter meter(object->Allocator());
    for (auto _ : state) {
        oxq::range_t<EventRecord> page{slots.data(), slots.data() + slots.size()};
        if (Failed(state, measured::Page(provider, slots.size(), page), "GetEventRecords")) break;
        if (page.size() != slots.size()) {
            state.SkipWithError("short page");
            break;
        }
    }
    meter.Report(state);
}

// Unlike componentById, this passes no bucket flag: the interface call takes just the ids and the
// slots.
void interfaceById(benchmark::State& state, std::int64_t size) {
    const std::uint64_t records = queryRecords();
    const auto object = OpenMainObject(state, CopyLogDirectory(CachedLog(records), "ifc-by-id"));
    if (!object) return;
    vx::heuristic_detect_log::IEventLogProvider& provider = object->Provider();
    const auto count = static_cast<std::size_t>(size);
    std::vector<std::uint64_t> ids = spreadIds(count, records);
    std::vector<EventRecord> slots(count);
    const oxq::range_t<std::uint64_t> idRange{ids.data(), ids.data() + ids.size()};
    for (auto _ : state) {
        oxq::range_t<EventRecord> out{slots.data(), slots.data() + slots.size()};
        if (Failed(state, measured::ById(provider, idRange, out), "GetEventRecordsById")) break;
        if (out.size() != count) {
            state.SkipWithError("records missing");
            break;
        }
    }
}

// Which count componentCount reads: All passes 0 as the heuristic, the other two pass
// SomeHeuristic, and Detections goes to GetDetectCount instead of GetEventRecordsCount.
enum class Count { All, Heuristic, Detections };

void componentCount(benchmark::State& state, Count what, Tracing tracing) {
    const TraceScope trace(tracing);
    Component zd(CachedLog(queryRecords()), true);
    std::uint64_t count = 0;
    for (auto _ : state) {
        // The choice is made anew on each pass, but it costs a comparison or two beside a call
        // into the storage.
        const oxq::result_t result = what == Count::All ? zd.storage->GetEventRecordsCount(0, &count)
                                     : what == Count::Heuristic
                                         ? zd.storage->GetEventRecordsCount(SomeHeuristic, &count)
                                         : zd.storage->GetDetectCount(SomeHeuristic, &count);
        if (Failed(state, result, "count")) break;
        benchmark::DoNotOptimize(count);
    }
    // A zero would mean that the timed query matched nothing, so its figure would say little about
    // counting.
    if (count == 0) state.SkipWithError("nothing counted");
}

void componentLearningData(benchmark::State& state, Tracing tracing) {
    const TraceScope trace(tracing);
    Component zd(CachedLog(queryRecords()), true);
    // Takes its memory from the component's allocator, so it is declared after zd and destroyed
    // before it. The one vector serves all passes.
    oxq::types::vector_t<unsigned char> data{oxq::Allocator<unsigned char>(zd.allocator.get())};
    for (auto _ : state) {
        if (Failed(state, zd.storage->GetLearningData(SomeHeuristic, 0, data), "GetLearningData")) break;
    }
    if (data.empty()) state.SkipWithError("no learning data");
}

}  // namespace

// The lambdas capture by value because the cases run after this function has returned, when its
// loop variables are gone. In all 24 cases are registered: 2 for the floor, 12 pages and by-id
// reads (3 modes, 2 sizes), 8 counts and learning-data reads (2 modes), and 2 through the
// interface.
void RegisterQueryCases() {
    for (const std::int64_t limit : {10, 100}) {
        Fixable(benchmark::RegisterBenchmark(CaseName({"base/page", std::to_string(limit)}).c_str(),
                                             [=](benchmark::State& s) { baselinePage(s, limit); }));
    }
    for (const Tracing mode : {Tracing::None, Tracing::Off, Tracing::On}) {
        const std::string_view trace = TracingName(mode);
        for (const std::int64_t size : {10, 100}) {
            const std::string n = std::to_string(size);
            Fixable(benchmark::RegisterBenchmark(CaseName({"zd/page", n, trace}).c_str(),
                                                 [=](benchmark::State& s) { componentPage(s, size, mode); }));
            Fixable(benchmark::RegisterBenchmark(CaseName({"zd/by_id", n, trace}).c_str(),
                                                 [=](benchmark::State& s) { componentById(s, size, mode); }));
        }
        // With Tracing::None just the page and by-id reads are measured; the four cases below run
        // with tracing off and on.
        if (mode == Tracing::None) continue;
        benchmark::RegisterBenchmark(CaseName({"zd/count_all", trace}).c_str(),
                                     [=](benchmark::State& s) { componentCount(s, Count::All, mode); });
        benchmark::RegisterBenchmark(CaseName({"zd/count_heur", trace}).c_str(),
                                     [=](benchmark::State& s) { componentCount(s, Count::Heuristic, mode); });
        benchmark::RegisterBenchmark(CaseName({"zd/detect_count", trace}).c_str(), [=](benchmark::State& s) {
            componentCount(s, Count::Detections, mode);
        });
        benchmark::RegisterBenchmark(CaseName({"zd/learning_data", trace}).c_str(),
                                     [=](benchmark::State& s) { componentLearningData(s, mode); });
    }
    // One size each, with names that match the zd/page/100 and zd/by_id/10 cases, so the two sets
    // can be read side by side. No TraceScope is set up in these two.
    Fixable(benchmark::RegisterBenchmark("ifc/page/100", [](benchmark::State& s) { interfacePage(s, 100); }));
    Fixable(benchmark::RegisterBenchmark("ifc/by_id/10", [](benchmark::State& s) { interfaceById(s, 10); }));
}

}  // namespace zd_bench
