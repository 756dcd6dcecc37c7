#pragma once
// Logs of a given size, built once per process with the baseline's statements (the rows the
// storage itself would write) and kept for every case that reads them; a case that changes a log
// works on a copy. And the component opened on a file with the host pieces a case needs.

#include <storage/storage.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace zd_bench {

// The native path of a log holding detections 0 .. records - 1 (MakeDetection); built at the
// first call for that size, or taken from the kept logs (--zd_logs) when a run before built it
// with the same build scripts. Do not change it: copy it (CopyLog).
const std::string& CachedLog(std::uint64_t records);

// Detail rows of every heuristic in a capped log: a save of any of them trims.
inline constexpr std::uint64_t CapRows = 1000;

// The same for a log of `records` detections over records / CapRows heuristics, 1 and up, each
// with exactly CapRows detail rows (RawLog::FillCapped).
const std::string& CappedLog(std::uint64_t records);

// Names of the indexes that the storage adds beside the given ones, read from its script.
std::vector<std::string> AddedIndexNames();

// A new directory holding a copy of a cached log as "zd.db", the main object's file name;
// returns the directory's native path.
std::string CopyLogDirectory(const std::string& source, const std::string& stem);

// The storage on a file, with a listener that does nothing (or none) and a counting allocator
// for the detections the case builds.
struct Component {
    Component(const std::string& path, bool listener);

    host::Ref<CountingAllocator> allocator;
    host::Ref<NullListener> listener;
    std::unique_ptr<zd::Storage> storage;
};

// Ends the case with an error when an operation does not answer 0.
inline bool Failed(benchmark::State& state, oxq::result_t result, const char* what) {
    if (result != 0) {
        state.SkipWithError(what);
        return true;
    }
    return false;
}

}  // namespace zd_bench
