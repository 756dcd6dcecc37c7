// Scale: a save and a page on logs of 10^3, 10^5 and 10^6 records (spread over many heuristics, so
// the cap keeps none of them small); and on logs of the same sizes where every heuristic is at its
// cap, a trimming save, the deletion of one heuristic, the amortised save and a page; and the
// opening of such a log, with the added indexes and as an earlier build left it. The figures
// that matter are each size's cost per operation over that at 10^3 (bench/ratios.py).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "baseline.h"
#include "cases.h"
#include "logs.h"
#include "schema.h"

namespace zd_bench {

namespace {

using vx::heuristic_detect_log::EventRecord;

std::int64_t saves() {
    return Pick(2000, 1);
}

// New detections after the log's own.
std::vector<Detection> newDetections(std::uint64_t records, std::int64_t count) {
    std::vector<Detection> out;
    for (std::int64_t i = 0; i < count; ++i)
        out.push_back(MakeDetection(records + static_cast<std::uint64_t>(i)));
    return out;
}

void componentSave(benchmark::State& state, std::uint64_t records) {
    const TraceScope trace(Tracing::Off);
    Component zd(CopyLog(CachedLog(records), "zd-scale"), true);
    // One save per heuristic first, untimed: the storage counts a heuristic's detail rows at its
    // first save after opening, which is a cost of opening, not of the log's size.
    const auto warm = newDetections(records, Heuristics);
    for (const Detection& d : warm) {
        (void)zd.storage->SaveDetectInfo(ToDetectInfo(d, zd.allocator.get()));
    }
    std::vector<zd::DetectInfo> items;
    for (const Detection& d : newDetections(records + Heuristics, state.max_iterations)) {
        items.push_back(ToDetectInfo(d, zd.allocator.get()));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        if (Failed(state, zd.storage->SaveDetectInfo(items[i++]), "SaveDetectInfo")) break;
    }
}

void baselineSave(benchmark::State& state, std::uint64_t records) {
    RawLog log(CopyLog(CachedLog(records), "base-scale"), false);
    for (const Detection& d : newDetections(records, Heuristics)) log.Save(d);
    const auto items = newDetections(records + Heuristics, state.max_iterations);
    std::size_t i = 0;
    for (auto _ : state) {
        log.Save(items[i++]);
    }
}

void componentPage(benchmark::State& state, std::uint64_t records, std::uint32_t heurId) {
    const TraceScope trace(Tracing::Off);
    Component zd(CachedLog(records), true);
    std::vector<EventRecord> slots(heurId == 0 ? 100 : 10);
    for (auto _ : state) {
        oxq::range_t<EventRecord> page{slots.data(), slots.data() + slots.size()};
        if (Failed(state, zd.storage->GetEventRecords(heurId, 0, slots.size(), page), "GetEventRecords"))
            break;
    }
}

// The heuristic of a capped log that the cap cases save into and delete.
constexpr std::uint32_t CappedHeuristic = 1;
constexpr std::uint64_t TrimEvery = CapRows / 10;

// Storage on a copy of the capped log, and new detections of CappedHeuristic after the log's own.
struct Capped {
    explicit Capped(std::uint64_t records)
        : trace(Tracing::Off), zd(CopyLog(CappedLog(records), "zd-capped"), true), m_n(records) {}
    zd::DetectInfo next() { return ToDetectInfo(MakeDetection(m_n++, CappedHeuristic), zd.allocator.get()); }
    oxq::result_t save() { return zd.storage->SaveDetectInfo(next()); }

    TraceScope trace;
    Component zd;

private:
    std::uint64_t m_n;
};

template <class Operation>
void timeOne(benchmark::State& state, Operation&& operation) {
    const auto start = std::chrono::steady_clock::now();
    operation();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
}

// The heuristic is at its cap at every timed save; the saves that bring it back are not timed.
void cappedTrimmingSave(benchmark::State& state, std::uint64_t records) {
    Capped cap(records);
    for (auto _ : state) {
        const zd::DetectInfo trimming = cap.next();
        oxq::result_t result = 0;
        timeOne(state, [&] { result = cap.zd.storage->SaveDetectInfo(trimming); });
        if (Failed(state, result, "SaveDetectInfo")) break;
        for (std::uint64_t k = 1; k < TrimEvery; ++k) {
            if (Failed(state, cap.save(), "SaveDetectInfo")) return;
        }
    }
}

// DeleteEventRecords of a heuristic with CapRows detail rows, refilled untimed after each.
void cappedDelete(benchmark::State& state, std::uint64_t records) {
    Capped cap(records);
    for (auto _ : state) {
        oxq::result_t result = 0;
        timeOne(state, [&] { result = cap.zd.storage->DeleteEventRecords(CappedHeuristic); });
        if (Failed(state, result, "DeleteEventRecords")) break;
        for (std::uint64_t k = 0; k < CapRows; ++k) {
            if (Failed(state, cap.save(), "SaveDetectInfo")) return;
        }
    }
}

// Every save new and at the cap, so one in TrimEvery trims.
void cappedAmortisedSave(benchmark::State& state, std::uint64_t records) {
    Capped cap(records);
    std::vector<zd::DetectInfo> items;
    for (std::int64_t i = 0; i < state.max_iterations; ++i) items.push_back(cap.next());
    std::size_t i = 0;
    for (auto _ : state) {
        if (Failed(state, cap.zd.storage->SaveDetectInfo(items[i++]), "SaveDetectInfo")) break;
    }
}

void cappedPage(benchmark::State& state, std::uint64_t records) {
    const TraceScope trace(Tracing::Off);
    Component zd(CappedLog(records), true);
    std::vector<EventRecord> slots(100);
    for (auto _ : state) {
        oxq::range_t<EventRecord> page{slots.data(), slots.data() + slots.size()};
        if (Failed(state, zd.storage->GetEventRecords(0, 0, slots.size(), page), "GetEventRecords")) break;
        if (page.size() != slots.size()) {
            state.SkipWithError("short page");
            break;
        }
    }
}

// Opening the capped log as an earlier build left it (the given schema only: the added indexes
// dropped from a copy, untimed), which makes the storage add them; or as this build left it.
void openLog(benchmark::State& state, std::uint64_t records, bool earlier) {
    const TraceScope trace(Tracing::Off);
    for (auto _ : state) {
        const std::string path = CopyLog(CappedLog(records), "zd-open");
        if (earlier) {
            RawLog log(path, false);
            for (const std::string& name : AddedIndexNames()) log.Exec("drop index " + name + ";");
        }
        std::unique_ptr<zd::Storage> storage;
        timeOne(state, [&] { storage = std::make_unique<zd::Storage>(ZName(path).c_str(), nullptr); });
        storage.reset();
        std::filesystem::remove(path);
    }
}

}  // namespace

void RegisterScaleCases() {
    for (const std::int64_t size : ScaleSizes()) {
        const auto records = static_cast<std::uint64_t>(size);
        const std::string n = std::to_string(size);
        benchmark::RegisterBenchmark(CaseName({"scale/base_save_new", n}).c_str(), [=](benchmark::State& s) {
            baselineSave(s, records);
        })->Iterations(saves());
        benchmark::RegisterBenchmark(CaseName({"scale/zd_save_new", n}).c_str(), [=](benchmark::State& s) {
            componentSave(s, records);
        })->Iterations(saves());
        benchmark::RegisterBenchmark(CaseName({"scale/zd_page_100", n}).c_str(),
                                     [=](benchmark::State& s) { componentPage(s, records, 0); });
        // One heuristic's page: found through the key index, then sorted.
        benchmark::RegisterBenchmark(CaseName({"scale/zd_page_heur_10", n}).c_str(),
                                     [=](benchmark::State& s) { componentPage(s, records, 5); });

        benchmark::RegisterBenchmark(CaseName({"scale/cap_trimming_save", n}).c_str(),
                                     [=](benchmark::State& s) { cappedTrimmingSave(s, records); })
            ->Iterations(Pick(10, 1))
            ->UseManualTime();
        benchmark::RegisterBenchmark(CaseName({"scale/cap_delete_heur", n}).c_str(),
                                     [=](benchmark::State& s) { cappedDelete(s, records); })
            ->Iterations(Pick(10, 1))
            ->UseManualTime();
        // A multiple of TrimEvery, so the trims are amortised exactly.
        benchmark::RegisterBenchmark(CaseName({"scale/cap_save_amortised", n}).c_str(),
                                     [=](benchmark::State& s) { cappedAmortisedSave(s, records); })
            ->Iterations(Pick(30 * TrimEvery, TrimEvery));
        benchmark::RegisterBenchmark(CaseName({"scale/cap_page_100", n}).c_str(),
                                     [=](benchmark::State& s) { cappedPage(s, records); });
        benchmark::RegisterBenchmark(CaseName({"scale/open", n}).c_str(),
                                     [=](benchmark::State& s) { openLog(s, records, false); })
            ->Iterations(Pick(3, 1))
            ->UseManualTime();
        benchmark::RegisterBenchmark(CaseName({"scale/open_earlier_log", n}).c_str(),
                                     [=](benchmark::State& s) { openLog(s, records, true); })
            ->Iterations(Pick(3, 1))
            ->UseManualTime();
    }
}

}  // namespace zd_bench
