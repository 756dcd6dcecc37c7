// The crash child: opens the log through the loaded library, as a host would, and saves; the
// test kills it or has it end itself at a chosen change or read of the log's files, then looks
// at what the files kept.
//
//   crash_child prepare-save|prepare-trim <dataRoot>   lay the log the next save starts from
//   crash_child save|trim <dataRoot> <k>               one save (or one trimming save) and the
//                                                      close after it; exit 77 at their kth change;
//                                                      k 0 writes their counts to <dataRoot>/counts
//   crash_child start-read|start-change <dataRoot> <k> a start and its close; exit 77 at their kth
//                                                      read or change; k 0 writes the counts
//   crash_child loop <dataRoot> <seed>                 touch <dataRoot>/ready, then save until
//                                                      killed, appending to <dataRoot>/answers
//                                                      what each save was answered
//   crash_child share <dataRoot> <ms>                  a second process on the log: repeats and
//                                                      counts for <ms>, then writes what was
//                                                      answered to <dataRoot>/shared
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "../stress_host.h"
#include "exit_vfs.h"

namespace {

using vx::heuristic_detect_log::IEventLogProvider;

enum Exit { Ok = 0, Usage = 2, StartFailed = 3, SaveFailed = 4, NoDeath = 5 };

// Heuristics: the plain save adds a record to a log of a few hundred; the trimming save finds its
// heuristic at the cap of 1000 detail rows. In the loop, Fresh saves new records and passes its
// cap, Repeated folds repeats into counts and stays below it.
constexpr std::uint32_t Plain = 41;
constexpr std::uint32_t Trimmed = 51;
constexpr std::uint32_t Cap = 1000;
constexpr std::uint32_t Fresh = 61;
constexpr std::uint32_t Repeated = 62;
// The second process's heuristic beside another process's main objects (concurrency_test.cpp).
constexpr std::uint32_t Shared = 74;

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

// One line to the answers file, in one write: a kill then leaves whole lines only (or a last one
// without its line break, which the test drops).
void append(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(SaveFailed);
}

// Saves until killed. Every removal the listener hears goes to the answers file as it is heard
// ("r <id>"), and every save answered 0, once answered, as "a <id> <count> <heurId>" with the
// record the listener was told of: the test then knows what the log must hold.
[[noreturn]] void loop(zd::IEventLogUpdater* updater, stress::Host& host, const std::filesystem::path& root,
                       unsigned seed) {
    const int answers = open((root / "answers").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (answers < 0) _exit(SaveFailed);
    std::optional<vx::heuristic_detect_log::EventRecord> told;
    host.listener->SetHook([&told, answers](const host::EventLogListener::Call& call) {
        if (call.kind == host::EventLogListener::Kind::Removed) {
            append(answers, "r " + std::to_string(call.id));
        } else {
            told = call.record;
        }
    });
    std::mt19937 rng(seed);
    std::ofstream(root / "ready") << "ready\n";
    for (unsigned i = 0;; ++i) {
        const bool fresh = rng() % 2 == 0;
        const zd::DetectInfo info = stress::detection(
            fresh ? Fresh : Repeated, static_cast<std::uint32_t>(rng() % 3),
            static_cast<unsigned char>(rng()),
            fresh ? keyPath(u"Z:\\data\\n", static_cast<unsigned>(rng())) : u"Z:\\data\\same", nowMicros(),
            static_cast<unsigned char>(i));
        told.reset();
        if (updater->SaveDetectInfo(info) == 0 && told) {
            append(answers, "a " + std::to_string(told->id) + " " + std::to_string(told->count) + " " +
                                std::to_string(told->heurId));
        }
        // The listener keeps every call; a long run keeps none.
        if (i % 256 == 0) host.listener->Clear();
    }
}

// Repeats of Shared and counts, for `ms`, beside another process working on the log. Every answer
// must be 0: the other's changes are waited for, never refused. Writes the saves answered and the
// first refusal, with its trace lines at the error levels.
int share(zd::IEventLogUpdater* updater, IEventLogProvider* provider, stress::Host& host,
          const std::filesystem::path& root, std::uint64_t ms) {
    std::uint64_t saved = 0;
    std::uint64_t refused = 0;
    std::string first;
    const auto note = [&](const char* call, oxq::result_t r) {
        if (r == 0) return;
        if (refused++ == 0) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08x", r);
            first = std::string(call) + " answered " + code;
            for (const host::Tracer::Line& line : host.tracer->Lines())
                if (line.level <= 500) first += "\n  " + line.text;
        }
    };
    std::mt19937 rng(74);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (unsigned i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const oxq::result_t r = updater->SaveDetectInfo(stress::detection(
            Shared, static_cast<std::uint32_t>(rng() % 3), static_cast<unsigned char>(rng() % 40),
            u"Z:\\data\\shared.txt", nowMicros(), static_cast<unsigned char>(i)));
        note("SaveDetectInfo", r);
        saved += r == 0 ? 1 : 0;
        std::uint64_t count = 0;
        if (i % 8 == 0) note("GetDetectCount", provider->GetDetectCount(Shared, &count));
    }
    std::ofstream(root / "shared") << "saved " << saved << "\nrefused " << refused << "\n" << first << "\n";
    return Ok;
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
    const std::uint64_t k = arg != nullptr ? std::strtoull(arg, nullptr, 10) : 0;
    const bool startMode = mode == "start-read" || mode == "start-change";
    if (mode == "start-read") vfs.ArmRead(k);
    if (mode == "start-change") vfs.Arm(k);
    if (const oxq::result_t r = object.Start(); r != 0) {
        std::fprintf(stderr, "crash child: start answered 0x%08x\n", r);
        return StartFailed;
    }
    if (startMode) {
        object.Release();
        if (k != 0) return NoDeath;
        std::ofstream(root / "counts") << "reads " << vfs.Reads() << "\nchanges " << vfs.Changes() << "\n";
        return Ok;
    }
    auto* const updater = object.As<zd::IEventLogUpdater>();

    if (mode == "prepare-save") {
        if (const int r = saveAll(updater, Plain, 300, 3, 1000); r != Ok) return r;
        return saveAll(updater, Plain + 1, 100, 1, 5000);
    }
    if (mode == "prepare-trim") return saveAll(updater, Trimmed, Cap, 1, 1000);
    if (mode == "save" || mode == "trim") {
        const zd::DetectInfo info = stress::detection(mode == "save" ? Plain : Trimmed, 7, 99,
                                                      u"Z:\\data\\the-new-one", 100000, 0xEE);
        vfs.Arm(k);
        if (updater->SaveDetectInfo(info) != 0) return SaveFailed;
        const std::uint64_t save = vfs.Changes();
        const std::uint64_t saveWal = vfs.WalWrites();
        // The close checkpoints the write-ahead log into the file: its changes are points too.
        object.Release();
        if (k != 0) return NoDeath;
        std::ofstream(root / "counts")
            << "save " << save << "\nsave-wal-writes " << saveWal << "\nclose " << vfs.Changes() - save
            << "\nmain-writes " << vfs.MainWrites() << "\nsyncs " << vfs.Syncs() << "\n";
        return Ok;
    }
    if (mode == "loop") loop(updater, host, root, static_cast<unsigned>(k));
    if (mode == "share") {
        const int r = share(updater, object.As<IEventLogProvider>(), host, root, k);
        return object.Release() == 0 ? r : Usage;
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
