// Memory: the peak resident memory of a process that saves 10^6 detections, and the blocks a save
// takes of its own. The saving runs in a child process (this binary with --zd_probe), so that
// nothing of the other cases' logs and caches is in its figures.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "cases.h"
#include "logs.h"

extern char** environ;

namespace zd_bench {

namespace {

// The peak resident memory of this process image (VmHWM). getrusage's maximum would do, but it
// survives exec and so may still hold the parent's figure.
long peakKib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// Runs the probe and reads its "name=value" figures into counters.
void memoryCase(benchmark::State& state, std::uint64_t count) {
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string probe = "--zd_probe=" + std::to_string(count);
        char* argv[] = {self.data(), probe.data(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("probe failed");
            return;
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                state.counters[line.substr(0, eq)] = benchmark::Counter(std::stod(line.substr(eq + 1)));
            }
        }
    }
}

}  // namespace

int RunMemoryProbe(std::uint64_t count) {
    const long startKib = peakKib();
    const std::string path = NewFile("zd-probe");
    std::uint64_t newCalls = 0;
    std::uint64_t heapCalls = 0;
    std::uint64_t hostCalls = 0;
    {
        const TraceScope trace(Tracing::Off);
        Component zd(path, true);
        for (std::uint64_t n = 0; n < count; ++n) {
            const zd::DetectInfo info = ToDetectInfo(MakeDetection(n), zd.allocator.get());
            // Only what the save itself takes: the detection was built by the host.
            const std::uint64_t new0 = NewCalls(), heap0 = HeapCalls(), host0 = zd.allocator->Allocations();
            if (zd.storage->SaveDetectInfo(info) != 0) return 1;
            newCalls += NewCalls() - new0;
            heapCalls += HeapCalls() - heap0;
            hostCalls += zd.allocator->Allocations() - host0;
        }
    }
    const double saves = static_cast<double>(count == 0 ? 1 : count);
    std::printf("saves=%llu\n", static_cast<unsigned long long>(count));
    std::printf("start_rss_MiB=%.1f\n", static_cast<double>(startKib) / 1024.0);
    std::printf("peak_rss_MiB=%.1f\n", static_cast<double>(peakKib()) / 1024.0);
    std::printf("file_MiB=%.1f\n", static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
    std::printf("new/save=%.3f\n", static_cast<double>(newCalls) / saves);
    std::printf("heap/save=%.3f\n", static_cast<double>(heapCalls) / saves);
    std::printf("host/save=%.3f\n", static_cast<double>(hostCalls) / saves);
    return 0;
}

void RegisterMemoryCases() {
    const auto count = static_cast<std::uint64_t>(Pick(1000000, 1000));
    benchmark::RegisterBenchmark(CaseName({"memory/save", std::to_string(count)}).c_str(),
                                 [=](benchmark::State& s) { memoryCase(s, count); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

}  // namespace zd_bench
