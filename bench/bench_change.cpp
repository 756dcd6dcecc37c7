// Changes: an approval of 10 and of 1,000 ids (every iteration approves records still active),
// and the exclusion re-check over 10,000 records, once with rules that match nothing (the scan)
// and once with rules that flip a tenth of the records on every pass.

#include <string>
#include <vector>

#include "cases.h"
#include "logs.h"

namespace zd_bench {

namespace {

void componentApprove(benchmark::State& state, std::int64_t size, Tracing tracing) {
    const TraceScope trace(tracing);
    // Enough active records that no iteration approves one already approved.
    const auto records = static_cast<std::uint64_t>(state.max_iterations * size);
    Component zd(CopyLog(CachedLog(records), "zd-approve"), true);
    std::vector<std::uint64_t> ids(records);
    for (std::uint64_t k = 0; k < records; ++k) ids[k] = k;
    std::size_t next = 0;
    for (auto _ : state) {
        const oxq::range_t<std::uint64_t> batch{ids.data() + next, ids.data() + next + size};
        next += static_cast<std::size_t>(size);
        if (Failed(state, zd.storage->ApproveEventRecords(batch), "ApproveEventRecords")) break;
    }
    if (zd.listener->Calls() != static_cast<std::uint64_t>(state.iterations() * size)) {
        state.SkipWithError("not every approved record was reported");
    }
}

void componentRecheck(benchmark::State& state, bool flip, Tracing tracing) {
    const TraceScope trace(tracing);
    Component zd(CopyLog(CachedLog(static_cast<std::uint64_t>(Pick(10000, 1000))), "zd-recheck"), true);
    const host::Ref<ModuloExcluder> excluder = host::make<ModuloExcluder>();
    bool on = false;
    for (auto _ : state) {
        on = flip && !on;
        excluder->Match(on, 10);
        if (Failed(state, zd.storage->UpdateByExcludes(excluder.get()), "UpdateByExcludes")) break;
    }
    if (flip && zd.listener->Calls() == 0) state.SkipWithError("nothing was excluded");
    state.counters["checks/op"] =
        benchmark::Counter(static_cast<double>(excluder->Calls()) / static_cast<double>(state.iterations()));
}

}  // namespace

void RegisterChangeCases() {
    for (const Tracing mode : {Tracing::Off, Tracing::On}) {
        const std::string_view trace = TracingName(mode);
        benchmark::RegisterBenchmark(CaseName({"zd/approve/10", trace}).c_str(), [=](benchmark::State& s) {
            componentApprove(s, 10, mode);
        })->Iterations(Pick(2000, 1));
        benchmark::RegisterBenchmark(CaseName({"zd/approve/1000", trace}).c_str(), [=](benchmark::State& s) {
            componentApprove(s, 1000, mode);
        })->Iterations(Pick(50, 1));
        benchmark::RegisterBenchmark(CaseName({"zd/recheck/10000/no_match", trace}).c_str(),
                                     [=](benchmark::State& s) { componentRecheck(s, false, mode); });
        benchmark::RegisterBenchmark(CaseName({"zd/recheck/10000/flip_tenth", trace}).c_str(),
                                     [=](benchmark::State& s) { componentRecheck(s, true, mode); });
    }
}

}  // namespace zd_bench
