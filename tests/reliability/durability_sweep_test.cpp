// The durability sweep: for each change of the log, for a start over one and for the close that
// checkpoints it, every read, write, sync, truncate and lock (of the file or of its shared-memory
// index) in turn fails once, fails for good (a disk that is gone), is where the process dies, or
// where the power goes (every unsynced write dropped, then a seeded random set of 4 KB blocks). A
// start with nothing armed then must find the log whole: not rebuilt or moved aside, every change
// that answered success there, the one in flight there whole or not at all, one that answered a
// failure absent, and the next record's id after the log's. After a power cut the commits since
// the last sync may be lost, so the log must be as the changes up to one of them left it: at
// least those a sync after them made durable and, with every unsynced write dropped, none that no
// sync covered. Each point's outcome is counted, and the sweep fails on any that is not whole.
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
                                  FaultVfs::Op::Read,  FaultVfs::Op::Lock, FaultVfs::Op::ShmLock};

// What strikes at the point.
enum class Mode { Once, Persistent, Death, PowerDropAll, PowerRandom };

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
            value =
                sqlite3_column_type(statement, 0) == SQLITE_NULL ? -1 : sqlite3_column_int64(statement, 0);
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

// Where the points of a case lie.
enum class Span {
    Start,          // the storage's constructor over the log
    Steps,          // the steps over an opened log
    StepsAndClose,  // the steps and the close after them
    Close,          // the close after the steps (its checkpoint)
};

// One swept case: steps over an opened log, or (with none) the start itself over the log.
struct Case {
    const char* name;
    const Files& (*fixture)();
    std::vector<Step> steps;
    Span span = Span::Steps;
    std::vector<Mode> modes = {Mode::Once, Mode::Persistent, Mode::Death, Mode::PowerDropAll,
                               Mode::PowerRandom};
};

// What a run of a case did.
struct Ran {
    // Steps that answered success before the first that did not; -1 when the start failed.
    int succeeded = 0;
    // Of each of those, the syncs the window had made when it returned.
    std::vector<std::uint64_t> syncsAfter;
};

// What one point's start with nothing armed found.
enum class Outcome {
    Whole,         // as the changes up to the allowed one left it
    Rebuilt,       // rebuilt, moved aside, or found damaged by the start
    FailedStart,   // the start or the save after it failed
    Damaged,       // integrity_check or foreign_key_check finds something
    Lost,          // a change that answered success is missing
    KeptFailed,    // a change that answered a failure is there
    HalfApplied,   // none of the logs the changes left
    IdsRestarted,  // the next save's id does not follow the log's
    Unsynced,      // after every unsynced write was dropped, a change that no sync covered is there
};
constexpr int OutcomeCount = 9;
const char* toString(Outcome outcome) {
    static constexpr const char* names[] = {"whole",        "rebuilt",       "start failed",
                                            "damaged",      "lost",          "kept although failed",
                                            "half-applied", "ids restarted", "kept unsynced"};
    return names[static_cast<int>(outcome)];
}

struct Tally {
    std::map<FaultVfs::Op, std::uint64_t> points;  // by kind
    std::uint64_t failures = 0;                    // points whose change answered a failure
    std::uint64_t lostCommits = 0;                 // power cuts that lost a change that succeeded
    std::uint64_t pastTheFloor = 0;                // power cuts that kept more than a later sync covered
    std::uint64_t taken = 0;                       // changes the power cuts took back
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

    // The capped log with saves after it that left its write-ahead log short of the 1000 pages at
    // which a commit checkpoints it, as a run that was killed left it (taken while open), so that
    // the next trimming save's commit checkpoints.
    static const Files& CappedLogNearACheckpoint() {
        static const Files files = [] {
            reliability::Scratch scratch;
            lay(scratch.Path(), CappedLog());
            zd::Storage storage(scratch.Name().c_str(), nullptr);
            // A frame is a page of 4096 bytes behind 24 of its own; the log's header takes 32.
            const auto frames = [&] {
                std::error_code ignored;
                const auto size = std::filesystem::file_size(scratch.Path() + "-wal", ignored);
                return ignored || size < 32 ? 0 : (size - 32) / 4120;
            };
            for (int i = 0; i < 1000 && frames() < 1000 - 30; ++i) {
                EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(
                              3, 2, "w" + std::to_string(i), 4000 + static_cast<std::uint64_t>(i), "w")),
                          0u);
            }
            EXPECT_GE(frames(), 1000u - 30u);
            EXPECT_LT(frames(), 1000u);
            return capture(scratch.Path());
        }();
        return files;
    }

    // Heuristic 7 at its cap of 1000 detail rows, and one record of heuristic 3.
    static const Files& CappedLog() {
        static const Files files = [] {
            reliability::Scratch scratch;
            reliability::SaveCappedLog(scratch);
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
    void SweepAll(const std::vector<Case>& cases);

    // Runs the case over the log laid at the scratch path: `arm` and `disarm` open and close the
    // window of its span; `afterStep` follows each step that answered success.
    Ran RunSteps(const Case& sweep, const std::function<void()>& arm, const std::function<void()>& disarm,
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

Ran DurabilitySweep::RunSteps(const Case& sweep, const std::function<void()>& arm,
                              const std::function<void()>& disarm,
                              const std::function<void(int)>& afterStep) {
    Ran ran;
    std::optional<zd::Storage> storage;
    try {
        if (sweep.span != Span::Start) {
            storage.emplace(m_scratch.Name().c_str(), nullptr);
        }
        if (sweep.span != Span::Close) {
            arm();
        }
        if (sweep.span == Span::Start) {
            storage.emplace(m_scratch.Name().c_str(), nullptr);
        }
    } catch (const std::exception&) {
        ran.succeeded = -1;
    }
    for (std::size_t i = 0; storage && i < sweep.steps.size(); ++i) {
        if (sweep.steps[i](*storage) != 0) {
            break;
        }
        ++ran.succeeded;
        ran.syncsAfter.push_back(sweep.span == Span::Close ? 0 : m_vfs.Calls(FaultVfs::Op::Sync));
        if (afterStep) {
            afterStep(ran.succeeded);
        }
    }
    const bool closeInWindow = sweep.span == Span::StepsAndClose || sweep.span == Span::Close;
    if (sweep.span == Span::Close) {
        arm();
    }
    if (!closeInWindow) {
        disarm();
    }
    storage.reset();
    if (closeInWindow) {
        disarm();
    }
    return ran;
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
                         sweep, [] {}, [] {}, [&](int) { states.push_back(stateOf(path)); })
                         .succeeded;
    ASSERT_EQ(done, static_cast<int>(sweep.steps.size())) << sweep.name << ": fails undisturbed";
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_NE(states[i].reached, states[i - 1].reached)
            << sweep.name << ": step " << i << " changes nothing";
    }
    if (sweep.span == Span::Start) {
        lay(path, fixture);
        RunSteps(
            sweep, [] {}, [] {});
        ASSERT_EQ(stateOf(path).reached, states[0].reached) << sweep.name << ": the start changes the log";
    }

    // The calls of each kind in the window; the dumps between the steps above made calls of their
    // own, so they are counted apart.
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
    for (const Mode mode : sweep.modes) {
        Tally tally;
        for (const FaultVfs::Op kind : Kinds) {
            std::uint64_t& points = tally.points[kind];
            for (std::uint64_t n = 1; n <= calls[kind];
                 n = n == calls[kind] ? n + 1 : std::min(calls[kind], reliability::NextIoPoint(n))) {
                ++points;
                const std::string at = std::string(sweep.name) + ", " + toString(mode) + ", " +
                                       zd_test::ToString(kind) + " " + std::to_string(n) + " of " +
                                       std::to_string(calls[kind]);
                lay(path, fixture);
                if (isPowerCut(mode)) {
                    m_vfs.RecordUnsynced();
                }
                bool fired = false;
                std::uint64_t syncs = 0;  // made whole before the point
                const Ran ran = RunSteps(
                    sweep,
                    [&] {
                        m_vfs.ResetCounts();
                        m_vfs.Arm(kind, static_cast<std::uint32_t>(n),
                                  mode == Mode::Once || mode == Mode::Persistent ? FaultVfs::Fault::IoError
                                                                                 : FaultVfs::Fault::Die,
                                  mode == Mode::Persistent);
                    },
                    [&] {
                        fired = m_vfs.Fired();
                        syncs = m_vfs.Calls(FaultVfs::Op::Sync) - (kind == FaultVfs::Op::Sync ? 1 : 0);
                        // A disk that is gone stays gone while the storage closes; a dead file stays
                        // dead whatever is armed.
                        if (mode != Mode::Persistent) {
                            m_vfs.Disarm();
                        }
                    });
                m_vfs.Disarm();
                if (isPowerCut(mode)) {
                    const std::uint64_t unsynced = m_vfs.UnsyncedFiles();
                    const std::uint64_t taken = m_vfs.CutPower(
                        mode == Mode::PowerDropAll ? FaultVfs::Cut::DropAll : FaultVfs::Cut::RandomBlocks,
                        SeedBase ^ (static_cast<std::uint64_t>(kind) << 40) ^ n);
                    tally.taken += taken;
                    if (mode == Mode::PowerDropAll && unsynced != 0 && taken == 0) {
                        ADD_FAILURE()
                            << at << ": " << unsynced << " files had unsynced changes, the cut took none";
                        return;
                    }
                }
                if (!fired) {
                    ADD_FAILURE() << at << ": the armed call was not reached";
                    return;
                }
                // Steps that answered success before the point; a failed start counts as none.
                const int kept = std::max(ran.succeeded, 0);
                tally.failures += kept < static_cast<int>(sweep.steps.size()) || ran.succeeded < 0 ? 1 : 0;
                // Of those, the ones a sync made durable before the point: a sync of the write-ahead
                // log holds every commit in it, and it starts anew only after a checkpoint synced
                // the file.
                // With every unsynced write dropped, no more than the ones a sync covered: one after
                // them, or one inside them (behind their commit, as far as the test can tell).
                int durable = 0;
                int covered = 0;
                for (std::size_t i = 0; i < ran.syncsAfter.size(); ++i) {
                    const std::uint64_t after = ran.syncsAfter[i];
                    durable += after < syncs ? 1 : 0;
                    covered = after < syncs || after > (i == 0 ? 0 : ran.syncsAfter[i - 1])
                                  ? static_cast<int>(i) + 1
                                  : covered;
                }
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
                    // success; after a power cut, any before it that holds the durable ones.
                    const int lowest = isPowerCut(mode) ? durable : kept;
                    int match = -1;
                    for (int i = 0; i < static_cast<int>(states.size()); ++i) {
                        match = match < 0 && now->reached == states[static_cast<std::size_t>(i)].reached
                                    ? i
                                    : match;
                    }
                    if (integrity != "ok" || !keys.empty()) {
                        outcome = Outcome::Damaged;
                        why = integrity + " / " + keys;
                    } else if (match < 0) {
                        outcome = now->reached.size() < 10 ? Outcome::Rebuilt : Outcome::HalfApplied;
                        why = std::to_string(now->reached.size()) + " rows";
                    } else if (match < lowest) {
                        outcome = Outcome::Lost;
                        why = "holds the log after " + std::to_string(match) + " steps; " +
                              std::to_string(kept) + " answered success, " + std::to_string(lowest) +
                              " of them durable";
                    } else if (match > kept) {
                        outcome = Outcome::KeptFailed;
                        why = "holds the log after " + std::to_string(match) + " steps, " +
                              std::to_string(kept) + " answered success";
                    } else if (mode == Mode::PowerDropAll && match > covered) {
                        outcome = Outcome::Unsynced;
                        why = "holds the log after " + std::to_string(match) + " steps, syncs covered " +
                              std::to_string(covered);
                    } else if (nextId != lastId + 1 && !(lastId == -1 && nextId == 0)) {
                        outcome = Outcome::IdsRestarted;
                        why = "the next record took " + std::to_string(nextId) + " after " +
                              std::to_string(lastId);
                    } else {
                        tally.lostCommits += match < kept ? 1 : 0;
                        tally.pastTheFloor += isPowerCut(mode) && match > durable ? 1 : 0;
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
        const std::string cuts =
            !isPowerCut(mode) ? ""
                              : "; the cuts took back " + std::to_string(tally.taken) +
                                    " changes, kept more than the syncs after the changes covered at " +
                                    std::to_string(tally.pastTheFloor) + " points";
        std::printf(
            "[ sweep ] durability, %s, %s: points (tried/calls) %s; %llu answered a failure; whole %llu "
            "(lost commits %llu, spare rows %llu)%s%s\n",
            sweep.name, toString(mode), figures.c_str(), static_cast<unsigned long long>(tally.failures),
            static_cast<unsigned long long>(tally.outcomes[0]),
            static_cast<unsigned long long>(tally.lostCommits), static_cast<unsigned long long>(tally.spare),
            outcomes.c_str(), cuts.c_str());
        // A window that writes leaves something for the cuts to take back.
        if (isPowerCut(mode) && calls[FaultVfs::Op::Write] + calls[FaultVfs::Op::Truncate] != 0) {
            EXPECT_GT(tally.taken, 0u)
                << sweep.name << ", " << toString(mode) << ": no cut took anything back";
        }
        std::fflush(stdout);
        std::string bad;
        for (const std::string& line : tally.bad) {
            bad += "\n  " + line;
        }
        EXPECT_EQ(tally.NotWhole(), 0u) << sweep.name << ", " << toString(mode) << bad;
    }
}

Step save(std::uint32_t heurId, std::uint32_t subId, std::string path, std::uint64_t timestamp,
          std::string data) {
    return [=](zd::Storage& s) {
        return s.SaveDetectInfo(reliability::Detection(heurId, subId, path, timestamp, data));
    };
}

Step approve(std::vector<std::uint64_t> ids) {
    return [ids](zd::Storage& s) {
        std::vector<std::uint64_t> range = ids;
        return s.ApproveEventRecords(oxq::range_t<std::uint64_t>{range.data(), range.data() + range.size()});
    };
}

// At the cap of heuristic 7 of CappedLog.
const Step Trim = save(7, 3, "over", 90000, "x");

void DurabilitySweep::SweepAll(const std::vector<Case>& cases) {
    for (const Case& sweep : cases) {
        Sweep(sweep);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(DurabilitySweep, ASaveIsWholeOrAbsentAfterAFailureADeathOrAPowerCut) {
    SweepAll({
        {"a new save", SmallLog, {save(1, 1, "new", 5000, "fresh")}},
        {"a folded repeat", SmallLog, {save(1, 1, "p1", 1001, "d")}},
        {"a trimming save", CappedLog, {Trim}},
        // Its commit passes the 1000 pages at which the write-ahead log is checkpointed.
        {"a trimming save that checkpoints", CappedLogNearACheckpoint, {Trim}},
    });
}

TEST_F(DurabilitySweep, ARemovalAnApprovalOrAReCheckIsWholeOrAbsentAfterAFailureADeathOrAPowerCut) {
    SweepAll({
        {"a deletion", SmallLog, {[](zd::Storage& s) { return s.DeleteEventRecords(1); }}},
        {"a learning-period change", SmallLog, {[](zd::Storage& s) {
             return s.DeleteEventRecordsOlderThanTimestamp(1, 1006);
         }}},
        {"an approval", SmallLog, {approve({1, 4, 5})}},
        {"a re-check", SmallLog, {[this](zd::Storage& s) { return s.UpdateByExcludes(m_excluder.get()); }}},
    });
}

TEST_F(DurabilitySweep, AStartOrACloseKeepsTheLogAfterAFailureADeathOrAPowerCut) {
    SweepAll({
        {"a start", SmallLog, {}, Span::Start},
        {"a start after a death", SmallLogLeftByADeath, {}, Span::Start},
        // The close checkpoints the changes into the file and deletes the write-ahead log.
        {"a close after a save and a trimming save",
         CappedLog,
         {save(3, 2, "new", 5000, "fresh"), Trim},
         Span::Close},
    });
}

// Five saves, a trimming save and an approval in one run, and the close that checkpoints them, so
// that a power cut can lose some of them: what is left must be the log after the first k of them
// for some k, never a mix, and k takes in every change that a sync made durable.
TEST_F(DurabilitySweep, APowerCutLeavesTheLogOfSomePrefixOfTheChanges) {
    std::vector<Step> steps;
    for (int i = 0; i < 5; ++i) {
        steps.push_back(save(3, 1, "s" + std::to_string(i), 2000 + static_cast<std::uint64_t>(i), "q"));
    }
    steps.push_back(Trim);
    steps.push_back(approve({1001, 1003}));
    SweepAll({{"a run of seven changes and the close",
               CappedLog,
               steps,
               Span::StepsAndClose,
               {Mode::PowerDropAll, Mode::PowerRandom}}});
}

}  // namespace
