// The journal: the storage as built (the write-ahead log, synchronous = normal) against the
// journal of the builds before it (in memory, synchronous = off) in the same binary, the latter
// set on the storage's own connection right after it opened. `wal_nosync` leaves every sync out
// (the counting file layer answers them done), so the pair shows the journal's own cost;
// `wal` makes the syncs on the disk under the temporary directory, for what they add. And a start
// over a copy of a log taken while a storage had it open (its write-ahead log beside it, as a
// death leaves it) against a clean start.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cases.h"
#include "journal_vfs.h"
#include "logs.h"
#include "measured.h"
#include "schema.h"

namespace zd_bench {

namespace {

using vx::heuristic_detect_log::EventRecord;

enum class Journal { WalNoSync, Wal, Memory };

// A journal, and the settings tried on the write-ahead log (--zd_wal_variant), which name it
// "wal_nosync+NAME" or "wal+NAME".
struct Mode {
    Journal journal;
    std::string pragmas;
    std::string name;
};

Mode plain(Journal journal) {
    switch (journal) {
        case Journal::WalNoSync:
            return {journal, "", "wal_nosync"};
        case Journal::Wal:
            return {journal, "", "wal"};
        case Journal::Memory:
            return {journal, "", "memory"};
    }
    return {journal, "", "?"};
}

// The plain journals given, then each of them with the write-ahead log under every variant.
std::vector<Mode> modes(std::initializer_list<Journal> journals) {
    std::vector<Mode> out;
    for (const Journal journal : journals) out.push_back(plain(journal));
    for (const auto& [name, pragmas] : WalVariants()) {
        for (const Journal journal : journals) {
            if (journal == Journal::Memory) continue;
            Mode mode = plain(journal);
            mode.pragmas = pragmas;
            mode.name += "+" + name;
            out.push_back(mode);
        }
    }
    return out;
}

std::string exec(sqlite3* db, const std::string& sql) {
    std::string last;
    char* message = nullptr;
    const auto row = [](void* out, int columns, char** values, char**) {
        if (columns > 0 && values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
        return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), row, &last, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
    return last;
}

// The storage on `path` with the journal of `mode`, every file of it written through the counting
// layer.
struct JournalComponent {
    JournalComponent(const std::string& path, const Mode& mode)
        : vfs(mode.journal == Journal::WalNoSync),
          capture(std::make_unique<ConnectionCapture>()),
          zd(path, true) {
        if (capture->Opened() != 1) throw std::runtime_error("the storage opened other than one connection");
        db = capture->Last();
        capture.reset();
        if (mode.journal == Journal::Memory) {
            // A file in the write-ahead log leaves it only for the rollback journal on disk.
            exec(db, "pragma journal_mode = delete;");
            if (exec(db, "pragma journal_mode = memory;") != "memory")
                throw std::runtime_error("journal_mode");
            exec(db, "pragma synchronous = off;");
        } else {
            if (exec(db, "pragma journal_mode;") != "wal")
                throw std::runtime_error("not the write-ahead log");
            if (!mode.pragmas.empty()) exec(db, mode.pragmas);
        }
        pageSize = std::stoull(exec(db, "pragma page_size;"));
    }

    CountingVfsScope vfs;
    std::unique_ptr<ConnectionCapture> capture;
    Component zd;
    sqlite3* db = nullptr;
    std::uint64_t pageSize = 4096;
};

// Pages written per operation since `before`: frames to the write-ahead log (each a page and its
// 24-byte header), pages to the log itself (a checkpoint's, or a commit's with the journal in
// memory), and syncs asked for.
struct IoMeter {
    explicit IoMeter(std::uint64_t pageSize) : m_pageSize(pageSize), m_before(Io()) {}
    void Report(benchmark::State& state) const {
        const IoCounts now = Io();
        const double n = static_cast<double>(state.iterations());
        if (n == 0) return;
        using benchmark::Counter;
        state.counters["wal_frames/op"] = Counter(static_cast<double>(now.walBytes - m_before.walBytes) /
                                                  static_cast<double>(m_pageSize + 24) / n);
        state.counters["log_pages/op"] = Counter(static_cast<double>(now.logBytes - m_before.logBytes) /
                                                 static_cast<double>(m_pageSize) / n);
        state.counters["syncs/op"] = Counter(static_cast<double>(now.syncs - m_before.syncs) / n);
    }

private:
    std::uint64_t m_pageSize;
    IoCounts m_before;
};

std::uint64_t journalRecords() {
    return static_cast<std::uint64_t>(Pick(100000, 2000));
}

std::vector<zd::DetectInfo> infos(const std::vector<Detection>& detections, oxq::IAllocator* allocator) {
    std::vector<zd::DetectInfo> out;
    out.reserve(detections.size());
    for (const Detection& d : detections) out.push_back(ToDetectInfo(d, allocator));
    return out;
}

// New detections after the log's own.
std::vector<Detection> fresh(std::uint64_t from, std::int64_t count) {
    std::vector<Detection> out;
    for (std::int64_t i = 0; i < count; ++i)
        out.push_back(MakeDetection(from + static_cast<std::uint64_t>(i)));
    return out;
}

// One save per heuristic, untimed: its first save after opening counts its rows.
void warmHeuristics(JournalComponent& c, std::uint64_t from) {
    for (const zd::DetectInfo& info : infos(fresh(from, Heuristics), c.zd.allocator.get())) {
        (void)c.zd.storage->SaveDetectInfo(info);
    }
}

void saveNew(benchmark::State& state, const Mode& mode) {
    const TraceScope trace(Tracing::Off);
    const std::uint64_t records = journalRecords();
    JournalComponent c(CopyLog(CachedLog(records), "journal-new"), mode);
    warmHeuristics(c, records);
    const auto items = infos(fresh(records + Heuristics, state.max_iterations), c.zd.allocator.get());
    std::size_t i = 0;
    const IoMeter io(c.pageSize);
    for (auto _ : state) {
        if (Failed(state, measured::Save(*c.zd.storage, items[i++]), "SaveDetectInfo")) break;
    }
    io.Report(state);
}

// Repeats of records spread over the log, each folding with a later time stamp.
void saveRepeat(benchmark::State& state, const Mode& mode) {
    const TraceScope trace(Tracing::Off);
    const std::uint64_t records = journalRecords();
    JournalComponent c(CopyLog(CachedLog(records), "journal-repeat"), mode);
    const auto repeat = [records](std::uint64_t k) {
        Detection d = MakeDetection((k * 7919) % records);
        d.timestamp += 1'000'000 + k;
        return d;
    };
    std::vector<Detection> warm;
    for (std::uint64_t h = 0; h < Heuristics; ++h) {
        Detection d = MakeDetection(h);
        d.timestamp += 500'000;
        warm.push_back(std::move(d));
    }
    for (const zd::DetectInfo& info : infos(warm, c.zd.allocator.get()))
        (void)c.zd.storage->SaveDetectInfo(info);
    std::vector<Detection> detections;
    for (std::int64_t k = 0; k < state.max_iterations; ++k)
        detections.push_back(repeat(static_cast<std::uint64_t>(k)));
    const auto items = infos(detections, c.zd.allocator.get());
    std::size_t i = 0;
    const IoMeter io(c.pageSize);
    for (auto _ : state) {
        if (Failed(state, measured::Save(*c.zd.storage, items[i++]), "SaveDetectInfo")) break;
    }
    io.Report(state);
}

constexpr std::uint32_t CappedHeuristic = 1;
constexpr std::uint64_t TrimEvery = CapRows / 10;

// New saves of one heuristic held at its cap, so one in TrimEvery trims; or only the trimming
// saves timed, the ones between them untimed.
void saveAtCap(benchmark::State& state, const Mode& mode, bool onlyTrims) {
    const TraceScope trace(Tracing::Off);
    const std::uint64_t records = journalRecords();
    JournalComponent c(CopyLog(CappedLog(records), "journal-cap"), mode);
    std::uint64_t n = records;
    const auto next = [&] { return ToDetectInfo(MakeDetection(n++, CappedHeuristic), c.zd.allocator.get()); };
    const IoMeter io(c.pageSize);
    if (!onlyTrims) {
        std::vector<zd::DetectInfo> items;
        for (std::int64_t k = 0; k < state.max_iterations; ++k) items.push_back(next());
        std::size_t i = 0;
        for (auto _ : state) {
            if (Failed(state, measured::Save(*c.zd.storage, items[i++]), "SaveDetectInfo")) break;
        }
        io.Report(state);
        return;
    }
    for (auto _ : state) {
        const zd::DetectInfo trimming = next();
        const auto start = std::chrono::steady_clock::now();
        const oxq::result_t result = measured::Save(*c.zd.storage, trimming);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (Failed(state, result, "SaveDetectInfo")) break;
        for (std::uint64_t k = 1; k < TrimEvery; ++k) {
            if (Failed(state, c.zd.storage->SaveDetectInfo(next()), "SaveDetectInfo")) return;
        }
    }
}

// Before the reads, some saves, so that they meet a write-ahead log holding frames, as reads
// between saves do.
constexpr std::int64_t SavesBeforeReads = 200;

void page(benchmark::State& state, const Mode& mode) {
    const TraceScope trace(Tracing::Off);
    const std::uint64_t records = journalRecords();
    JournalComponent c(CopyLog(CachedLog(records), "journal-page"), mode);
    for (const zd::DetectInfo& info : infos(fresh(records, SavesBeforeReads), c.zd.allocator.get()))
        (void)c.zd.storage->SaveDetectInfo(info);
    std::vector<EventRecord> slots(100);
    for (auto _ : state) {
        oxq::range_t<EventRecord> out{slots.data(), slots.data() + slots.size()};
        if (Failed(state, measured::Page(*c.zd.storage, slots.size(), out), "GetEventRecords")) break;
        if (out.size() != slots.size()) {
            state.SkipWithError("short page");
            break;
        }
    }
}

void byId(benchmark::State& state, const Mode& mode, std::size_t count) {
    const TraceScope trace(Tracing::Off);
    const std::uint64_t records = journalRecords();
    JournalComponent c(CopyLog(CachedLog(records), "journal-by-id"), mode);
    for (const zd::DetectInfo& info : infos(fresh(records, SavesBeforeReads), c.zd.allocator.get()))
        (void)c.zd.storage->SaveDetectInfo(info);
    std::vector<std::uint64_t> ids;
    for (std::size_t k = 0; k < count; ++k) ids.push_back((k * 7919) % records);
    std::vector<EventRecord> slots(count);
    const oxq::range_t<std::uint64_t> idRange{ids.data(), ids.data() + ids.size()};
    const bool bucket = count <= zd::RecordsBucketSize;
    for (auto _ : state) {
        oxq::range_t<EventRecord> out{slots.data(), slots.data() + slots.size()};
        if (Failed(state, measured::ById(*c.zd.storage, bucket, idRange, out), "GetEventRecordsById")) break;
        if (out.size() != count) {
            state.SkipWithError("records missing");
            break;
        }
    }
}

// Every save timed on its own: the mean, the spread and the longest, and whether the longest met
// a checkpoint (in the write-ahead log, only a checkpoint writes to the log itself).
void syncedSaves(benchmark::State& state, const Mode& mode) {
    const TraceScope trace(Tracing::Off);
    const std::uint64_t records = journalRecords();
    JournalComponent c(CopyLog(CachedLog(records), "journal-sync"), mode);
    warmHeuristics(c, records);
    const auto items = infos(fresh(records + Heuristics, state.max_iterations), c.zd.allocator.get());
    std::vector<double> times;
    std::vector<bool> checkpoint;
    times.reserve(items.size());
    std::size_t i = 0;
    const IoMeter io(c.pageSize);
    for (auto _ : state) {
        const std::uint64_t logWrites = Io().logWrites;
        const auto start = std::chrono::steady_clock::now();
        const oxq::result_t result = measured::Save(*c.zd.storage, items[i++]);
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        if (Failed(state, result, "SaveDetectInfo")) break;
        times.push_back(seconds);
        checkpoint.push_back(mode.journal != Journal::Memory && Io().logWrites != logWrites);
    }
    io.Report(state);
    if (times.empty()) return;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    };
    const std::size_t longest =
        static_cast<std::size_t>(std::max_element(times.begin(), times.end()) - times.begin());
    double checkpointSum = 0;
    double otherSum = 0;
    std::size_t checkpoints = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        if (checkpoint[k]) {
            checkpointSum += times[k];
            ++checkpoints;
        } else {
            otherSum += times[k];
        }
    }
    using benchmark::Counter;
    state.counters["p50_us"] = Counter(at(0.5) * 1e6);
    state.counters["p99_us"] = Counter(at(0.99) * 1e6);
    state.counters["max_us"] = Counter(sorted.back() * 1e6);
    state.counters["max_at_checkpoint"] = Counter(checkpoint[longest] ? 1 : 0);
    state.counters["checkpoints"] = Counter(static_cast<double>(checkpoints));
    state.counters["checkpoint_mean_us"] =
        Counter(checkpoints != 0 ? checkpointSum / static_cast<double>(checkpoints) * 1e6 : 0);
    state.counters["other_mean_us"] = Counter(
        checkpoints != times.size() ? otherSum / static_cast<double>(times.size() - checkpoints) * 1e6 : 0);
}

// A death's image: zd.db and zd.db-wal copied while a storage had the log open, right after its
// last commit; `fullLog`: after saves that filled the write-ahead log nearly to its checkpoint,
// else after one save. Built once per process and kept in a directory of its own.
struct DeathImage {
    std::string directory;
    std::uint64_t records = 0;
    std::uint64_t walFrames = 0;
};

const DeathImage& deathImage(std::uint64_t records, bool fullLog) {
    static std::mutex lock;
    static std::map<std::pair<std::uint64_t, bool>, DeathImage> images;
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = images.find({records, fullLog});
    if (found != images.end()) return found->second;

    DeathImage image;
    const std::string live = CopyLogDirectory(CachedLog(records), "death-live");
    {
        JournalComponent c(live + "/zd.db", plain(Journal::Wal));
        const std::uint64_t framesPerCheckpoint = std::stoull(exec(c.db, "pragma wal_autocheckpoint;"));
        std::uint64_t n = records;
        std::uint64_t frames = 0;
        do {
            const IoCounts before = Io();
            if (c.zd.storage->SaveDetectInfo(ToDetectInfo(MakeDetection(n++), c.zd.allocator.get())) != 0)
                throw std::runtime_error("save for the death image");
            const IoCounts after = Io();
            // A checkpoint (the only writer of the log itself) lets the next commit start the
            // write-ahead log again from its head.
            frames = after.logWrites != before.logWrites
                         ? 0
                         : frames + (after.walBytes - before.walBytes) / (c.pageSize + 24);
        } while (fullLog && frames < framesPerCheckpoint * 9 / 10 && n < records + 20000);
        image.directory = NewFile("death-image", "");
        std::filesystem::create_directory(image.directory);
        std::filesystem::copy_file(live + "/zd.db", image.directory + "/zd.db");
        std::filesystem::copy_file(live + "/zd.db-wal", image.directory + "/zd.db-wal");
        image.records = n;
        image.walFrames = frames;
    }
    std::filesystem::remove_all(live);
    return images.emplace(std::make_pair(records, fullLog), image).first->second;
}

enum class Start { Clean, AfterDeath, AfterDeathFullLog };

// A start (the storage's constructor, timed alone) on a new copy of the log each time, which it
// then must show whole: every record of the copy active.
void start(benchmark::State& state, std::uint64_t records, Start kind) {
    const TraceScope trace(Tracing::Off);
    const DeathImage* image =
        kind == Start::Clean ? nullptr : &deathImage(records, kind == Start::AfterDeathFullLog);
    for (auto _ : state) {
        const std::string directory = NewFile("start", "");
        std::filesystem::create_directory(directory);
        if (image == nullptr) {
            std::filesystem::copy_file(CachedLog(records), directory + "/zd.db");
        } else {
            std::filesystem::copy_file(image->directory + "/zd.db", directory + "/zd.db");
            std::filesystem::copy_file(image->directory + "/zd.db-wal", directory + "/zd.db-wal");
        }
        const std::u16string name = ZName(directory + "/zd.db");
        const auto begin = std::chrono::steady_clock::now();
        auto storage = std::make_unique<zd::Storage>(name.c_str(), nullptr);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        std::uint64_t count = 0;
        if (Failed(state, storage->GetEventRecordsCount(0, &count), "GetEventRecordsCount")) break;
        if (count != (image != nullptr ? image->records : records)) {
            state.SkipWithError("the start lost records");
            break;
        }
        storage.reset();
        std::filesystem::remove_all(directory);
    }
    if (image != nullptr)
        state.counters["wal_frames"] = benchmark::Counter(static_cast<double>(image->walFrames));
}

}  // namespace

void RegisterJournalCases() {
    const std::string n = std::to_string(journalRecords());
    // --zd_fixed=N holds every case to N operations, for an instruction counter.
    const auto iterations = [](std::int64_t full) {
        return FixedIterations() > 0 ? FixedIterations() : Pick(full, 1);
    };
    for (const Mode& mode : modes({Journal::WalNoSync, Journal::Memory})) {
        const std::string journal = mode.name;
        benchmark::RegisterBenchmark(CaseName({"journal/save_new", n, journal}).c_str(),
                                     [=](benchmark::State& s) { saveNew(s, mode); })
            ->Iterations(iterations(3000));
        benchmark::RegisterBenchmark(CaseName({"journal/save_repeat", n, journal}).c_str(),
                                     [=](benchmark::State& s) { saveRepeat(s, mode); })
            ->Iterations(iterations(3000));
        // A multiple of TrimEvery, so the trims are amortised exactly.
        benchmark::RegisterBenchmark(CaseName({"journal/cap_amortised", n, journal}).c_str(),
                                     [=](benchmark::State& s) { saveAtCap(s, mode, false); })
            ->Iterations(FixedIterations() > 0 ? FixedIterations() : Pick(30 * TrimEvery, TrimEvery));
        benchmark::RegisterBenchmark(CaseName({"journal/cap_trimming", n, journal}).c_str(),
                                     [=](benchmark::State& s) { saveAtCap(s, mode, true); })
            ->Iterations(iterations(10))
            ->UseManualTime();
        Fixable(benchmark::RegisterBenchmark(CaseName({"journal/page_100", n, journal}).c_str(),
                                             [=](benchmark::State& s) { page(s, mode); }));
        for (const std::size_t count : {std::size_t{10}, std::size_t{100}}) {
            Fixable(benchmark::RegisterBenchmark(
                CaseName({"journal/by_id", std::to_string(count), n, journal}).c_str(),
                [=](benchmark::State& s) { byId(s, mode, count); }));
        }
    }
    for (const Mode& mode : modes({Journal::Wal, Journal::WalNoSync, Journal::Memory})) {
        benchmark::RegisterBenchmark(CaseName({"journal/synced_saves", n, mode.name}).c_str(),
                                     [=](benchmark::State& s) { syncedSaves(s, mode); })
            ->Iterations(Pick(6000, 2))
            ->UseManualTime();
    }
    for (const std::int64_t size : {Pick(100000, 2000), Pick(1000000, 3000)}) {
        const auto records = static_cast<std::uint64_t>(size);
        const std::string s = std::to_string(size);
        const std::int64_t few = Pick(size >= 1000000 ? 3 : 10, 1);
        const std::pair<Start, const char*> kinds[] = {{Start::Clean, "clean"},
                                                       {Start::AfterDeath, "after_death"},
                                                       {Start::AfterDeathFullLog, "after_death_full_wal"}};
        for (const auto& [kind, name] : kinds) {
            benchmark::RegisterBenchmark(CaseName({"journal/start", s, name}).c_str(),
                                         [=](benchmark::State& st) { start(st, records, kind); })
                ->Iterations(few)
                ->UseManualTime();
        }
    }
}

}  // namespace zd_bench
