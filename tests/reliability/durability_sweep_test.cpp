// The durability sweep: for each change of the log, and for a start over one, every read, write,
// sync, truncate and lock of its files in turn fails once, fails for good (a disk that is gone),
// is where the process dies, or where the power goes (every unsynced write dropped, then a seeded
// random set of 4 KB blocks). A start with nothing armed then must find the log whole: not
// rebuilt or moved aside, every change that answered success there, the one in flight there whole
// or not at all, and one that answered a failure absent; after a power cut, the commits since the
// last checkpoint may be lost, so the log must be as the changes up to one of them left it. Each
// point's outcome is counted, and the sweep fails on any that is not whole.
#include <gtest/gtest.h>
#include <host/tracer.h>
#include <sqlite3.h>
#include <support/fault_vfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sweep.h"

namespace {

using zd_test::FaultVfs;

// The calls a point can be at; opens and deletes are the IoSweep's.
constexpr FaultVfs::Op Kinds[] = {FaultVfs::Op::Write, FaultVfs::Op::Sync, FaultVfs::Op::Truncate,
                                  FaultVfs::Op::Read, FaultVfs::Op::Lock};

// What strikes at the point.
enum class Mode { Once, Persistent, Death, PowerDropAll, PowerRandom };
constexpr Mode SingleModes[] = {Mode::Once, Mode::Persistent, Mode::Death, Mode::PowerDropAll,
                                Mode::PowerRandom};
constexpr Mode PowerModes[] = {Mode::PowerDropAll, Mode::PowerRandom};

const char* toString(Mode mode) {
    static constexpr const char* names[] = {"fails once", "fails for good", "death", "power cut, all dropped",
                                            "power cut, random blocks"};
    return names[static_cast<int>(mode)];
}

bool isPowerCut(Mode mode) {
    return mode == Mode::PowerDropAll || mode == Mode::PowerRandom;
}

// The random cuts' seeds derive from this one and the point.
constexpr std::uint64_t SeedBase = 0x5eed0001;

// Every point up to DensePoints, past it every Stride-th (a prime, so that the points fall at
// varying places of repeated work); the sanitizers make each run several times dearer.
// ZD_SWEEP_STRIDE=1 (the ci preset) tries every point.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t DensePoints = 10;
constexpr std::uint64_t DefaultStride = 41;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t DensePoints = 20;
constexpr std::uint64_t DefaultStride = 23;
#else
constexpr std::uint64_t DensePoints = 100;
constexpr std::uint64_t DefaultStride = 13;
#endif

// The log's files as a run left them, by the suffix of their names: the database and its side
// files. Not the shared-memory index, which SQLite rebuilds when the first connection opens.
using Files = std::map<std::string, std::string>;
constexpr const char* Suffixes[] = {"", "-wal", "-journal"};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Files capture(const std::string& path) {
    Files files;
    for (const char* suffix : Suffixes) {
        if (std::filesystem::exists(path + suffix)) {
            files[suffix] = readFile(path + suffix);
        }
    }
    return files;
}

// Removes every file of the log's name (side files and a log moved aside too), then writes `files`.
void lay(const std::string& path, const Files& files) {
    const std::filesystem::path db(path);
    const std::string stem = db.filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(db.parent_path())) {
        if (entry.path().filename().string().rfind(stem, 0) == 0) {
            std::filesystem::remove(entry.path());
        }
    }
    for (const auto& [suffix, bytes] : files) {
        std::ofstream out(path + suffix, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// The single number of `sql` on a connection of our own; -2 when it fails, -1 for NULL.
long long number(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    long long value = -2;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_type(statement, 0) == SQLITE_NULL ? -1 : sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

// A log as the changes up to one point left it: its rows as the queries see them, and every row.
struct State {
    std::vector<std::string> reached;
    std::vector<std::string> rows;
};

State stateOf(const std::string& path) {
    return State{reliability::DumpReached(path), reliability::DumpLog(path)};
}

using Step = std::function<oxq::result_t(zd::Storage&)>;

// One swept case: steps over an opened log, or (with none) the start itself over the log.
struct Case {
    const char* name;
    const Files& (*fixture)();
    std::vector<Step> steps;
    const Mode* modes;
    std::size_t modeCount;
};

// What one point's start with nothing armed found.
enum class Outcome {
    Whole,           // as the changes up to the allowed one left it
    Rebuilt,         // rebuilt, moved aside, or found damaged by the start
    FailedStart,     // the start or the save after it failed
    Damaged,         // integrity_check or foreign_key_check finds something
    Lost,            // a change that answered success is missing
    KeptFailed,      // a change that answered a failure is there
    HalfApplied,     // none of the logs the changes left
    IdsRestarted,    // the next save's id does not follow the log's
};
constexpr int OutcomeCount = 8;
const char* toString(Outcome outcome) {
    static constexpr const char* names[] = {"whole",  "rebuilt", "start failed",      "damaged",
                                            "lost",   "kept although failed", "half-applied",
                                            "ids restarted"};
    return names[static_cast<int>(outcome)];
}

struct Tally {
    std::map<FaultVfs::Op, std::uint64_t> points;  // by kind
    std::uint64_t failures = 0;                    // points whose change answered a failure
    std::uint64_t lostCommits = 0;                 // power cuts that lost a change that succeeded
    std::uint64_t spare = 0;                       // whole, with an interned row that nothing refers to
    std::uint64_t outcomes[OutcomeCount] = {};
    std::vector<std::string> bad;  // the first few points that were not whole, with why

    std::uint64_t NotWhole() const {
        std::uint64_t count = 0;
        for (int i = 1; i < OutcomeCount; ++i) {
            count += outcomes[i];
        }
        return count;
    }
};

class DurabilitySweep : public ::testing::Test {
protected:
    // Twelve records over heuristics 1 and 2, re-checked once under the first rules, so that it
    // holds both active and excluded records.
    static const Files& SmallLog() {
        static const Files files = [] {
            reliability::Scratch scratch;
            {
                zd::Storage storage(scratch.Name().c_str(), nullptr);
                fill(storage);
            }
            return capture(scratch.Path());
        }();
        return files;
    }

    // The same log with three saves more, as a run that was killed left it: taken while its
    // storage still has it open.
    static const Files& SmallLogLeftByADeath() {
        static const Files files = [] {
            reliability::Scratch scratch;
            zd::Storage storage(scratch.Name().c_str(), nullptr);
            fill(storage);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(
                              1, 2, "late" + std::to_string(i), 3000 + static_cast<std::uint64_t>(i), "l")),
                          0u);
            }
            return capture(scratch.Path());
        }();
        return files;
    }

    // Heuristic 7 at its cap of 1000 detail rows, and one record of heuristic 3.
    static const Files& CappedLog() {
        static const Files files = [] {
            reliability::Scratch scratch;
            {
                zd::Storage storage(scratch.Name().c_str(), nullptr);
                for (int i = 0; i < 1000; ++i) {
                    EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(
                                  7, 1, "c" + std::to_string(i), static_cast<std::uint64_t>(i), "d")),
                              0u);
                }
                EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(3, 1, "other", 5, "o")), 0u);
            }
            return capture(scratch.Path());
        }();
        return files;
    }

    static void fill(zd::Storage& storage) {
        for (int i = 0; i < 12; ++i) {
            const std::uint32_t heur = i % 3 == 0 ? 2 : 1;
            EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(
                          heur, 1, "p" + std::to_string(i), 1000 + static_cast<std::uint64_t>(i), "d")),
                      0u);
        }
        auto excluder = host::make<reliability::PathExcluder>();
        EXPECT_EQ(storage.UpdateByExcludes(excluder.get()), 0u);
    }

    void Sweep(const Case& sweep);

    // Runs the case's steps over a log laid from its fixture; with `window`, arms the point
    // around them (and around the start when the case has no step). Answers how many steps
    // answered success before the first that did not, or -1 when the start failed.
    int RunSteps(const Case& sweep, const std::function<void()>& arm, const std::function<void()>& disarm,
                 const std::function<void(int)>& afterStep = {});

    // Error lines of the component traced since the last call; forgets them.
    int FailureTraces() {
        int count = 0;
        for (const auto& line : m_tracer->Lines()) {
            count += line.text.find(", errorCode: ") != std::string::npos ? 1 : 0;
        }
        m_tracer->Clear();
        return count;
    }

    reliability::Scratch m_scratch;
    host::Ref<host::Tracer> m_tracer = host::make<host::Tracer>();
    reliability::TracerScope m_tracing{m_tracer.get()};
    FaultVfs m_vfs;
    host::Ref<reliability::PathExcluder> m_excluder = [] {
        auto excluder = host::make<reliability::PathExcluder>();
        excluder->secondRules = true;
        return excluder;
    }();
};

int DurabilitySweep::RunSteps(const Case& sweep, const std::function<void()>& arm,
                              const std::function<void()>& disarm, const std::function<void(int)>& afterStep) {
    int succeeded = 0;
    std::optional<zd::Storage> storage;
    try {
        if (!sweep.steps.empty()) {
            storage.emplace(m_scratch.Name().c_str(), nullptr);
        }
        arm();
        if (sweep.steps.empty()) {
            storage.emplace(m_scratch.Name().c_str(), nullptr);
        }
    } catch (const std::exception&) {
        succeeded = -1;
    }
    for (std::size_t i = 0; storage && i < sweep.steps.size(); ++i) {
        if (sweep.steps[i](*storage) != 0) {
            break;
        }
        ++succeeded;
        if (afterStep) {
            afterStep(succeeded);
        }
    }
    disarm();
    storage.reset();
    return succeeded;
}

void DurabilitySweep::Sweep(const Case& sweep) {
    const Files& fixture = sweep.fixture();
    const std::string& path = m_scratch.Path();
    const std::string damagedName = path + ".damaged";

    // The logs that the steps leave, undisturbed: states[i] after the first i.
    std::vector<State> states;
    lay(path, fixture);
    states.push_back(stateOf(path));
    ASSERT_GT(states[0].rows.size(), 10u) << sweep.name;
    const int done = RunSteps(
        sweep, [] {}, [] {}, [&](int) { states.push_back(stateOf(path)); });
    ASSERT_EQ(done, static_cast<int>(sweep.steps.size())) << sweep.name << ": fails undisturbed";
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_NE(states[i].reached, states[i - 1].reached) << sweep.name << ": step " << i << " changes nothing";
    }
    if (sweep.steps.empty()) {
        lay(path, fixture);
        RunSteps(sweep, [] {}, [] {});
        ASSERT_EQ(stateOf(path).reached, states[0].reached) << sweep.name << ": the start changes the log";
    }

    // The calls of each kind that the steps make (the start too when it is swept); the dumps
    // between the steps above made calls of their own, so they are counted apart.
    lay(path, fixture);
    m_vfs.RecordUnsynced();
    std::map<FaultVfs::Op, std::uint64_t> calls;
    RunSteps(
        sweep, [&] { m_vfs.ResetCounts(); },
        [&] {
            for (const FaultVfs::Op kind : Kinds) {
                calls[kind] = m_vfs.Calls(kind);
            }
        });
    m_vfs.StopRecording();
    FailureTraces();

    const zd::DetectInfo further = reliability::Detection(9, 1, "further", 777777, "later");
    for (std::size_t m = 0; m < sweep.modeCount; ++m) {
        const Mode mode = sweep.modes[m];
        Tally tally;
        for (const FaultVfs::Op kind : Kinds) {
            std::uint64_t& points = tally.points[kind];
            for (std::uint64_t n = 1; n <= calls[kind];
                 n = n == calls[kind] ? n + 1 : std::min(calls[kind], reliability::NextPoint(n, DensePoints, DefaultStride))) {
                ++points;
                const std::string at = std::string(sweep.name) + ", " + toString(mode) + ", " +
                                       zd_test::ToString(kind) + " " + std::to_string(n) + " of " +
                                       std::to_string(calls[kind]);
                lay(path, fixture);
                if (isPowerCut(mode)) {
                    m_vfs.RecordUnsynced();
                }
                bool fired = false;
                const int succeeded = RunSteps(
                    sweep,
                    [&] {
                        m_vfs.Arm(kind, static_cast<std::uint32_t>(n),
                                  mode == Mode::Once || mode == Mode::Persistent ? FaultVfs::Fault::IoError
                                                                                 : FaultVfs::Fault::Die,
                                  mode == Mode::Persistent);
                    },
                    [&] {
                        fired = m_vfs.Fired();
                        // A disk that is gone stays gone while the storage closes; a dead file stays
                        // dead whatever is armed.
                        if (mode != Mode::Persistent) {
                            m_vfs.Disarm();
                        }
                    });
                m_vfs.Disarm();
                if (isPowerCut(mode)) {
                    m_vfs.CutPower(mode == Mode::PowerDropAll ? FaultVfs::Cut::DropAll : FaultVfs::Cut::RandomBlocks,
                                   SeedBase ^ (static_cast<std::uint64_t>(kind) << 40) ^ n);
                }
                if (!fired) {
                    ADD_FAILURE() << at << ": the armed call was not reached";
                    return;
                }
                // Steps that answered success before the point; a failed start counts as none.
                const int kept = std::max(succeeded, 0);
                tally.failures += kept < static_cast<int>(sweep.steps.size()) || succeeded < 0 ? 1 : 0;
                FailureTraces();

                // The start with nothing armed, what it finds, and a save after it.
                Outcome outcome = Outcome::Whole;
                std::string why;
                std::optional<State> now;
                long long lastId = -2;
                try {
                    zd::Storage storage(m_scratch.Name().c_str(), nullptr);
                    const int traces = FailureTraces();
                    now = stateOf(path);
                    lastId = number(path, "select max(id) from detect;");
                    if (traces != 0 || std::filesystem::exists(damagedName)) {
                        outcome = Outcome::Rebuilt;
                        why = std::to_string(traces) + " failures traced";
                    } else if (storage.SaveDetectInfo(further) != 0) {
                        outcome = Outcome::FailedStart;
                        why = "the save after the start failed";
                    }
                } catch (const std::exception& e) {
                    outcome = Outcome::FailedStart;
                    why = e.what();
                }
                if (outcome == Outcome::Whole) {
                    const std::string integrity = reliability::Pragma(path, "integrity_check");
                    const std::string keys = reliability::Pragma(path, "foreign_key_check");
                    const long long nextId = number(path, "select max(id) from detect;");
                    // The states a whole log may be in: exactly the one of the steps that answered
                    // success; after a power cut, any before it too.
                    const int lowest = isPowerCut(mode) ? 0 : kept;
                    int match = -1;
                    for (int i = 0; i < static_cast<int>(states.size()); ++i) {
                        match = match < 0 && now->reached == states[static_cast<std::size_t>(i)].reached ? i : match;
                    }
                    if (integrity != "ok" || !keys.empty()) {
                        outcome = Outcome::Damaged;
                        why = integrity + " / " + keys;
                    } else if (match < 0) {
                        outcome = now->reached.size() < 10 ? Outcome::Rebuilt : Outcome::HalfApplied;
                        why = std::to_string(now->reached.size()) + " rows";
                    } else if (match < lowest) {
                        outcome = Outcome::Lost;
                        why = "holds the log after " + std::to_string(match) + " steps of " + std::to_string(kept);
                    } else if (match > kept) {
                        outcome = Outcome::KeptFailed;
                        why = "holds the log after " + std::to_string(match) + " steps, " + std::to_string(kept) +
                              " answered success";
                    } else if (nextId != lastId + 1 && !(lastId == -1 && nextId == 0)) {
                        outcome = Outcome::IdsRestarted;
                        why = "the next record took " + std::to_string(nextId) + " after " + std::to_string(lastId);
                    } else {
                        tally.lostCommits += match < kept ? 1 : 0;
                        tally.spare += now->rows != states[static_cast<std::size_t>(match)].rows ? 1 : 0;
                    }
                }
                ++tally.outcomes[static_cast<int>(outcome)];
                if (outcome != Outcome::Whole && tally.bad.size() < 4) {
                    tally.bad.push_back(at + ": " + toString(outcome) + " (" + why + ")");
                }
            }
        }
        std::string figures;
        for (const FaultVfs::Op kind : Kinds) {
            figures += std::string(figures.empty() ? "" : ", ") + zd_test::ToString(kind) + " " +
                       std::to_string(tally.points[kind]) + "/" + std::to_string(calls[kind]);
        }
        std::string outcomes;
        for (int i = 1; i < OutcomeCount; ++i) {
            if (tally.outcomes[i] != 0) {
                outcomes += std::string(", ") + toString(static_cast<Outcome>(i)) + " " +
                            std::to_string(tally.outcomes[i]);
            }
        }
        std::printf("[ sweep ] durability, %s, %s: points (tried/calls) %s; %llu answered a failure; whole %llu "
                    "(lost commits %llu, spare rows %llu)%s\n",
                    sweep.name, toString(mode), figures.c_str(), static_cast<unsigned long long>(tally.failures),
                    static_cast<unsigned long long>(tally.outcomes[0]),
                    static_cast<unsigned long long>(tally.lostCommits),
                    static_cast<unsigned long long>(tally.spare), outcomes.c_str());
        std::fflush(stdout);
        std::string bad;
        for (const std::string& line : tally.bad) {
            bad += "\n  " + line;
        }
        EXPECT_EQ(tally.NotWhole(), 0u) << sweep.name << ", " << toString(mode) << bad;
    }
}

oxq::result_t approve(zd::Storage& storage, std::vector<std::uint64_t> ids) {
    return storage.ApproveEventRecords(oxq::range_t<std::uint64_t>{ids.data(), ids.data() + ids.size()});
}

TEST_F(DurabilitySweep, EveryChangeIsWholeOrAbsentAfterAFailureADeathOrAPowerCut) {
    const Case cases[] = {
        {"a new save", SmallLog,
         {[](zd::Storage& s) { return s.SaveDetectInfo(reliability::Detection(1, 1, "new", 5000, "fresh")); }},
         SingleModes, std::size(SingleModes)},
        {"a folded repeat", SmallLog,
         {[](zd::Storage& s) { return s.SaveDetectInfo(reliability::Detection(1, 1, "p1", 1001, "d")); }},
         SingleModes, std::size(SingleModes)},
        {"a trimming save", CappedLog,
         {[](zd::Storage& s) { return s.SaveDetectInfo(reliability::Detection(7, 3, "over", 90000, "x")); }},
         SingleModes, std::size(SingleModes)},
        {"a deletion", SmallLog, {[](zd::Storage& s) { return s.DeleteEventRecords(1); }}, SingleModes,
         std::size(SingleModes)},
        {"an approval", SmallLog, {[](zd::Storage& s) { return approve(s, {1, 4, 5}); }}, SingleModes,
         std::size(SingleModes)},
        {"a re-check", SmallLog, {[this](zd::Storage& s) { return s.UpdateByExcludes(m_excluder.get()); }},
         SingleModes, std::size(SingleModes)},
        {"a learning-period change", SmallLog,
         {[](zd::Storage& s) { return s.DeleteEventRecordsOlderThanTimestamp(1, 1006); }}, SingleModes,
         std::size(SingleModes)},
    };
    for (const Case& sweep : cases) {
        Sweep(sweep);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(DurabilitySweep, AStartKeepsTheLogAfterAFailureADeathOrAPowerCut) {
    const Case cases[] = {
        {"a start", SmallLog, {}, SingleModes, std::size(SingleModes)},
        {"a start after a death", SmallLogLeftByADeath, {}, SingleModes, std::size(SingleModes)},
    };
    for (const Case& sweep : cases) {
        Sweep(sweep);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Five saves, a trimming save and an approval in one run, so that a power cut can lose some of
// them: what is left must be the log after the first k of them for some k, never a mix.
TEST_F(DurabilitySweep, APowerCutLeavesTheLogOfSomePrefixOfTheChanges) {
    std::vector<Step> steps;
    for (int i = 0; i < 5; ++i) {
        steps.push_back([i](zd::Storage& s) {
            return s.SaveDetectInfo(reliability::Detection(3, 1, "s" + std::to_string(i),
                                                           2000 + static_cast<std::uint64_t>(i), "q"));
        });
    }
    steps.push_back(
        [](zd::Storage& s) { return s.SaveDetectInfo(reliability::Detection(7, 3, "over", 90000, "x")); });
    steps.push_back([](zd::Storage& s) { return approve(s, {1001, 1003}); });
    Sweep(Case{"a run of seven changes", CappedLog, steps, PowerModes, std::size(PowerModes)});
}

}  // namespace
