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
void RegisterOpenCases();
void RegisterJournalCases();

// Saves for about two seconds, untimed, before the first case: the first case of a process would
// otherwise pay alone for what every later one finds done (the heap's and the page cache's first
// pages, the code's first reads, the processor's clock coming up), which made the floor's save,
// the first case, look slower than the component's. Nothing in the smoke and fixed-count runs.
void WarmUp();

// The child process of the memory case: saves `count` detections into a new log and prints its
// figures on stdout. Returns the process's exit code.
int RunMemoryProbe(std::uint64_t count);

}  // namespace zd_bench
