#pragma once
// Registration of each group of cases; called by main once the run's settings are known, since
// iteration counts and log sizes depend on them.

#include <cstdint>

namespace zd_bench {

void RegisterSaveCases();
void RegisterQueryCases();
void RegisterChangeCases();
void RegisterScaleCases();
void RegisterMemoryCases();

// The child process of the memory case: saves `count` detections into a new log and prints its
// figures on stdout. Returns the process's exit code.
int RunMemoryProbe(std::uint64_t count);

}  // namespace zd_bench
