// The crash child: opens the log through the loaded library, as a host would, and saves; the
// test kills it or has it end itself at a chosen write, then looks at what the file kept.
//
//   crash_child prepare-save|prepare-trim <dataRoot>   lay the log the next save starts from
//   crash_child save|trim <dataRoot> <k>               one save (or one trimming save); exit 77 at
//                                                      its kth write; k 0 writes the number of
//                                                      writes to <dataRoot>/writes
//   crash_child start <dataRoot> <k>                   a start; exit 77 at its kth read; k 0 writes
//                                                      the number of reads to <dataRoot>/reads
//   crash_child loop <dataRoot> <seed>                 touch <dataRoot>/ready, then save until
//                                                      killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "../stress_host.h"
#include "exit_vfs.h"

namespace {

enum Exit { Ok = 0, Usage = 2, StartFailed = 3, SaveFailed = 4, NoDeath = 5 };

// Heuristics: the plain save adds a record to a log of a few hundred; the trimming save finds its
// heuristic at the cap of 1000 detail rows.
constexpr std::uint32_t Plain = 41;
constexpr std::uint32_t Trimmed = 51;
constexpr std::uint32_t Cap = 1000;

std::u16string keyPath(const char16_t* prefix, unsigned n) {
    std::u16string path = prefix;
    for (const char c : std::to_string(n)) path += static_cast<char16_t>(c);
    return path;
}

int saveAll(zd::IEventLogUpdater* updater, std::uint32_t heur, unsigned count, unsigned subIds,
            std::uint64_t firstTime) {
    for (unsigned i = 0; i < count; ++i) {
        const zd::DetectInfo info =
            stress::detection(heur, i % subIds, static_cast<unsigned char>(i % 50),
                              keyPath(u"Z:\\data\\f", i), firstTime + i, static_cast<unsigned char>(i));
        if (updater->SaveDetectInfo(info) != 0) return SaveFailed;
    }
    return Ok;
}

std::uint64_t nowMicros() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

int run(const std::string& mode, const std::filesystem::path& root, const char* arg) {
    stress::ExitVfs vfs;
    stress::Library library;
    if (!library.Loaded()) {
        std::fprintf(stderr, "crash child: %s\n", stress::Library::Error().c_str());
        return StartFailed;
    }
    stress::Host host(root);
    stress::MainObject object(library, host);
    const std::uint64_t readAt = mode == "start" && arg != nullptr ? std::strtoull(arg, nullptr, 10) : 0;
    vfs.ArmRead(readAt);
    const oxq::result_t started = object.Start();
    const std::uint64_t reads = vfs.Reads();
    vfs.ArmRead(0);
    if (mode == "start" && started == 0) {
        if (readAt != 0) return NoDeath;
        std::ofstream(root / "reads") << reads << "\n";
        return Ok;
    }
    if (const oxq::result_t r = started; r != 0) {
        std::fprintf(stderr, "crash child: start answered 0x%08x\n", r);
        return StartFailed;
    }
    auto* const updater = object.As<zd::IEventLogUpdater>();

    if (mode == "prepare-save") {
        if (const int r = saveAll(updater, Plain, 300, 3, 1000); r != Ok) return r;
        return saveAll(updater, Plain + 1, 100, 1, 5000);
    }
    if (mode == "prepare-trim") return saveAll(updater, Trimmed, Cap, 1, 1000);
    if ((mode == "save" || mode == "trim") && arg != nullptr) {
        const std::uint64_t k = std::strtoull(arg, nullptr, 10);
        const zd::DetectInfo info = stress::detection(mode == "save" ? Plain : Trimmed, 7, 99,
                                                      u"Z:\\data\\the-new-one", 100000, 0xEE);
        vfs.Arm(k);
        if (updater->SaveDetectInfo(info) != 0) return SaveFailed;
        const std::uint64_t writes = vfs.Writes();
        vfs.Arm(0);
        if (k != 0) return NoDeath;
        std::ofstream(root / "writes") << writes << "\n";
        return Ok;
    }
    if (mode == "loop" && arg != nullptr) {
        std::mt19937 rng(static_cast<unsigned>(std::strtoul(arg, nullptr, 10)));
        std::ofstream(root / "ready") << "ready\n";
        for (unsigned i = 0;; ++i) {
            // New records of one heuristic, which passes its cap and trims, and repeats of another.
            const bool fresh = rng() % 2 == 0;
            const zd::DetectInfo info = stress::detection(
                fresh ? 61 : 62, static_cast<std::uint32_t>(rng() % 3), static_cast<unsigned char>(rng()),
                fresh ? keyPath(u"Z:\\data\\n", static_cast<unsigned>(rng())) : u"Z:\\data\\same",
                nowMicros(), static_cast<unsigned char>(i));
            // A save that fails on a damaged file is no reason to stop: the test is waiting to kill.
            static_cast<void>(updater->SaveDetectInfo(info));
        }
    }
    return Usage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: crash_child <mode> <dataRoot> [k|seed]\n");
        return Usage;
    }
    return run(argv[1], argv[2], argc > 3 ? argv[3] : nullptr);
}
