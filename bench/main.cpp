// The benchmark binary: the run's own flags first (--zd_smoke; --zd_fixed=N for a known number of
// operations under an instruction counter; --zd_logs=DIR to keep the generated logs between runs;
// --zd_probe=N for the memory case's child; --zd_wal_variant=NAME:SQL for the journal cases), then
// Google Benchmark's.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "harness.h"

// Arguments that match none of the run's own flags, the program name included, are collected for
// Google Benchmark. A malformed count or variant ends the run with 1 before any case is
// registered.
int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--zd_smoke") == 0) {
            zd_bench::SetSmoke(true);
        } else if (std::strncmp(argv[i], "--zd_fixed=", 11) == 0) {
            char* end = nullptr;
            const long long n = std::strtoll(argv[i] + 11, &end, 10);
            // Rejects an empty number (nothing parsed), trailing text such as "12x", and zero or
            // less.
            if (end == argv[i] + 11 || *end != '\0' || n <= 0) {
                std::fprintf(stderr, "zd_bench: --zd_fixed needs a positive count: %s\n", argv[i]);
                return 1;
            }
            zd_bench::SetFixedIterations(n);
        } else if (std::strncmp(argv[i], "--zd_wal_variant=", 17) == 0) {
            const char* colon = std::strchr(argv[i] + 17, ':');
            // The first colon splits the value, so the SQL may contain more of them; an empty name
            // is refused.
            if (colon == nullptr || colon == argv[i] + 17) {
                std::fprintf(stderr, "zd_bench: --zd_wal_variant needs NAME:SQL: %s\n", argv[i]);
                return 1;
            }
            const char* name = argv[i] + 17;
            zd_bench::AddWalVariant(std::string(name, static_cast<std::size_t>(colon - name)), colon + 1);
        } else if (std::strncmp(argv[i], "--zd_logs=", 10) == 0) {
            zd_bench::SetKeptLogs(argv[i] + 10);
        } else if (std::strncmp(argv[i], "--zd_probe=", 11) == 0) {
            // Returns at once: flags before this one have taken effect, later ones are not read,
            // and no case is registered.
            return zd_bench::RunMemoryProbe(std::stoull(argv[i] + 11));
        } else {
            rest.push_back(argv[i]);
        }
    }
    zd_bench::RegisterSaveCases();
    zd_bench::RegisterQueryCases();
    zd_bench::RegisterChangeCases();
    zd_bench::RegisterScaleCases();
    zd_bench::RegisterMemoryCases();
    zd_bench::RegisterOpenCases();
    zd_bench::RegisterJournalCases();

    int count = static_cast<int>(rest.size());
    // Added after the count is taken, so the array ends in a null pointer as argv does without it
    // counting as an argument.
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    // Initialize has removed the flags it knows, so a misspelled flag of either kind is still here
    // and stops the run before the warm-up.
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    zd_bench::WarmUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
