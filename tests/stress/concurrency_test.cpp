// Sixteen host threads on one main object of the loaded library, each a fixed number of mixed
// calls: saves (repeats and new, two heuristics well past their cap), pages, by-id reads over both
// paths, counts, learning data, approvals, deletions, learning-period moves, rules resets with the
// stand-in excluder, state changes and settings deliveries, while the listeners call back into the
// queries. Afterwards the log, the listeners' record and the file must agree.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "log_file.h"
#include "stress_host.h"

namespace {

using vx::heuristic_detect_log::EventRecord;
using vx::heuristic_detect_log::IEventLogProvider;
using Kind = host::EventLogListener::Kind;

constexpr oxq::result_t NotFound = 0x8000004C;
constexpr oxq::result_t AlreadyExists = 0x80010105;

// Heuristics by role. Capped: every save a new record of one sub-id, so that a trim or a
// learning-period move removes whole records; they pass their cap of 1000 detail rows.
// Counted: repeats and new records from a small pool, never trimmed or deleted, so that the
// detection counts in the file must add up to the saves. Learned: repeats over several sub-ids,
// deleted whole from time to time.
constexpr std::array<std::uint32_t, 3> Capped{11, 12, 13};
// The capped heuristic whose learning period moves; the others only ever lose rows to their cap.
constexpr std::uint32_t Moved = 12;
constexpr std::array<std::uint32_t, 2> Counted{21, 22};
constexpr std::uint32_t Learned = 31;
constexpr unsigned Threads = 16;
// Ids of heuristic states: each thread changes only its own.
constexpr std::uint32_t StateBase = 500;
constexpr std::uint64_t NoSuchRecord = std::uint64_t{1} << 40;

unsigned fromEnvironment(const char* name, unsigned fallback) {
    const char* const text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : fallback;
}

// Faults seen on the worker threads: counted, the first few kept with their text.
class Findings {
public:
    void Add(const std::string& what) {
        std::lock_guard guard(m_lock);
        ++m_count;
        if (m_first.size() < 20) m_first.push_back(what);
    }
    std::size_t Count() const {
        std::lock_guard guard(m_lock);
        return m_count;
    }
    std::string Text() const {
        std::lock_guard guard(m_lock);
        std::string text;
        for (const std::string& line : m_first) text += "\n  " + line;
        return text;
    }

private:
    mutable std::mutex m_lock;
    std::size_t m_count = 0;
    std::vector<std::string> m_first;
};

// Connections SQLite opened while the capture was registered, so that the test can look into the
// component's own connection (its temporary table is visible on no other).
std::mutex g_openedLock;
std::vector<sqlite3*> g_opened;

int captureConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    std::lock_guard guard(g_openedLock);
    g_opened.push_back(db);
    return SQLITE_OK;
}

// Fails the run when the workers have not finished in time: a deadlock cannot be joined, so the
// watchdog names what each thread was doing and ends the process.
class Watchdog {
public:
    Watchdog(std::chrono::seconds bound, const std::vector<std::atomic<const char*>>& doing)
        : m_thread([this, bound, &doing] {
              std::unique_lock lock(m_lock);
              if (m_done.wait_for(lock, bound, [this] { return m_finished; })) return;
              std::fprintf(stderr, "stress: no end after %lld s, a deadlock; the threads were in:\n",
                           static_cast<long long>(bound.count()));
              for (std::size_t t = 0; t < doing.size(); ++t)
                  std::fprintf(stderr, "  thread %zu: %s\n", t, doing[t].load());
              std::fflush(stderr);
              std::abort();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard guard(m_lock);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

class ConcurrencyStress : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zd-stress-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_root = pattern;
        m_file = m_root / "VxmrHist" / "zd.db";
        ASSERT_TRUE(m_library.Loaded()) << stress::Library::Error();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::filesystem::path m_root;
    std::filesystem::path m_file;
    stress::Library m_library;
};

// What the workers share: the object's interfaces, the clock of time stamps and the tallies.
struct Shared {
    IEventLogProvider* provider = nullptr;
    zd::IEventLogUpdater* updater = nullptr;
    zd::IEventLogRequester* requester = nullptr;
    zd::IHeuristicStateManager* stateManager = nullptr;
    vx::IHeuristicStateProvider* stateProvider = nullptr;
    stress::Host* host = nullptr;
    Findings findings;
    std::atomic<std::uint64_t> clock{1};
    std::map<std::uint32_t, std::atomic<std::uint64_t>> started;  // saves begun, per heuristic
    std::mutex lostLock;
    std::set<std::uint64_t> notFoundWhenHeard;  // records a listener call could not read back
    std::atomic<std::uint64_t> resets{0};
};

// One record read by id: the record, or nothing when it is not in the active log.
std::optional<EventRecord> readBack(IEventLogProvider* provider, std::uint64_t id, Findings& findings) {
    std::vector<std::uint64_t> ids{id};
    std::vector<EventRecord> slots(1);
    oxq::range_t<EventRecord> records = stress::whole(slots);
    const oxq::result_t r = provider->GetEventRecordsById(stress::whole(ids), records);
    if (r != 0) {
        findings.Add("read back of " + std::to_string(id) + " answered " + std::to_string(r));
        return std::nullopt;
    }
    if (records.empty()) return std::nullopt;
    return slots[0];
}

// The event-log listener's hook: whatever it hears must already be committed.
void hearRecord(Shared& s, const host::EventLogListener::Call& call) {
    if (call.kind == Kind::Removed) {
        // No record of these heuristics returns to the active log once it left it.
        if (readBack(s.provider, call.id, s.findings)) {
            s.findings.Add("record " + std::to_string(call.id) + " of heuristic " +
                           std::to_string(call.heurId) + " reported removed is still active");
        }
        return;
    }
    const EventRecord& heard = *call.record;
    const std::optional<EventRecord> found = readBack(s.provider, heard.id, s.findings);
    if (!found) {
        // Taken out of the active log between the commit and this call; checked at the end.
        std::lock_guard guard(s.lostLock);
        s.notFoundWhenHeard.insert(heard.id);
        return;
    }
    if (found->heurId != heard.heurId || found->count < heard.count) {
        s.findings.Add("record " + std::to_string(heard.id) + " heard with count " +
                       std::to_string(heard.count) + " reads back with count " +
                       std::to_string(found->count));
    }
}

// The state listener's hook: a thread's own state reads back as the change left it.
void hearState(Shared& s, const host::StateListener::Change& change) {
    if (change.id < StateBase || change.id >= StateBase + Threads) return;
    vx::HeuristicState state;
    const oxq::result_t r = s.stateProvider->GetHeuristicState(change.id, &state);
    const bool same = change.newState ? r == 0 && state.state.value == change.newState->value &&
                                            state.state.extra == change.newState->extra
                                      : r == NotFound;
    if (!same) s.findings.Add("state " + std::to_string(change.id) + " does not read back as announced");
}

// One host thread: its own random mix of calls, a tally of its saves and its own state.
class Worker {
public:
    Worker(Shared& shared, unsigned index, std::atomic<const char*>& doing)
        : m_s(shared), m_index(index), m_rng(0x5eed0000u + index), m_doing(doing) {}

    void Run(unsigned ops) {
        for (unsigned op = 0; op < ops; ++op) Step(Pick(1000));
        m_doing = "done";
    }

    std::map<std::uint32_t, std::uint64_t> saves;    // successful saves per heuristic
    std::map<std::uint32_t, std::uint64_t> newKeys;  // new record keys saved per capped heuristic

private:
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_rng); }

    void Expect(oxq::result_t r, oxq::result_t wanted, const char* what) {
        if (r != wanted) m_s.findings.Add(std::string(what) + " answered " + std::to_string(r));
    }

    void Step(unsigned roll) {
        if (roll < 380) return SaveCapped();
        if (roll < 560) return SaveCounted();
        if (roll < 610) return SaveLearned();
        if (roll < 680) return Page();
        if (roll < 750) return ById();
        if (roll < 800) return Counts();
        if (roll < 830) return Learning();
        if (roll < 850) return Approve();
        if (roll < 855) return Complete();
        if (roll < 860) return MovePeriod();
        if (roll < 865) return ResetRules();
        if (roll < 990) return ChangeState();
        return DeliverSettings();
    }

    void Save(const zd::DetectInfo& info) {
        ++m_s.started.at(info.heurId);
        Expect(m_s.updater->SaveDetectInfo(info), 0, "save");
        ++saves[info.heurId];
    }

    // A new key of this thread, or now and then a repeat of one of its recent keys.
    void SaveCapped() {
        m_doing = "save (capped)";
        const std::uint32_t heur = Capped[Pick(3)];
        std::u16string key;
        if (!m_recent.empty() && Pick(5) == 0) {
            key = m_recent[Pick(static_cast<unsigned>(m_recent.size()))];
        } else {
            key = u"Z:\\data\\t" + std::u16string(1, static_cast<char16_t>(u'a' + m_index)) + u"\\" +
                  std::u16string(1, static_cast<char16_t>(0x4e00 + m_next++));
            if (m_recent.size() < 32)
                m_recent.push_back(key);
            else
                m_recent[Pick(32)] = key;
            ++newKeys[heur];
        }
        Save(stress::detection(heur, 1, static_cast<unsigned char>(key.back() & 0xFF), key, m_s.clock++,
                               static_cast<unsigned char>(Pick(256))));
    }

    void SaveCounted() {
        m_doing = "save (counted)";
        const unsigned user = Pick(40);
        Save(stress::detection(Counted[Pick(2)], Pick(4), static_cast<unsigned char>(user),
                               u"Z:\\data\\pool.txt", m_s.clock++, static_cast<unsigned char>(Pick(256))));
    }

    void SaveLearned() {
        m_doing = "save (learned)";
        Save(stress::detection(Learned, Pick(3), static_cast<unsigned char>(Pick(30)), u"Z:\\data\\learn.txt",
                               m_s.clock++, static_cast<unsigned char>(Pick(256))));
    }

    std::uint32_t AnyHeuristic() {
        static constexpr std::uint32_t all[] = {0,          Capped[0],  Capped[1], Capped[2],
                                                Counted[0], Counted[1], Learned};
        return all[Pick(7)];
    }

    // A page of records or of ids: within the limit, of the heuristic asked, no id twice.
    void Page() {
        m_doing = "page";
        const std::uint32_t heur = AnyHeuristic();
        const unsigned limit = 1 + Pick(40);
        const std::uint64_t offset = Pick(200);
        std::set<std::uint64_t> seen;
        if (Pick(2) == 0) {
            std::vector<EventRecord> slots(limit);
            oxq::range_t<EventRecord> records = stress::whole(slots);
            Expect(m_s.provider->GetEventRecords(heur, offset, limit, records), 0, "page of records");
            for (const EventRecord& r : records) {
                if ((heur != 0 && r.heurId != heur) || r.count == 0 || !seen.insert(r.id).second) {
                    m_s.findings.Add("page of heuristic " + std::to_string(heur) + " holds record " +
                                     std::to_string(r.id) + " of " + std::to_string(r.heurId));
                }
            }
        } else {
            std::vector<std::uint64_t> slots(limit);
            oxq::range_t<std::uint64_t> ids = stress::whole(slots);
            Expect(m_s.provider->GetEventRecordIds(heur, offset, limit, ids), 0, "page of ids");
            for (const std::uint64_t id : ids) {
                if (!seen.insert(id).second) m_s.findings.Add("page of ids repeats " + std::to_string(id));
            }
        }
    }

    // Ids of active records from a page among the oldest or the newest (where the records are
    // that a rules reset is about to exclude); empty when the page is.
    std::vector<std::uint64_t> SomeIds(std::uint32_t heur, unsigned limit) {
        std::uint64_t offset = Pick(100);
        if (Pick(2) == 0) {
            std::uint64_t count = 0;
            Expect(m_s.provider->GetEventRecordsCount(heur, &count), 0, "count of records");
            offset = count > limit + offset ? count - limit - offset : 0;
        }
        std::vector<std::uint64_t> slots(limit);
        oxq::range_t<std::uint64_t> ids = stress::whole(slots);
        Expect(m_s.provider->GetEventRecordIds(heur, offset, limit, ids), 0, "page of ids");
        slots.resize(ids.size());
        return slots;
    }

    // Up to ten ids take the one-statement path, more the temporary table; only asked ids come
    // back, each once.
    void ById() {
        m_doing = "by id";
        std::vector<std::uint64_t> ids = SomeIds(AnyHeuristic(), Pick(2) == 0 ? 1 + Pick(9) : 11 + Pick(25));
        ids.push_back(NoSuchRecord);
        std::vector<EventRecord> slots(ids.size());
        oxq::range_t<EventRecord> records = stress::whole(slots);
        Expect(m_s.provider->GetEventRecordsById(stress::whole(ids), records), 0, "read by id");
        const std::set<std::uint64_t> asked(ids.begin(), ids.end());
        std::set<std::uint64_t> seen;
        for (const EventRecord& r : records) {
            if (!asked.count(r.id) || !seen.insert(r.id).second) {
                m_s.findings.Add("read by id gave record " + std::to_string(r.id) +
                                 " not asked for, or twice");
            }
        }
    }

    // No count exceeds the saves begun so far.
    void Counts() {
        m_doing = "counts";
        std::uint64_t count = 0;
        Expect(m_s.provider->GetEventRecordsCount(AnyHeuristic(), &count), 0, "count of records");
        const std::uint32_t heur = Counted[Pick(2)];
        Expect(m_s.provider->GetDetectCount(heur, &count), 0, "count of detections");
        if (count > m_s.started.at(heur).load()) {
            m_s.findings.Add("heuristic " + std::to_string(heur) + " counts " + std::to_string(count) +
                             " detections, more than were saved");
        }
    }

    void Learning() {
        m_doing = "learning data";
        oxq::types::vector_t<unsigned char> data;
        const bool capped = Pick(2) == 0;
        const oxq::result_t r = m_s.requester->GetLearningData(capped ? Capped[Pick(3)] : Counted[Pick(2)],
                                                               capped ? 1 : Pick(4), data);
        if (r != 0 && r != NotFound) m_s.findings.Add("learning data answered " + std::to_string(r));
        if (r == 0 && data.size() != 2) m_s.findings.Add("learning data of the wrong size");
    }

    // A few ids (one statement) or more than ten (the temporary table).
    void Approve() {
        m_doing = "approve";
        const std::vector<std::uint64_t> ids =
            SomeIds(AnyHeuristic(), Pick(2) == 0 ? 1 + Pick(3) : 11 + Pick(5));
        if (ids.empty()) return;
        std::vector<std::uint64_t> copy = ids;
        Expect(m_s.provider->ApproveEventRecords(stress::whole(copy)), 0, "approve");
    }

    void Complete() {
        m_doing = "learning complete";
        Expect(m_s.updater->HeuristicLearningComplete(Learned), 0, "learning complete");
    }

    void MovePeriod() {
        m_doing = "learning period";
        const std::uint64_t now = m_s.clock.load();
        const std::uint64_t back = 500 + Pick(3000);
        Expect(m_s.updater->SetHeuristicLearningPeriodBegin(Moved, now > back ? now - back : 0), 0,
               "learning period");
    }

    // Through the stand-in subscription, as the host resets its rules; the excluder's verdicts
    // never change, so a record once excluded stays so.
    void ResetRules() {
        m_doing = "rules reset";
        std::vector<exclude::zandrel::ExclusionRule> rules(2);
        rules[0].valid = 1;
        rules[0].mask = exclude::zandrel::ExclusionRule::MaskHeuristicId;
        rules[0].heuristicId = Counted[0];
        rules[1].valid = 1;
        rules[1].mask =
            exclude::zandrel::ExclusionRule::MaskHeuristicId | exclude::zandrel::ExclusionRule::MaskUserSid;
        rules[1].heuristicId = StateBase + m_index;
        for (const oxq::result_t r : m_s.host->rules->Reset(rules)) Expect(r, 0, "rules reset");
        ++m_s.resets;
        // The excluder keeps every check it answered; a bounded run keeps none.
        m_s.host->excluder->Clear();
    }

    // Only this thread changes its state, so each answer is known in advance.
    void ChangeState() {
        m_doing = "state";
        const std::uint32_t id = StateBase + m_index;
        const vx::HeuristicStateData next{Pick(100), m_index};
        switch (Pick(5)) {
            case 0:
                Expect(m_s.stateManager->AddHeuristicState(id, next, Pick(2) == 0),
                       m_state ? AlreadyExists : 0, "add state");
                if (!m_state) m_state = next;
                break;
            case 1:
                Expect(m_s.stateManager->UpdateHeuristicState(id, m_state.value_or(next), next), 0,
                       "update state");
                m_state = next;
                break;
            case 2:
                Expect(m_s.stateManager->RemoveHeuristicState(id), m_state ? 0 : NotFound, "remove state");
                m_state.reset();
                break;
            case 3: {
                vx::HeuristicState state;
                const oxq::result_t r = m_s.stateProvider->GetHeuristicState(id, &state);
                Expect(r, m_state ? 0 : NotFound, "get state");
                if (r == 0 && m_state &&
                    (state.state.value != m_state->value || state.state.extra != m_state->extra)) {
                    m_s.findings.Add("state " + std::to_string(id) + " reads other than set");
                }
                break;
            }
            default: {
                oxq::types::vector_t<vx::HeuristicState> all;
                Expect(m_s.stateProvider->GetHeuristicStates(all), 0, "get states");
                bool mine = false;
                for (std::uint32_t i = 0; i < all.size(); ++i) {
                    mine = mine || all[i].id == id;
                    if (i > 0 && all[i - 1].id >= all[i].id) m_s.findings.Add("states out of order");
                }
                if (mine != m_state.has_value())
                    m_s.findings.Add("state list disagrees on " + std::to_string(id));
            }
        }
    }

    void DeliverSettings() {
        m_doing = "settings";
        for (const oxq::result_t r :
             m_s.host->settings->Deliver({{Counted[0], 0, Pick(4)}, {StateBase + m_index, 1, 2}})) {
            Expect(r, 0, "settings delivery");
        }
    }

    Shared& m_s;
    unsigned m_index;
    std::mt19937 m_rng;
    std::atomic<const char*>& m_doing;
    std::vector<std::u16string> m_recent;
    unsigned m_next = 0;
    std::optional<vx::HeuristicStateData> m_state;
};

// What the file holds of each record: heuristic and type.
struct FileRecord {
    std::uint32_t heurId = 0;
    int type = 0;
};

std::map<std::uint64_t, FileRecord> fileRecords(const std::filesystem::path& file) {
    std::map<std::uint64_t, FileRecord> found;
    const stress::Rows rows = stress::Query(file, "select id, heurId, type from detect;");
    EXPECT_TRUE(rows.ok) << rows.error;
    for (const auto& row : rows.rows) {
        found[std::stoull(row[0])] = {static_cast<std::uint32_t>(std::stoul(row[1])), std::stoi(row[2])};
    }
    return found;
}

TEST_F(ConcurrencyStress, SixteenThreadsLeaveALogThatAddsUp) {
    const unsigned ops = fromEnvironment("ZD_STRESS_OPS", ZD_STRESS_OPS_DEFAULT);
    const auto bound = std::chrono::seconds(fromEnvironment("ZD_STRESS_TIMEOUT", 300));

    // A first session makes the file, so that the run's own start opens it once and the test
    // knows which connection is the component's.
    {
        stress::Host first(m_root);
        stress::MainObject object(m_library, first);
        ASSERT_EQ(0u, object.Start());
    }

    stress::Host host(m_root);
    host.excluder->SetRule([](const exclude::zandrel::ExcludeCheckInfo& ei) {
        const unsigned user = ei.userId.size() > 0 ? ei.userId[0] : 0;
        return (ei.heurId == Counted[0] && user % 5 == 0) || (ei.heurId == Capped[0] && user % 7 == 0);
    });
    stress::MainObject object(m_library, host);
    g_opened.clear();
    ASSERT_EQ(SQLITE_OK, sqlite3_auto_extension(reinterpret_cast<void (*)()>(captureConnection)));
    const oxq::result_t started = object.Start();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(captureConnection));
    ASSERT_EQ(0u, started);
    ASSERT_FALSE(host.Rebuilt());

    Shared s;
    s.provider = object.As<IEventLogProvider>();
    s.updater = object.As<zd::IEventLogUpdater>();
    s.requester = object.As<zd::IEventLogRequester>();
    s.stateManager = object.As<zd::IHeuristicStateManager>();
    s.stateProvider = object.As<vx::IHeuristicStateProvider>();
    s.host = &host;
    for (const std::uint32_t h : {Capped[0], Capped[1], Capped[2], Counted[0], Counted[1], Learned})
        s.started[h] = 0;
    host.listener->SetHook([&s](const host::EventLogListener::Call& call) { hearRecord(s, call); });
    host.states->SetHook([&s](const host::StateListener::Change& change) { hearState(s, change); });

    std::vector<std::atomic<const char*>> doing(Threads);
    for (auto& d : doing) d = "starting";
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned t = 0; t < Threads; ++t) workers.push_back(std::make_unique<Worker>(s, t, doing[t]));
    const auto began = std::chrono::steady_clock::now();
    {
        const Watchdog watchdog(bound, doing);
        std::vector<std::thread> threads;
        for (auto& w : workers) threads.emplace_back([&w, ops] { w->Run(ops); });
        for (std::thread& t : threads) t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    host.listener->SetHook({});
    host.states->SetHook({});
    EXPECT_EQ(0u, s.findings.Count()) << s.findings.Text();

    std::map<std::uint32_t, std::uint64_t> saves;
    std::map<std::uint32_t, std::uint64_t> newKeys;
    for (const auto& w : workers) {
        for (const auto& [h, n] : w->saves) saves[h] += n;
        for (const auto& [h, n] : w->newKeys) newKeys[h] += n;
    }

    // The component's own connection, quiet now: no thread left a row of its cookie behind.
    if (g_opened.size() == 1) {
        const stress::Rows left =
            stress::Query(g_opened[0], "select cookie, count(*) from temp.tmpId group by cookie;");
        EXPECT_TRUE(left.ok) << left.error;
        EXPECT_TRUE(left.rows.empty()) << "rows of " << left.rows.size() << " cookies left in temp.tmpId";
    } else {
        std::printf(
            "[ stress ] temp.tmpId not checked: the start opened %zu connections, so the component's "
            "own is not known\n",
            g_opened.size());
        RecordProperty("tmpId_checked", "no");
    }
    std::map<std::uint32_t, std::uint64_t> detectCounts;
    for (const std::uint32_t h : Counted) {
        ASSERT_EQ(0u, s.provider->GetDetectCount(h, &detectCounts[h]));
    }
    std::uint64_t active = 0;
    ASSERT_EQ(0u, s.provider->GetEventRecordsCount(0, &active));

    std::set<std::uint64_t> added;
    std::set<std::uint64_t> removed;
    std::map<std::uint32_t, std::uint64_t> removedOf;
    for (const auto& call : host.listener->Calls()) {
        if (call.kind == Kind::Added) {
            EXPECT_TRUE(added.insert(call.record->id).second) << call.record->id << " added twice";
        }
        if (call.kind == Kind::Removed) {
            // A record leaves the active log once: none of these heuristics' records returns to it.
            EXPECT_TRUE(removed.insert(call.id).second) << call.id << " reported removed twice";
            ++removedOf[call.heurId];
        }
    }
    EXPECT_EQ(0u, object.Release());

    // The file, with the component gone.
    EXPECT_EQ("ok", stress::IntegrityCheck(m_file));
    const std::map<std::uint64_t, FileRecord> records = fileRecords(m_file);
    std::uint64_t activeInFile = 0;
    for (const auto& [id, r] : records) {
        EXPECT_TRUE(added.count(id)) << "record " << id << " in the file was never reported added";
        if (r.type != 0) {
            EXPECT_TRUE(removed.count(id)) << "record " << id << " left the active log unreported";
        }
        activeInFile += r.type == 0 ? 1 : 0;
    }
    for (const std::uint64_t id : added) {
        if (removed.count(id)) continue;
        const auto found = records.find(id);
        EXPECT_TRUE(found != records.end() && found->second.type != 2)
            << "record " << id << " reported added and never removed is neither in the log nor approved";
    }
    for (const std::uint64_t id : s.notFoundWhenHeard) {
        EXPECT_TRUE(removed.count(id)) << "record " << id << " was heard of before it could be read";
    }
    EXPECT_EQ(activeInFile, active);
    for (const std::uint32_t h : Counted) {
        const std::string heur = std::to_string(h);
        EXPECT_EQ(
            static_cast<long long>(saves[h]),
            stress::Number(m_file, "select coalesce(sum(count), 0) from detect where heurId = " + heur + ";"))
            << "heuristic " << h;
        EXPECT_EQ(static_cast<long long>(detectCounts[h]),
                  stress::Number(
                      m_file,
                      "select coalesce(sum(count), 0) from detect where type = 0 and heurId = " + heur + ";"))
            << "heuristic " << h;
    }
    for (const std::uint32_t h : Capped) {
        if (h != Moved) {
            ASSERT_GT(newKeys[h], 1100u) << "too few saves of heuristic " << h << " to pass its cap";
        }
        EXPECT_LE(stress::Number(m_file,
                                 "select count(*) from detectExt e, detect d where d.id = e.detectId and "
                                 "d.type in (0, 2) and d.heurId = " +
                                     std::to_string(h) + ";"),
                  1000)
            << "heuristic " << h;
        EXPECT_GT(removedOf[h], 0u) << "heuristic " << h;
    }
    EXPECT_EQ(
        0, stress::Number(m_file,
                          "select count(*) from detect where id not in (select detectId from detectExt);"));

    std::uint64_t total = 0;
    for (const auto& [h, n] : saves) total += n;
    std::printf(
        "[ stress ] %u threads x %u calls in %.1f s: %llu saves, %llu rules resets, %zu records added, "
        "%zu removed, %zu in the file\n",
        Threads, ops, seconds, static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(s.resets.load()), added.size(), removed.size(), records.size());
    RecordProperty("calls_per_thread", static_cast<int>(ops));
    RecordProperty("saves", static_cast<int>(total));
    RecordProperty("seconds", std::to_string(seconds));
}

// Two main objects on one log, as in an update's hand-over: the old one works on while the new
// one starts beside it with the old one handed over, and goes while the new one works. Each is a
// connection of its own to the file, and SQLite lets one of them write at a time: a change of one
// waits for the other's, for up to the busy timeout, so no call may be refused for it.

// Heuristics of the shared log. Pooled repeats a small pool, is never trimmed and never deleted,
// so that its detection counts in the file add up to its saves; Fresh saves a new record each
// time and passes its cap; Completed is deleted whole now and then; the second process saves
// SharedByChild (child/crash_child.cpp) in the same way as Pooled.
constexpr std::uint32_t Pooled = 71;
constexpr std::uint32_t Fresh = 72;
constexpr std::uint32_t Completed = 73;
constexpr std::uint32_t SharedByChild = 74;

// The trace lines that tell why a call failed: the error levels, and the throws and failed
// openings traced at 700.
std::string errorLines(const stress::Host& host) {
    std::vector<std::string> found;
    for (const host::Tracer::Line& line : host.tracer->Lines()) {
        if (line.level <= 500 || line.text.find("~throw~") != std::string::npos ||
            line.text.find("errorCode") != std::string::npos) {
            found.push_back(line.text);
        }
    }
    std::string text;
    for (std::size_t i = found.size() > 6 ? found.size() - 6 : 0; i < found.size(); ++i)
        text += "\n    " + found[i];
    return text;
}

// Where another connection's hold on the file stands: before it, while it holds, after it let go.
enum Phase : int { BeforeHold = 0, Holding = 1, LetGo = 2 };

// One host thread on one of the objects: a random mix of saves, reads, approvals, deletions and
// re-checks until told to stop. Every answer must be 0; any other is kept with its call, its code
// and the trace lines of the moment.
class SharingWorker {
public:
    SharingWorker(stress::MainObject& object, stress::Host& host, Findings& refusals, std::string name,
                  unsigned seed, const std::atomic<int>* phase = nullptr)
        : m_provider(object.As<IEventLogProvider>()),
          m_updater(object.As<zd::IEventLogUpdater>()),
          m_requester(object.As<zd::IEventLogRequester>()),
          m_host(host),
          m_refusals(refusals),
          m_name(std::move(name)),
          m_rng(seed),
          m_phase(phase) {}

    void Run(const std::atomic<bool>& stop) {
        while (!stop) Step(Pick(1000));
    }

    std::atomic<std::uint64_t> saves{0};  // answered 0, of any heuristic
    std::uint64_t pooledSaves = 0;        // of Pooled, answered 0
    // Saves begun and answered while another connection held the file, which no save can be.
    std::uint64_t committedWhileHeld = 0;

private:
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_rng); }
    int Phase() const { return m_phase != nullptr ? m_phase->load() : BeforeHold; }

    void Expect(oxq::result_t r, const char* call) {
        if (r == 0) return;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", r);
        m_refusals.Add(m_name + ": " + call + " answered " + code + errorLines(m_host));
    }

    void Step(unsigned roll) {
        if (roll < 350) return Save(Pooled, Pick(4), u"Z:\\data\\pool.txt");
        if (roll < 600) return Save(Fresh, 1, FreshKey());
        if (roll < 650) return Save(Completed, Pick(3), u"Z:\\data\\learn.txt");
        if (roll < 655)
            return Expect(m_updater->HeuristicLearningComplete(Completed), "HeuristicLearningComplete");
        if (roll < 755) return Page();
        if (roll < 825) return ById();
        if (roll < 875) return Counts();
        if (roll < 925) return Approve();
        if (roll < 930) return Recheck();
        return Learning();
    }

    std::u16string FreshKey() {
        std::u16string key = u"Z:\\data\\";
        for (const char c : m_name + "\\" + std::to_string(m_next++)) key += static_cast<char16_t>(c);
        return key;
    }

    void Save(std::uint32_t heur, std::uint32_t subId, const std::u16string& key) {
        const int before = Phase();
        const oxq::result_t r = m_updater->SaveDetectInfo(
            stress::detection(heur, subId, static_cast<unsigned char>(Pick(40)), key, ++m_clock,
                              static_cast<unsigned char>(Pick(256))));
        const bool held = before == Holding && Phase() == Holding;
        Expect(r, "SaveDetectInfo");
        if (r != 0) return;
        ++saves;
        pooledSaves += heur == Pooled ? 1 : 0;
        committedWhileHeld += held ? 1 : 0;
    }

    std::uint32_t AnyHeuristic() {
        static constexpr std::uint32_t all[] = {0, Pooled, Fresh, Completed, SharedByChild};
        return all[Pick(5)];
    }

    std::vector<std::uint64_t> SomeIds(std::uint32_t heur, unsigned limit) {
        std::vector<std::uint64_t> slots(limit);
        oxq::range_t<std::uint64_t> ids = stress::whole(slots);
        Expect(m_provider->GetEventRecordIds(heur, Pick(50), limit, ids), "GetEventRecordIds");
        slots.resize(ids.size());
        return slots;
    }

    void Page() {
        std::vector<EventRecord> slots(1 + Pick(20));
        oxq::range_t<EventRecord> records = stress::whole(slots);
        Expect(m_provider->GetEventRecords(AnyHeuristic(), Pick(100), slots.size(), records),
               "GetEventRecords");
    }

    // Up to ten ids take the one-statement path, more the temporary table.
    void ById() {
        std::vector<std::uint64_t> ids = SomeIds(AnyHeuristic(), Pick(2) == 0 ? 1 + Pick(9) : 11 + Pick(15));
        ids.push_back(NoSuchRecord);
        std::vector<EventRecord> slots(ids.size());
        oxq::range_t<EventRecord> records = stress::whole(slots);
        Expect(m_provider->GetEventRecordsById(stress::whole(ids), records), "GetEventRecordsById");
    }

    void Counts() {
        std::uint64_t count = 0;
        Expect(m_provider->GetEventRecordsCount(AnyHeuristic(), &count), "GetEventRecordsCount");
        Expect(m_provider->GetDetectCount(Pooled, &count), "GetDetectCount");
    }

    void Approve() {
        std::vector<std::uint64_t> ids = SomeIds(Fresh, Pick(2) == 0 ? 1 + Pick(3) : 11 + Pick(3));
        if (!ids.empty()) Expect(m_provider->ApproveEventRecords(stress::whole(ids)), "ApproveEventRecords");
    }

    // The host's rules reset reaches every object subscribed: each re-checks its log.
    void Recheck() {
        std::vector<exclude::zandrel::ExclusionRule> rules(1);
        rules[0].valid = 1;
        rules[0].mask = exclude::zandrel::ExclusionRule::MaskHeuristicId;
        rules[0].heuristicId = Pooled;
        for (const oxq::result_t r : m_host.rules->Reset(rules)) Expect(r, "rules reset (re-check)");
        m_host.excluder->Clear();
    }

    void Learning() {
        oxq::types::vector_t<unsigned char> data;
        const oxq::result_t r = m_requester->GetLearningData(Pooled, Pick(4), data);
        if (r != NotFound) Expect(r, "GetLearningData");
    }

    IEventLogProvider* m_provider;
    zd::IEventLogUpdater* m_updater;
    zd::IEventLogRequester* m_requester;
    stress::Host& m_host;
    Findings& m_refusals;
    std::string m_name;
    std::mt19937 m_rng;
    const std::atomic<int>* m_phase;
    unsigned m_next = 0;
    // Time stamps of this thread's saves: only their order within a record matters.
    std::uint64_t m_clock = 0;
};

// Threads of SharingWorker on one object, started at once and stopped together.
class WorkerGroup {
public:
    WorkerGroup(stress::MainObject& object, stress::Host& host, Findings& refusals, const std::string& name,
                unsigned threads, const std::atomic<int>* phase = nullptr) {
        for (unsigned t = 0; t < threads; ++t) {
            m_workers.push_back(std::make_unique<SharingWorker>(
                object, host, refusals, name + std::to_string(t), 0x5a4e0000u + t, phase));
        }
        for (auto& w : m_workers) m_threads.emplace_back([&w, this] { w->Run(m_stop); });
    }
    ~WorkerGroup() { Stop(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    void Stop() {
        m_stop = true;
        for (std::thread& t : m_threads) {
            if (t.joinable()) t.join();
        }
    }
    // Waits until the group has saved `n` times; false when that takes beyond any reason.
    bool WaitForSaves(std::uint64_t n) const {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Saves() < n && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Saves() >= n;
    }
    std::uint64_t Saves() const {
        std::uint64_t n = 0;
        for (const auto& w : m_workers) n += w->saves.load();
        return n;
    }
    // Read once stopped.
    std::uint64_t Sum(std::uint64_t SharingWorker::*field) const {
        std::uint64_t n = 0;
        for (const auto& w : m_workers) n += (*w).*field;
        return n;
    }

private:
    std::vector<std::unique_ptr<SharingWorker>> m_workers;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The log after every object went, against what the listener heard and the saves answered:
// every record reported added and never removed is in the file, under the heuristic it was
// reported with; the detection counts of the never-removed heuristics add up to their saves.
void ExpectTheLogHoldsWhatWasSaved(const std::filesystem::path& file, const stress::Host& host,
                                   std::uint64_t pooledSaves, std::uint64_t childSaves) {
    EXPECT_EQ("ok", stress::IntegrityCheck(file));
    EXPECT_EQ("ok", stress::Check(file, "foreign_key_check"));
    const std::map<std::uint64_t, FileRecord> records = fileRecords(file);
    std::map<std::uint64_t, std::uint32_t> added;
    std::set<std::uint64_t> removed;
    for (const auto& call : host.listener->Calls()) {
        if (call.kind == Kind::Added) added[call.record->id] = call.record->heurId;
        if (call.kind == Kind::Removed) removed.insert(call.id);
    }
    EXPECT_FALSE(added.empty());
    std::size_t missing = 0;
    for (const auto& [id, heur] : added) {
        if (removed.count(id)) continue;
        const auto found = records.find(id);
        if (found == records.end() || found->second.heurId != heur) {
            if (++missing <= 5)
                ADD_FAILURE() << "record " << id << " of heuristic " << heur
                              << " reported added and never removed is not in the log as such";
        }
    }
    EXPECT_EQ(0u, missing);
    const auto detections = [&file](std::uint32_t heur) {
        return stress::Number(
            file, "select coalesce(sum(count), 0) from detect where heurId = " + std::to_string(heur) + ";");
    };
    EXPECT_EQ(static_cast<long long>(pooledSaves), detections(Pooled));
    EXPECT_EQ(static_cast<long long>(childSaves), detections(SharedByChild));
}

TEST_F(ConcurrencyStress, TwoMainObjectsAndAProcessShareOneLogThroughTheHandOver) {
    const unsigned ms = fromEnvironment("ZD_HANDOVER_MS", 3000);
    stress::Host host(m_root);
    // Lines above 700 would only take memory: a refusal's lines are at 700 and below.
    host.tracer->SetMaxLevel(700);
    // Some pooled records are excluded at each re-check, and stay in the file.
    host.excluder->SetRule([](const exclude::zandrel::ExcludeCheckInfo& ei) {
        return ei.heurId == Pooled && ei.userId.size() > 0 && ei.userId[0] % 5 == 0;
    });
    Findings refusals;
    stress::MainObject old(m_library, host);
    ASSERT_EQ(0u, old.Start()) << errorLines(host);

    std::uint64_t pooledSaves = 0;
    std::map<std::string, std::uint64_t> child;
    {
        WorkerGroup oldWorkers(old, host, refusals, "old object, thread ", 4);
        ASSERT_TRUE(oldWorkers.WaitForSaves(100)) << refusals.Text();
        // A second process on the log from here on, beside both objects.
        const pid_t sharer = stress::startChild({"share", m_root.string(), std::to_string(ms)});
        ASSERT_GT(sharer, 0);

        stress::MainObject next(m_library, host);
        const std::uint64_t before = oldWorkers.Saves();
        const oxq::result_t started = next.Start(old.Object());
        const std::uint64_t savedDuringTheStart = oldWorkers.Saves() - before;
        EXPECT_EQ(0u, started) << "the new object's start, handed the old one while it saves"
                               << errorLines(host);
        if (started == 0) {
            WorkerGroup newWorkers(next, host, refusals, "new object, thread ", 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
            // The old object goes as the update ends, while the new one works on.
            oldWorkers.Stop();
            EXPECT_EQ(0u, old.Release());
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
            newWorkers.Stop();
            pooledSaves += newWorkers.Sum(&SharingWorker::pooledSaves);
            std::printf(
                "[ stress ] hand-over: %llu saves of the old object (%llu while the new one started), "
                "%llu of the new one\n",
                static_cast<unsigned long long>(oldWorkers.Saves()),
                static_cast<unsigned long long>(savedDuringTheStart),
                static_cast<unsigned long long>(newWorkers.Saves()));
        }
        oldWorkers.Stop();
        pooledSaves += oldWorkers.Sum(&SharingWorker::pooledSaves);
        EXPECT_EQ(0, stress::waitChild(sharer)) << "the second process";
        child = stress::readCounts(m_root / "shared");
        EXPECT_EQ(0u, next.Release());
    }
    EXPECT_EQ(0u, old.Release());
    EXPECT_EQ(0u, refusals.Count()) << refusals.Text();
    EXPECT_EQ(0u, child["refused"]) << "the second process: " << stress::readText(m_root / "shared");
    EXPECT_GT(child["saved"], 0u);
    std::printf("[ stress ] hand-over: the second process saved %llu times\n",
                static_cast<unsigned long long>(child["saved"]));
    ExpectTheLogHoldsWhatWasSaved(m_file, host, pooledSaves, child["saved"]);
}

// Another connection holds the file for writing a while, then commits and lets go: the calls
// that met its hold wait for it and succeed, and so does every later call.
TEST_F(ConcurrencyStress, CallsWaitForAnotherWriterOfTheFileAndSucceedOnceItLetsGo) {
    stress::Host host(m_root);
    host.tracer->SetMaxLevel(700);
    Findings refusals;
    stress::MainObject object(m_library, host);
    ASSERT_EQ(0u, object.Start()) << errorLines(host);
    std::atomic<int> phase{BeforeHold};
    std::uint64_t pooledSaves = 0;
    std::uint64_t committedWhileHeld = 0;
    oxq::result_t probed = 1;
    int probeAnsweredIn = BeforeHold;
    {
        WorkerGroup workers(object, host, refusals, "thread ", 4, &phase);
        ASSERT_TRUE(workers.WaitForSaves(100)) << refusals.Text();
        sqlite3* holder = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(m_file.c_str(), &holder));
        sqlite3_busy_timeout(holder, 60000);
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "begin immediate;", nullptr, nullptr, nullptr))
            << sqlite3_errmsg(holder);
        phase = Holding;
        // One save known to begin while the file is held: it can only answer once the hold ends.
        std::thread probe([&] {
            probed = object.As<zd::IEventLogUpdater>()->SaveDetectInfo(
                stress::detection(Pooled, 0, 1, u"Z:\\data\\pool.txt", 1, 0));
            probeAnsweredIn = phase.load();
        });
        // Well inside the busy timeout (5 s).
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // A commit of its own, which the objects' next saves must build on.
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_exec(holder, "insert or replace into ejectedData values (999, 0, x'00');", nullptr,
                               nullptr, nullptr))
            << sqlite3_errmsg(holder);
        phase = LetGo;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(holder, "commit;", nullptr, nullptr, nullptr))
            << sqlite3_errmsg(holder);
        sqlite3_close(holder);
        probe.join();
        const std::uint64_t atLetGo = workers.Saves();
        ASSERT_TRUE(workers.WaitForSaves(atLetGo + 500)) << refusals.Text();
        workers.Stop();
        pooledSaves = workers.Sum(&SharingWorker::pooledSaves) + (probed == 0 ? 1 : 0);
        committedWhileHeld = workers.Sum(&SharingWorker::committedWhileHeld);
    }
    EXPECT_EQ(0u, object.Release());
    EXPECT_EQ(0u, probed) << "the save that met the hold" << errorLines(host);
    EXPECT_EQ(LetGo, probeAnsweredIn) << "the save that met the hold answered before it ended";
    EXPECT_EQ(0u, committedWhileHeld) << "saves committed while another connection held the file";
    EXPECT_EQ(0u, refusals.Count()) << refusals.Text();
    ExpectTheLogHoldsWhatWasSaved(m_file, host, pooledSaves, 0);
    EXPECT_EQ(1, stress::Number(m_file, "select count(*) from ejectedData where heurId = 999;"));
}

}  // namespace
