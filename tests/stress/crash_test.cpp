// A child process saving through the library dies: at each change of the log's files during one
// save and the close after it, and during one trimming save and its close; at each read and each
// change of a start over a log that a death left; and by SIGKILL at random moments of a saving
// loop. The log is written through SQLite's write-ahead log, so a death at any point must leave
// a log that the next start keeps whole, without rebuilding it, holding every save answered
// before the death and the one in flight whole or not at all. What each restart made of the
// file is counted: kept whole, rebuilt, or opened although damaged.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "log_file.h"
#include "stress_host.h"

namespace {

using stress::readCounts;
using stress::runChild;
using stress::startChild;
using stress::waitChild;
using vx::heuristic_detect_log::EventRecord;
using vx::heuristic_detect_log::IEventLogProvider;

constexpr int DiedAtPoint = 77;  // the child's exit code at the armed change or read

unsigned fromEnvironment(const char* name, unsigned fallback) {
    const char* const text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : fallback;
}

// The log's file and the side files that hold part of it while it is open or after a death.
constexpr const char* LogSuffixes[] = {"", "-wal", "-journal", "-shm"};

std::filesystem::path withSuffix(const std::filesystem::path& file, const char* suffix) {
    return file.string() + suffix;
}

// Lays the log at `from`, with its side files, at `to`; side files of `to` that `from` lacks go,
// as SQLite would otherwise read them as part of the copy.
void copyLog(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const char* suffix : LogSuffixes) {
        if (std::filesystem::exists(withSuffix(from, suffix))) {
            std::filesystem::copy_file(withSuffix(from, suffix), withSuffix(to, suffix),
                                       std::filesystem::copy_options::overwrite_existing);
        } else {
            std::filesystem::remove(withSuffix(to, suffix));
        }
    }
}

// Runs `sql` on `file` through a read-write connection of its own; the error, or empty.
std::string execute(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return error;
}

// What a restart made of the file a death left.
enum class Outcome { Whole, Rebuilt, Damaged };

// The logs a whole file may hold after a death: the log before the interrupted save and after it,
// dumped whole and as far as its records reach; none: any log that checks whole.
struct Expected {
    std::vector<stress::Rows> dumps;
    std::vector<stress::Rows> reached;

    static Expected Of(const std::vector<std::filesystem::path>& files) {
        Expected e;
        for (const auto& file : files) {
            e.dumps.push_back(stress::Dump(file));
            e.reached.push_back(stress::Dump(file, true));
        }
        return e;
    }
};

// Whether `file` holds a whole log: it checks whole, its foreign keys hold, and what its records
// reach is one of the expected logs; `why` says what is wrong otherwise. `spare` tells a whole
// log that keeps an interned value more than the expected one, which no query sees.
bool Whole(const std::filesystem::path& file, const Expected& expected, std::string& why, bool& spare) {
    const std::string integrity = stress::IntegrityCheck(file);
    const std::string keys = stress::Check(file, "foreign_key_check");
    const stress::Rows reached = stress::Dump(file, true);
    bool known = expected.reached.empty();
    for (const stress::Rows& e : expected.reached) known = known || (reached.ok && reached.rows == e.rows);
    if (integrity == "ok" && keys == "ok" && reached.ok && known) {
        const stress::Rows dump = stress::Dump(file);
        spare = !expected.dumps.empty();
        for (const stress::Rows& e : expected.dumps) spare = spare && !(dump.ok && dump.rows == e.rows);
        return true;
    }
    why = integrity != "ok" ? integrity.substr(0, 160)
          : keys != "ok"    ? "a row refers to a missing one: " + keys.substr(0, 100)
          : !reached.ok     ? reached.error
                            : "checks whole but holds neither the log before nor after";
    return false;
}

struct Tally {
    unsigned whole = 0;
    unsigned spare = 0;  // of the whole ones, with an interned value that nothing refers to
    unsigned rebuilt = 0;
    unsigned damaged = 0;
    unsigned torn = 0;                // what the deaths left damaged, before the restart
    unsigned quickFound = 0;          // of those, what "pragma quick_check" finds
    std::vector<std::string> damage;  // the first few damaged points, with what was wrong

    void Add(Outcome outcome, const std::string& label, const std::string& why) {
        (outcome == Outcome::Whole ? whole : outcome == Outcome::Rebuilt ? rebuilt : damaged) += 1;
        if (outcome == Outcome::Damaged && damage.size() < 5) damage.push_back(label + ": " + why);
    }
};

class CrashRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zd-crash-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_root = pattern;
        m_file = m_root / "VxmrHist" / "zd.db";
        m_pristine = m_root / "pristine.db";
        m_saved = m_root / "saved.db";
        ASSERT_TRUE(m_library.Loaded()) << stress::Library::Error();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Judges the file the death left, then starts a main object over it as the next run of the
    // host would, asks the log a few questions, lets it go, and judges the file again. The death
    // must have left a whole log and the start must keep it.
    Outcome Restart(const std::string& label, const Expected& expected, Tally& tally) {
        std::string why;
        bool spare = false;
        // Judged on a copy, read as any opener would read it: a journal the death left must be
        // rolled back first, which takes a connection that may write.
        const std::filesystem::path left = m_root / "left.db";
        copyLog(m_file, left);
        why = execute(left, "select count(*) from sqlite_master;");
        const bool torn = !why.empty() || !Whole(left, expected, why, spare);
        if (torn) {
            ++tally.torn;
            if (stress::Check(left, "quick_check") != "ok") ++tally.quickFound;
        }
        EXPECT_FALSE(torn) << label << ": the death left " << why;
        const Outcome outcome = Start(label, expected, why, spare);
        EXPECT_NE(Outcome::Rebuilt, outcome) << label << ": the start rebuilt the log";
        if (outcome == Outcome::Whole && spare) ++tally.spare;
        tally.Add(outcome, label, why);
        return outcome;
    }

    Outcome Start(const std::string& label, const Expected& expected, std::string& why, bool& spare) {
        const std::filesystem::path damaged = withSuffix(m_file, ".damaged");
        {
            stress::Host host(m_root);
            stress::MainObject object(m_library, host);
            const oxq::result_t started = object.Start();
            EXPECT_EQ(0u, started) << label << ": the restart did not start";
            if (started != 0) {
                why = "no start";
                return Outcome::Damaged;
            }
            m_rebuilt = host.Rebuilt() || std::filesystem::exists(damaged);
            m_answered = Ask(*object.As<IEventLogProvider>());
        }
        if (m_rebuilt) {
            // Each point counts once: what was set aside goes.
            for (const char* suffix : LogSuffixes) std::filesystem::remove(withSuffix(damaged, suffix));
            EXPECT_EQ("ok", stress::IntegrityCheck(m_file)) << label << ": a rebuilt log";
            EXPECT_EQ(0, stress::Number(m_file, "select count(*) from detect;")) << label;
            EXPECT_TRUE(m_answered) << label << ": a rebuilt log does not answer";
            return Outcome::Rebuilt;
        }
        why.clear();
        if (Whole(m_file, expected, why, spare)) {
            EXPECT_TRUE(m_answered) << label << ": a whole log does not answer";
            return Outcome::Whole;
        }
        why += m_answered ? "; its queries answered" : "; a query failed";
        return Outcome::Damaged;
    }

    // A count, a page and a read by id of what the page named; whether all answered 0.
    static bool Ask(IEventLogProvider& provider) {
        std::uint64_t count = 0;
        bool ok = provider.GetEventRecordsCount(0, &count) == 0;
        std::vector<std::uint64_t> idSlots(20);
        oxq::range_t<std::uint64_t> ids = stress::whole(idSlots);
        ok = provider.GetEventRecordIds(0, 0, 20, ids) == 0 && ok;
        std::vector<EventRecord> slots(20);
        oxq::range_t<EventRecord> records = stress::whole(slots);
        ok = provider.GetEventRecords(0, 0, 20, records) == 0 && ok;
        if (!ids.empty()) {
            records = stress::whole(slots);
            ok = provider.GetEventRecordsById(ids, records) == 0 && ok;
        }
        return ok;
    }

    void Report(const std::string& what, const Tally& tally) {
        std::printf(
            "[ crash ] %s: %u crash points, left torn %u (quick_check finds %u), log kept whole %u (%u with "
            "an interned value that nothing refers to), rebuilt %u, opened damaged %u\n",
            what.c_str(), tally.whole + tally.rebuilt + tally.damaged, tally.torn, tally.quickFound,
            tally.whole, tally.spare, tally.rebuilt, tally.damaged);
        for (const std::string& d : tally.damage) std::printf("[ crash ]   %s\n", d.c_str());
        std::fflush(stdout);
        RecordProperty("left_torn", static_cast<int>(tally.torn));
        RecordProperty("kept_whole", static_cast<int>(tally.whole));
        RecordProperty("rebuilt", static_cast<int>(tally.rebuilt));
        RecordProperty("opened_damaged", static_cast<int>(tally.damaged));
        EXPECT_EQ(0u, tally.damaged) << what << ": a damaged log was opened and used";
    }

    // The log "prepare-<mode>" lays (kept as m_pristine) and the log one save of `mode` leaves
    // after its close (m_saved); the save's counts.
    std::map<std::string, std::uint64_t> LaySaveAndSaved(const std::string& mode) {
        EXPECT_EQ(0, runChild({"prepare-" + mode, m_root.string()}));
        copyLog(m_file, m_pristine);
        EXPECT_EQ(0, runChild({mode, m_root.string(), "0"}));
        copyLog(m_file, m_saved);
        return readCounts(m_root / "counts");
    }

    // Every change of one save of `mode` ("save" or "trim") and of the close after it: a death
    // inside the save may leave the log before it or after it, a death in the close only the
    // log after it, as the save was answered.
    void DieAtEveryChange(const std::string& mode, const char* what) {
        std::map<std::string, std::uint64_t> counts = LaySaveAndSaved(mode);
        const Expected either = Expected::Of({m_pristine, m_saved});
        const Expected after = Expected::Of({m_saved});
        for (const stress::Rows& dump : either.dumps) ASSERT_TRUE(dump.ok) << dump.error;
        ASSERT_NE(either.reached[0].rows, either.reached[1].rows);
        // The shim sees every file of the log: the save goes to the write-ahead log, and the close
        // checkpoints it into the file itself.
        ASSERT_GT(counts["save-wal-writes"], 0u);
        ASSERT_GT(counts["main-writes"], 0u);
        const std::uint64_t save = counts["save"];
        const std::uint64_t points = save + counts["close"];

        const unsigned stride = fromEnvironment("ZD_CRASH_STRIDE", ZD_CRASH_STRIDE_DEFAULT);
        Tally tally;
        for (std::uint64_t k = 1; k <= points; k += stride) {
            const std::string label = mode + " dying at change " + std::to_string(k) + " of " +
                                      std::to_string(points) +
                                      (k <= save ? " (in the save)" : " (in the close)");
            copyLog(m_pristine, m_file);
            ASSERT_EQ(DiedAtPoint, runChild({mode, m_root.string(), std::to_string(k)})) << label;
            Restart(label, k <= save ? either : after, tally);
        }
        Report(std::string(what) + " (" + std::to_string(save) + " changes in the save, " +
                   std::to_string(counts["close"]) + " in the close, " + std::to_string(counts["syncs"]) +
                   " of them syncs)",
               tally);
    }

    std::filesystem::path m_root;
    std::filesystem::path m_file;
    std::filesystem::path m_pristine;
    std::filesystem::path m_saved;
    stress::Library m_library;
    bool m_rebuilt = false;
    bool m_answered = false;
};

TEST_F(CrashRecovery, DyingAtEachChangeOfASaveAndItsClose) {
    DieAtEveryChange("save", "a save");
}

TEST_F(CrashRecovery, DyingAtEachChangeOfATrimmingSaveAndItsClose) {
    DieAtEveryChange("trim", "a trimming save");
}

// A start over a log that a death left, dying in turn at each read and at each change of the
// start and its close: the next start keeps the same log. Two such logs: one whose last commit
// is still in its write-ahead log alone (the death came right after the save), which the start
// reads and the close checkpoints; and one of an earlier version, written with a rollback journal
// and left marked in use by a death, which the start turns to the write-ahead log and checks.
TEST_F(CrashRecovery, DyingAtEachReadAndChangeOfAStartOverALogADeathLeft) {
    std::map<std::string, std::uint64_t> counts = LaySaveAndSaved("save");

    const std::filesystem::path committed = m_root / "committed.db";
    copyLog(m_pristine, m_file);
    ASSERT_EQ(DiedAtPoint, runChild({"save", m_root.string(), std::to_string(counts["save"] + 1)}));
    copyLog(m_file, committed);
    const std::filesystem::path alone = m_root / "alone.db";
    std::filesystem::copy_file(committed, alone);
    ASSERT_GT(std::filesystem::file_size(withSuffix(committed, "-wal")), 0u);
    ASSERT_TRUE(stress::Dump(m_pristine, true).rows == stress::Dump(alone, true).rows)
        << "the save's commit is in the file itself, not only in its write-ahead log";

    const std::filesystem::path older = m_root / "older.db";
    copyLog(m_pristine, older);
    ASSERT_EQ("", execute(older, "pragma journal_mode = delete; pragma user_version = 1;"));

    const struct {
        const char* name;
        std::filesystem::path log;
        Expected expected;
    } logs[] = {{"a log whose last commit is in its write-ahead log", committed, Expected::Of({m_saved})},
                {"an earlier version's log left marked in use", older, Expected::Of({m_pristine})}};
    const unsigned stride = fromEnvironment("ZD_CRASH_STRIDE", ZD_CRASH_STRIDE_DEFAULT);
    for (const auto& log : logs) {
        for (const std::string kind : {"read", "change"}) {
            copyLog(log.log, m_file);
            ASSERT_EQ(0, runChild({"start-" + kind, m_root.string(), "0"})) << log.name;
            // An undisturbed start leaves either log on the write-ahead log and unmarked.
            ASSERT_EQ("wal", stress::Query(m_file, "pragma journal_mode;").rows.at(0).at(0)) << log.name;
            ASSERT_EQ(0, stress::Number(m_file, "pragma user_version;")) << log.name;
            const std::uint64_t points = readCounts(m_root / "counts")[kind + "s"];
            ASSERT_GT(points, 0u) << log.name;
            Tally tally;
            for (std::uint64_t k = 1; k <= points; k += stride) {
                const std::string label = std::string(log.name) + ", the start dying at " + kind + " " +
                                          std::to_string(k) + " of " + std::to_string(points);
                copyLog(log.log, m_file);
                ASSERT_EQ(DiedAtPoint, runChild({"start-" + kind, m_root.string(), std::to_string(k)}))
                    << label;
                Restart(label, log.expected, tally);
            }
            Report(std::string(log.name) + ", the start dying at each " + kind, tally);
        }
    }
}

// What the log holds of a record: its heuristic and detection count.
struct Held {
    std::uint32_t heurId = 0;
    std::uint64_t count = 0;
};

std::map<std::uint64_t, Held> heldRecords(const std::filesystem::path& file) {
    std::map<std::uint64_t, Held> held;
    const stress::Rows rows = stress::Query(file, "select id, heurId, count from detect;");
    EXPECT_TRUE(rows.ok) << rows.error;
    for (const auto& row : rows.rows) {
        held[std::stoull(row[0])] = {static_cast<std::uint32_t>(std::stoul(row[1])), std::stoull(row[2])};
    }
    return held;
}

// What a killed child's answers file says the log must hold, laid over what the log held before:
// the records it was told removed go, the ones a save was answered with hold at least the count
// it was told. Returns the number of saves answered; a line cut short by the kill is dropped.
unsigned applyAnswers(const std::filesystem::path& file, std::map<std::uint64_t, Held>& model) {
    std::ifstream in(file);
    std::string line;
    unsigned answered = 0;
    while (std::getline(in, line)) {
        if (in.eof()) break;
        std::istringstream fields(line);
        char kind = 0;
        std::uint64_t id = 0;
        fields >> kind >> id;
        if (kind == 'r') model.erase(id);
        Held told;
        if (kind == 'a' && fields >> told.count >> told.heurId) {
            Held& held = model[id];
            held = {told.heurId, std::max(held.count, told.count)};
            ++answered;
        }
    }
    return answered;
}

// The loop's heuristics (crash_child.cpp): Fresh passes its cap, and its trim removes the 100
// oldest detail rows, one record each.
constexpr std::uint32_t Fresh = 61;
constexpr std::uint64_t TrimmedRows = 100;

// Each kill is judged on its own (a damaged file is removed before the next child starts) and
// against what the child was answered: every save answered 0 before the kill is in the log, and
// beyond them at most the save in flight, whole.
TEST_F(CrashRecovery, KilledAtRandomMomentsOfASavingLoop) {
    const unsigned kills = fromEnvironment("ZD_CRASH_KILLS", 50);
    const unsigned seed = fromEnvironment("ZD_CRASH_SEED", 20240601);
    std::mt19937 rng(seed);
    const std::filesystem::path ready = m_root / "ready";
    const std::filesystem::path answers = m_root / "answers";
    Tally tally;
    std::map<std::uint64_t, Held> held;  // the log as the last restart left it
    unsigned answered = 0;
    unsigned inFlight = 0;  // kills after which the log held the save in flight
    unsigned trimInFlight = 0;
    std::size_t lostSaves = 0;
    for (unsigned kill = 0; kill < kills; ++kill) {
        const std::string label = "kill " + std::to_string(kill + 1) + " (seed " + std::to_string(seed) + ")";
        std::filesystem::remove(ready);
        std::filesystem::remove(answers);
        const pid_t child = startChild({"loop", m_root.string(), std::to_string(rng())});
        ASSERT_GT(child, 0);
        // The child has opened the log when it says so; a start stuck beyond the bound fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool started = std::filesystem::exists(ready);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(-SIGKILL, waitChild(child)) << label << ": the child ended before it was killed";
        ASSERT_TRUE(started) << label << ": the child did not open the log in time";
        const Outcome outcome = Restart(label, {}, tally);

        std::map<std::uint64_t, Held> model = held;
        answered += applyAnswers(answers, model);
        const std::map<std::uint64_t, Held> now = heldRecords(m_file);
        std::vector<std::uint64_t> lost;
        for (const auto& [id, record] : model) {
            const auto found = now.find(id);
            if (found == now.end() || found->second.count < record.count) lost.push_back(id);
        }
        std::uint64_t extra = 0;
        std::uint32_t extraHeur = 0;
        for (const auto& [id, record] : now) {
            const auto known = model.find(id);
            const std::uint64_t beyond = known == model.end() ? record.count
                                         : record.count > known->second.count
                                             ? record.count - known->second.count
                                             : 0;
            extra += beyond;
            if (beyond != 0) extraHeur = record.heurId;
        }
        EXPECT_LE(extra, 1u) << label << ": the log holds more than the saves answered and the one in flight";
        inFlight += extra != 0 ? 1 : 0;
        // The save in flight, committed but not yet told, may have trimmed the oldest records of
        // its heuristic; nothing else may be missing.
        const bool trimmed = extra == 1 && extraHeur == Fresh && !lost.empty() &&
                             lost.size() <= TrimmedRows &&
                             std::all_of(lost.begin(), lost.end(),
                                         [&model](std::uint64_t id) { return model.at(id).heurId == Fresh; });
        trimInFlight += trimmed ? 1 : 0;
        if (!trimmed) {
            lostSaves += lost.size();
            EXPECT_TRUE(lost.empty())
                << label << ": " << lost.size() << " answered saves are missing, the first " << lost.front();
        }
        // Damage that the start let through would stay in the file and be counted again at every
        // later kill; the next child starts from a new log instead, so that each kill counts once.
        if (outcome == Outcome::Damaged) {
            for (const char* suffix : LogSuffixes) std::filesystem::remove(withSuffix(m_file, suffix));
        }
        held = heldRecords(m_file);
    }
    EXPECT_GT(answered, kills) << "the children saved too little to judge";
    std::printf(
        "[ crash ] SIGKILL while saving: %u saves answered, %zu of them missing afterwards; the one in "
        "flight "
        "found in the log after %u kills (%u of them with its trim)\n",
        answered, lostSaves, inFlight, trimInFlight);
    Report("SIGKILL while saving, " + std::to_string(kills) + " kills", tally);
}

}  // namespace
