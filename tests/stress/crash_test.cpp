// A child process saving through the library dies: at each write of one save and of one trimming
// save in turn, and by SIGKILL at random moments of a saving loop. The log runs without syncs and
// with its journal in memory, so a death in the middle of a commit can leave a torn file; what
// the next start makes of it is counted: kept whole, rebuilt empty, or opened although damaged.
// Every restart must start, and its log must answer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_file.h"
#include "stress_host.h"

namespace {

using vx::heuristic_detect_log::EventRecord;
using vx::heuristic_detect_log::IEventLogProvider;

constexpr int DiedAtWrite = 77;  // the child's exit code at the armed write

unsigned fromEnvironment(const char* name, unsigned fallback) {
    const char* const text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : fallback;
}

// The crash child with `args`, started; its process id.
pid_t startChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string path = ZD_CRASH_CHILD_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// How a child ended: its exit code, or -signal when a signal ended it.
int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int runChild(const std::vector<std::string>& args) {
    return waitChild(startChild(args));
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
        ASSERT_TRUE(m_library.Loaded()) << stress::Library::Error();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    void Lay(const std::filesystem::path& from) {
        std::filesystem::copy_file(from, m_file, std::filesystem::copy_options::overwrite_existing);
    }

    // Judges the file the death left, then starts a main object over it as the next run of the
    // host would, asks the log a few questions, lets it go, and judges the file again. Every log
    // the death left damaged must be rebuilt, and only those.
    Outcome Restart(const std::string& label, const Expected& expected, Tally& tally) {
        std::string why;
        bool spare = false;
        const bool torn = !Whole(m_file, expected, why, spare);
        if (torn) {
            ++tally.torn;
            if (stress::Check(m_file, "quick_check") != "ok") ++tally.quickFound;
        }
        const Outcome outcome = Start(label, expected, why, spare);
        if (outcome == Outcome::Rebuilt) {
            EXPECT_TRUE(torn) << label << ": a whole log was rebuilt";
        }
        if (outcome == Outcome::Whole && spare) ++tally.spare;
        tally.Add(outcome, label, why);
        return outcome;
    }

    Outcome Start(const std::string& label, const Expected& expected, std::string& why, bool& spare) {
        {
            stress::Host host(m_root);
            stress::MainObject object(m_library, host);
            const oxq::result_t started = object.Start();
            EXPECT_EQ(0u, started) << label << ": the restart did not start";
            if (started != 0) {
                why = "no start";
                return Outcome::Damaged;
            }
            m_rebuilt = host.Rebuilt();
            m_answered = Ask(*object.As<IEventLogProvider>());
        }
        if (m_rebuilt) {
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

    void Report(const char* what, const Tally& tally) {
        std::printf(
            "[ crash ] %s: %u crash points, left torn %u (quick_check finds %u), log kept whole %u (%u with "
            "an "
            "interned value that nothing refers to), rebuilt %u, opened damaged %u\n",
            what, tally.whole + tally.rebuilt + tally.damaged, tally.torn, tally.quickFound, tally.whole,
            tally.spare, tally.rebuilt, tally.damaged);
        for (const std::string& d : tally.damage) std::printf("[ crash ]   %s\n", d.c_str());
        std::fflush(stdout);
        RecordProperty("left_torn", static_cast<int>(tally.torn));
        RecordProperty("kept_whole", static_cast<int>(tally.whole));
        RecordProperty("rebuilt", static_cast<int>(tally.rebuilt));
        RecordProperty("opened_damaged", static_cast<int>(tally.damaged));
        EXPECT_EQ(0u, tally.damaged) << what << ": a damaged log was opened and used";
    }

    // Every write of one save of `mode` ("save" or "trim") over the log "prepare-<mode>" lays.
    void DieAtEveryWrite(const std::string& mode, const char* what) {
        ASSERT_EQ(0, runChild({"prepare-" + mode, m_root.string()}));
        std::filesystem::copy_file(m_file, m_pristine);
        ASSERT_EQ(0, runChild({mode, m_root.string(), "0"}));
        const std::filesystem::path saved = m_root / "saved.db";
        std::filesystem::copy_file(m_file, saved);
        const Expected expected = Expected::Of({m_pristine, saved});
        for (const stress::Rows& dump : expected.dumps) ASSERT_TRUE(dump.ok) << dump.error;
        ASSERT_NE(expected.reached[0].rows, expected.reached[1].rows);
        std::uint64_t writes = 0;
        std::ifstream(m_root / "writes") >> writes;
        ASSERT_GT(writes, 0u);

        const unsigned stride = fromEnvironment("ZD_CRASH_STRIDE", ZD_CRASH_STRIDE_DEFAULT);
        Tally tally;
        for (std::uint64_t k = 1; k <= writes; k += stride) {
            const std::string label =
                mode + " dying at write " + std::to_string(k) + " of " + std::to_string(writes);
            Lay(m_pristine);
            ASSERT_EQ(DiedAtWrite, runChild({mode, m_root.string(), std::to_string(k)})) << label;
            Restart(label, expected, tally);
        }
        Report(what, tally);
    }

    std::filesystem::path m_root;
    std::filesystem::path m_file;
    std::filesystem::path m_pristine;
    stress::Library m_library;
    bool m_rebuilt = false;
    bool m_answered = false;
};

TEST_F(CrashRecovery, DyingAtEachWriteOfASave) {
    DieAtEveryWrite("save", "a save");
}

TEST_F(CrashRecovery, DyingAtEachWriteOfATrimmingSave) {
    DieAtEveryWrite("trim", "a trimming save");
}

// A start that dies while it checks a log left in use leaves the log as it found it, marked: the
// next start checks it again, rebuilds the torn one and keeps the whole one.
TEST_F(CrashRecovery, DyingAtEachReadOfTheCheck) {
    ASSERT_EQ(0, runChild({"prepare-save", m_root.string()}));
    std::filesystem::copy_file(m_file, m_pristine);
    ASSERT_EQ(0, runChild({"save", m_root.string(), "0"}));
    const std::filesystem::path saved = m_root / "saved.db";
    std::filesystem::copy_file(m_file, saved);
    const Expected expected = Expected::Of({m_pristine, saved});
    std::uint64_t writes = 0;
    std::ifstream(m_root / "writes") >> writes;

    // The logs that deaths at the save's second and last writes leave: marked, whole (the first
    // write sets the mark) and torn.
    std::vector<std::pair<std::filesystem::path, bool>> logs;  // the log, and whether it is torn
    for (const std::uint64_t k : {std::uint64_t{2}, writes}) {
        Lay(m_pristine);
        ASSERT_EQ(DiedAtWrite, runChild({"save", m_root.string(), std::to_string(k)}));
        std::string why;
        bool spare = false;
        const std::filesystem::path left = m_root / ("left-" + std::to_string(k) + ".db");
        std::filesystem::copy_file(m_file, left);
        logs.emplace_back(left, !Whole(left, expected, why, spare));
        ASSERT_NE(0, stress::Number(left, "pragma user_version;"));
    }
    ASSERT_FALSE(logs[0].second);
    ASSERT_TRUE(logs[1].second);

    const unsigned stride = fromEnvironment("ZD_CRASH_STRIDE", ZD_CRASH_STRIDE_DEFAULT);
    for (const auto& [log, torn] : logs) {
        Lay(log);
        ASSERT_EQ(0, runChild({"start", m_root.string(), "0"}));
        std::uint64_t reads = 0;
        std::ifstream(m_root / "reads") >> reads;
        ASSERT_GT(reads, 20u) << "the check reads the log";
        Tally tally;
        unsigned rebuilding = 0;
        std::ifstream original(log, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
        for (std::uint64_t k = 1; k <= reads; k += stride) {
            const std::string label = std::string(torn ? "torn" : "whole") + " log, dying at read " +
                                      std::to_string(k) + " of " + std::to_string(reads);
            Lay(log);
            ASSERT_EQ(DiedAtWrite, runChild({"start", m_root.string(), std::to_string(k)})) << label;
            std::ifstream left(m_file, std::ios::binary);
            const bool unchanged = bytes == std::string((std::istreambuf_iterator<char>(left)),
                                                        std::istreambuf_iterator<char>());
            if (unchanged || !torn) {
                EXPECT_TRUE(unchanged) << label << ": the start changed a whole log before it died";
                EXPECT_EQ(torn ? Outcome::Rebuilt : Outcome::Whole, Restart(label, expected, tally)) << label;
                continue;
            }
            // Past the check the start was rebuilding: the next one finishes an empty log.
            ++rebuilding;
            std::string why;
            bool spare = false;
            EXPECT_NE(Outcome::Damaged, Start(label, Expected{}, why, spare)) << label << ": " << why;
            EXPECT_EQ(0, stress::Number(m_file, "select count(*) from detect;")) << label;
        }
        if (torn) {
            EXPECT_GT(tally.rebuilt, 0u) << "deaths during the check";
            std::printf(
                "[ crash ] a death while rebuilding the torn log: %u points, each restart left an empty "
                "log\n",
                rebuilding);
        }
        Report(torn ? "a death while checking a torn log" : "a death while checking a whole log", tally);
    }
}

TEST_F(CrashRecovery, KilledAtRandomMomentsOfASavingLoop) {
    constexpr unsigned Kills = 50;
    const unsigned seed = fromEnvironment("ZD_CRASH_SEED", 20240601);
    std::mt19937 rng(seed);
    const std::filesystem::path ready = m_root / "ready";
    Tally tally;
    for (unsigned kill = 0; kill < Kills; ++kill) {
        const std::string label = "kill " + std::to_string(kill + 1) + " (seed " + std::to_string(seed) + ")";
        std::filesystem::remove(ready);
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
        // Damage that the start let through would stay in the file and be counted again at every
        // later kill; the next child starts from a new log instead, so that each kill counts once.
        if (outcome == Outcome::Damaged) std::filesystem::remove(m_file);
    }
    Report("SIGKILL while saving", tally);
}

}  // namespace
