// Scale: a save and a page on logs of 10^3, 10^5 and 10^6 records (spread over many heuristics, so
// the cap keeps none of them small). The figures that matter are each size's cost per operation
// over that at 10^3 (bench/ratios.py).

#include "baseline.h"
#include "cases.h"
#include "logs.h"

#include <string>
#include <vector>

namespace zd_bench {

namespace {

using vx::heuristic_detect_log::EventRecord;

std::int64_t saves() {
    return Pick(2000, 1);
}

// New detections after the log's own.
std::vector<Detection> newDetections(std::uint64_t records, std::int64_t count) {
    std::vector<Detection> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(MakeDetection(records + static_cast<std::uint64_t>(i)));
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
        if (Failed(state, zd.storage->GetEventRecords(heurId, 0, slots.size(), page), "GetEventRecords")) break;
    }
}

}  // namespace

void RegisterScaleCases() {
    for (const std::int64_t size : ScaleSizes()) {
        const auto records = static_cast<std::uint64_t>(size);
        const std::string n = std::to_string(size);
        benchmark::RegisterBenchmark(CaseName({"scale/base_save_new", n}).c_str(),
                                     [=](benchmark::State& s) { baselineSave(s, records); })
            ->Iterations(saves());
        benchmark::RegisterBenchmark(CaseName({"scale/zd_save_new", n}).c_str(),
                                     [=](benchmark::State& s) { componentSave(s, records); })
            ->Iterations(saves());
        benchmark::RegisterBenchmark(CaseName({"scale/zd_page_100", n}).c_str(),
                                     [=](benchmark::State& s) { componentPage(s, records, 0); });
        // One heuristic's page: found through the key index, then sorted.
        benchmark::RegisterBenchmark(CaseName({"scale/zd_page_heur_10", n}).c_str(),
                                     [=](benchmark::State& s) { componentPage(s, records, 5); });
    }
}

}  // namespace zd_bench
