// Saving: a new detection and a repeat, beside the bare-SQLite floor of the same statements and
// through the main object's interface; the steady state of a heuristic at its cap, amortised over
// the saves that pay for a trim, and the trimming save alone.

#include <chrono>
#include <string>
#include <vector>

#include "baseline.h"
#include "cases.h"
#include "logs.h"
#include "main_object.h"
#include "measured.h"

namespace zd_bench {

namespace {

// The saves start on a log of this many records, so the new and the repeated detections meet
// indexes of the same depth in both the floor and the component.
constexpr std::uint64_t StartRecords = 1000;
// A heuristic beyond the generator's, so the cap cases have it to themselves.
constexpr std::uint32_t CapHeuristic = Heuristics + 1;
constexpr std::uint64_t Cap = 1000;
constexpr std::uint64_t TrimEvery = 100;

std::int64_t saveIterations() {
    const std::int64_t fixed = FixedIterations();
    return fixed > 0 ? fixed : Pick(20000, 1);
}

// Detections to save: new ones continue the cached log; repeats fold into its records with a
// later time stamp.
std::vector<Detection> detections(bool repeat, std::int64_t count) {
    std::vector<Detection> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::uint64_t>(i);
        Detection d = MakeDetection(repeat ? k % StartRecords : StartRecords + k);
        if (repeat) d.timestamp += 1'000'000 + k;
        out.push_back(std::move(d));
    }
    return out;
}

void baselineSave(benchmark::State& state, bool repeat) {
    const auto items = detections(repeat, state.max_iterations);
    RawLog log(CopyLog(CachedLog(StartRecords), "base-save"), false);
    std::size_t i = 0;
    for (auto _ : state) {
        measured::Save(log, items[i++ % items.size()]);
    }
}

void componentSave(benchmark::State& state, bool repeat, Tracing tracing, bool listener) {
    const TraceScope trace(tracing);
    Component zd(CopyLog(CachedLog(StartRecords), "zd-save"), listener);
    std::vector<zd::DetectInfo> items;
    for (const Detection& d : detections(repeat, state.max_iterations)) {
        items.push_back(ToDetectInfo(d, zd.allocator.get()));
    }
    std::size_t i = 0;
    const AllocationMeter meter(zd.allocator.get());
    for (auto _ : state) {
        if (Failed(state, measured::Save(*zd.storage, items[i++ % items.size()]), "SaveDetectInfo")) break;
    }
    meter.Report(state);
}

// The same saves through the main object, as the host makes them.
void interfaceSave(benchmark::State& state, bool repeat) {
    const auto object = OpenMainObject(state, CopyLogDirectory(CachedLog(StartRecords), "ifc-save"));
    if (!object) return;
    std::vector<zd::DetectInfo> items;
    for (const Detection& d : detections(repeat, state.max_iterations)) {
        items.push_back(ToDetectInfo(d, object->Allocator()));
    }
    zd::IEventLogUpdater& updater = object->Updater();
    std::size_t i = 0;
    const AllocationMeter meter(object->Allocator());
    for (auto _ : state) {
        if (Failed(state, measured::Save(updater, items[i++ % items.size()]), "SaveDetectInfo")) break;
    }
    meter.Report(state);
}

// A heuristic with exactly Cap detail rows, every save a new record of it.
struct AtCap {
    explicit AtCap(Tracing tracing) : trace(tracing), zd(NewFile("zd-cap"), true) {
        for (std::uint64_t n = 0; n < Cap; ++n) {
            (void)zd.storage->SaveDetectInfo(next());
        }
    }
    zd::DetectInfo next() { return ToDetectInfo(MakeDetection(m_n++, CapHeuristic), zd.allocator.get()); }

    TraceScope trace;
    Component zd;

private:
    std::uint64_t m_n = 0;
};

void componentAtCap(benchmark::State& state, Tracing tracing) {
    AtCap cap(tracing);
    std::vector<zd::DetectInfo> items;
    for (std::int64_t i = 0; i < state.max_iterations; ++i) items.push_back(cap.next());
    std::size_t i = 0;
    const AllocationMeter meter(cap.zd.allocator.get());
    for (auto _ : state) {
        if (Failed(state, cap.zd.storage->SaveDetectInfo(items[i++]), "SaveDetectInfo")) break;
    }
    meter.Report(state);
    state.counters["reports/op"] = benchmark::Counter(static_cast<double>(cap.zd.listener->Calls()) /
                                                      static_cast<double>(state.iterations()));
}

// Each iteration times the save that trims, then brings the heuristic back to the cap untimed.
void componentTrimmingSave(benchmark::State& state, Tracing tracing) {
    AtCap cap(tracing);
    for (auto _ : state) {
        const zd::DetectInfo trimming = cap.next();
        const auto start = std::chrono::steady_clock::now();
        const oxq::result_t result = cap.zd.storage->SaveDetectInfo(trimming);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (Failed(state, result, "SaveDetectInfo")) break;
        for (std::uint64_t k = 1; k < TrimEvery; ++k) {
            (void)cap.zd.storage->SaveDetectInfo(cap.next());
        }
    }
}

// The floor's save with the added indexes and the clean-up's verdict trigger, or without all of
// them ("given"), or without one of them: under callgrind (--zd_fixed) the differences are what
// each costs a save.
void baselineSaveWithout(benchmark::State& state, bool repeat, const std::string& without) {
    const auto items = detections(repeat, state.max_iterations);
    RawLog log(CopyLog(CachedLog(StartRecords), "base-cost"), false);
    for (const std::string& name : AddedIndexNames()) {
        if (without == "given" || without == name) log.Exec("drop index " + name + ";");
    }
    if (without == "given" || without == "cleanUpVerdict") log.Exec("drop trigger cleanUpVerdict;");
    std::size_t i = 0;
    for (auto _ : state) {
        measured::Save(log, items[i++ % items.size()]);
    }
}

const Tracing AllModes[] = {Tracing::None, Tracing::Off, Tracing::On};

}  // namespace

void WarmUp() {
    if (Smoke() || FixedIterations() > 0) return;
    RawLog log(CopyLog(CachedLog(StartRecords), "warm-up"), false);
    const auto items = detections(false, 20000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (std::size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
        log.Save(items[i % items.size()]);
    }
}

void RegisterSaveCases() {
    const std::int64_t n = saveIterations();
    benchmark::RegisterBenchmark("base/save_new", [](benchmark::State& s) {
        baselineSave(s, false);
    })->Iterations(n);
    benchmark::RegisterBenchmark("base/save_repeat", [](benchmark::State& s) {
        baselineSave(s, true);
    })->Iterations(n);
    std::vector<std::string> variants{"all", "given", "cleanUpVerdict"};
    for (const std::string& name : AddedIndexNames()) variants.push_back(name);
    for (const std::string& without : variants) {
        for (const bool repeat : {false, true}) {
            const std::string name =
                CaseName({repeat ? "cost/base_save_repeat" : "cost/base_save_new", "without", without});
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
                baselineSaveWithout(s, repeat, without);
            })->Iterations(n);
        }
    }
    for (const Tracing mode : AllModes) {
        for (const bool listener : {false, true}) {
            const std::string_view trace = TracingName(mode);
            const std::string_view who = listener ? "listener" : "no_listener";
            benchmark::RegisterBenchmark(
                CaseName({"zd/save_new", trace, who}).c_str(),
                [=](benchmark::State& s) { componentSave(s, false, mode, listener); })
                ->Iterations(n);
            benchmark::RegisterBenchmark(CaseName({"zd/save_repeat", trace, who}).c_str(),
                                         [=](benchmark::State& s) { componentSave(s, true, mode, listener); })
                ->Iterations(n);
        }
    }
    benchmark::RegisterBenchmark("ifc/save_new", [](benchmark::State& s) {
        interfaceSave(s, false);
    })->Iterations(n);
    benchmark::RegisterBenchmark("ifc/save_repeat", [](benchmark::State& s) {
        interfaceSave(s, true);
    })->Iterations(n);
    for (const Tracing mode : {Tracing::Off, Tracing::On}) {
        const std::string_view trace = TracingName(mode);
        // A multiple of TrimEvery, so the trims are amortised exactly.
        benchmark::RegisterBenchmark(CaseName({"zd/save_at_cap_amortised", trace}).c_str(),
                                     [=](benchmark::State& s) { componentAtCap(s, mode); })
            ->Iterations(Pick(30 * TrimEvery, TrimEvery));
        benchmark::RegisterBenchmark(CaseName({"zd/save_trimming", trace}).c_str(),
                                     [=](benchmark::State& s) { componentTrimmingSave(s, mode); })
            ->Iterations(Pick(30, 1))
            ->UseManualTime();
    }
}

}  // namespace zd_bench
