// A host client's calls on a started main object: the event log, the heuristic states, and the
// trace record each call leaves under the object's own name.

#include <gtest/gtest.h>
#include <host/event_log_listener.h>
#include <host/state_listener.h>
#include <interfaces/event_log.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/internal_data.h>
#include <interfaces/product_settings.h>
#include <interfaces/service_manager.h>
#include <interfaces/update.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host_setup.h"
#include "library.h"
#include "main_object.h"

namespace {

using vx::heuristic_detect_log::EventRecord;
using vx::heuristic_detect_log::IEventLogProvider;
using zdabi::detection;
using zdabi::whole;
using Kind = host::EventLogListener::Kind;

// The tests compare the exact code, so a call that fails for another reason does not pass for the
// expected refusal.
constexpr oxq::result_t InvalidArgument = 0x80000046;
constexpr oxq::result_t NotFound = 0x8000004C;
constexpr oxq::result_t AlreadyExists = 0x80010105;

// gtest builds a new fixture for each test, so the library wrapper, the tracer and the listeners
// start afresh. The main object is a local of the test body and is gone before these members are
// destroyed, host first, then library.
struct Session : ::testing::Test {
    zdabi::Library library;
    zdabi::Host host;

    // A fatal failure here makes gtest skip the test body, so no test runs on a library that did
    // not load.
    void SetUp() override { ASSERT_TRUE(library.Loaded()); }

    // "function<TAB>message" of every line of the main object's own operations at `level`.
    std::vector<std::string> ObjectLines(std::uint32_t level) const {
        std::vector<std::string> found;
        for (const std::string& line : host.tracer->LinesAt(level)) {
            // rfind with position 0 matches only at the start of the line. Cutting three
            // characters drops "zd" and its tab: "zd\tzd::Zandrel::GetDetectCount\t..." becomes
            // "zd::Zandrel::GetDetectCount\t...". Lines of other classes, such as zd::Storage, do
            // not match and are left out.
            if (line.rfind("zd\tzd::Zandrel::", 0) == 0) found.push_back(line.substr(3));
        }
        return found;
    }

    // The record ids the listener was given for added records, in order.
    std::vector<std::uint64_t> AddedIds() const {
        // The library chooses the record ids, so the tests learn them from the listener. A
        // detection that folds into an existing record adds no entry: four saves with one fold
        // give three ids.
        std::vector<std::uint64_t> ids;
        for (const auto& call : host.listener->Calls()) {
            if (call.kind == Kind::Added) ids.push_back(call.record->id);
        }
        return ids;
    }
};

// Reads up to the range's current end, so after a call it lists only what that call filled in, not
// all the slots offered.
std::vector<std::uint64_t> idsOf(const oxq::range_t<EventRecord>& records) {
    std::vector<std::uint64_t> ids;
    for (const EventRecord& r : records) ids.push_back(r.id);
    return ids;
}

// Copies by length, so an empty string compares equal to u"" and the result does not depend on a
// terminator.
std::u16string text(const oxq::string16_t& s) {
    return std::u16string(s.data(), s.size());
}

// The calls below and the trace list at the end go together: adding, dropping or moving a traced
// call means changing that list in the same way.
TEST_F(Session, EventLogRoadForwardsEachCallAndTracesIt) {
    zdabi::MainObject object(library, host);
    ASSERT_EQ(0u, object.Start());
    // Drops what construction and Start traced, so the final comparison sees only the calls made
    // from here on.
    host.tracer->Clear();
    auto* const updater = object.As<zd::IEventLogUpdater>();
    auto* const provider = object.As<IEventLogProvider>();
    auto* const requester = object.As<zd::IEventLogRequester>();

    // Four detections make three records. The third has the same user and heuristic as the first,
    // so that record ends with count 2 and time stamp 300; the others keep 200 and 150.
    ASSERT_EQ(0u, updater->SaveDetectInfo(detection(7, 1, u"Trojan", 100, 1, 0xA1)));
    ASSERT_EQ(0u, updater->SaveDetectInfo(detection(7, 2, u"", 200, 2, 0xA2)));
    ASSERT_EQ(0u, updater->SaveDetectInfo(detection(7, 1, u"Trojan", 300, 1, 0xA3)));  // folds into the first
    ASSERT_EQ(0u, updater->SaveDetectInfo(detection(8, 1, u"Worm", 150, 1, 0xB1)));
    const std::vector<std::uint64_t> added = AddedIds();
    // Fatal, because the next line indexes three entries.
    ASSERT_EQ(3u, added.size());
    const std::uint64_t first = added[0], second = added[1], worm = added[2];

    std::uint64_t count = 0;
    // Heuristic 0 stands for all heuristics: two records of 7 and one of 8 make 3.
    EXPECT_EQ(0u, provider->GetEventRecordsCount(0, &count));
    EXPECT_EQ(3u, count);
    // This counts detections, not records. Heuristic 7 has two records, but one of them holds two
    // detections, which again makes 3.
    EXPECT_EQ(0u, provider->GetDetectCount(7, &count));
    EXPECT_EQ(3u, count);

    // Pages come oldest first by the time stamp of the newest detection.
    std::vector<std::uint64_t> idSlots(10, 99);
    // The range goes in as the free slots and comes back with its end moved behind the last id
    // written. The 99s show which slots were left alone.
    oxq::range_t<std::uint64_t> ids = whole(idSlots);
    EXPECT_EQ(0u, provider->GetEventRecordIds(0, 0, 10, ids));
    // The newest stamps are 150 for worm, 200 for second and 300 for first. The fold moved first
    // from the oldest place to the last.
    EXPECT_EQ((std::vector<std::uint64_t>{worm, second, first}),
              std::vector<std::uint64_t>(ids.begin(), ids.end()));
    idSlots.assign(10, 99);
    // The earlier call shortened the range to three ids, so it is built again over all ten slots
    // before the next read.
    ids = whole(idSlots);
    // Offset 1 skips worm and count 1 stops before first, which leaves second alone.
    EXPECT_EQ(0u, provider->GetEventRecordIds(0, 1, 1, ids));
    EXPECT_EQ((std::vector<std::uint64_t>{second}), std::vector<std::uint64_t>(ids.begin(), ids.end()));
    EXPECT_EQ(99u, idSlots[1]);  // behind the new end: the caller's, untouched

    std::vector<EventRecord> recordSlots(5);
    oxq::range_t<EventRecord> records = whole(recordSlots);
    EXPECT_EQ(0u, provider->GetEventRecords(7, 0, 5, records));
    // Five slots were offered, but heuristic 7 has two records; worm belongs to 8 and is filtered
    // out. The check is fatal because both entries are read below.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(second, records.first[0].id);
    EXPECT_EQ(u"", text(records.first[0].verdictName));
    EXPECT_EQ(first, records.first[1].id);
    // The fold shows here: two detections counted in one record, which carries the later stamp,
    // 300, and not 100.
    EXPECT_EQ(2u, records.first[1].count);
    EXPECT_EQ(300u, records.first[1].timestamp);
    EXPECT_EQ(u"Trojan", text(records.first[1].verdictName));

    std::vector<std::uint64_t> wanted{worm, first};
    records = whole(recordSlots);
    EXPECT_EQ(0u, provider->GetEventRecordsById(whole(wanted), records));
    std::vector<std::uint64_t> got = idsOf(records);
    // Both sides are sorted before comparing, so the test fixes which records come back by id but
    // not their order.
    std::sort(got.begin(), got.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(wanted, got);

    oxq::types::vector_t<unsigned char> data;
    EXPECT_EQ(0u, requester->GetLearningData(7, 1, data));
    // Learning data is kept per heuristic and sub-id, and the later save won: 0xA3 from the third
    // detection, not 0xA1 from the first.
    EXPECT_EQ((std::vector<unsigned char>{0xA3}), std::vector<unsigned char>(data.begin(), data.end()));
    // No detection was saved with sub-id 3, so there is no data to find.
    EXPECT_EQ(NotFound, requester->GetLearningData(7, 3, data));

    // Approving a record takes it out of the log: heuristic 7 drops from two records to one.
    std::vector<std::uint64_t> approve{second};
    EXPECT_EQ(0u, provider->ApproveEventRecords(whole(approve)));
    EXPECT_EQ(0u, provider->GetEventRecordsCount(7, &count));
    EXPECT_EQ(1u, count);

    // Every detail row of heuristic 7 is older than 0x1D5: its last record goes, its data stays.
    EXPECT_EQ(0u, updater->SetHeuristicLearningPeriodBegin(7, 0x1D5));
    EXPECT_EQ(0u, provider->GetEventRecordsCount(7, &count));
    EXPECT_EQ(0u, count);
    // Emptied first, so the 0xA3 left from the earlier read cannot satisfy the check below.
    data.clear();
    EXPECT_EQ(0u, requester->GetLearningData(7, 1, data));
    EXPECT_EQ((std::vector<unsigned char>{0xA3}), std::vector<unsigned char>(data.begin(), data.end()));

    // Completing heuristic 8 removes worm, the last record left, so the count over all heuristics
    // falls to 0.
    EXPECT_EQ(0u, updater->HeuristicLearningComplete(8));
    EXPECT_EQ(0u, provider->GetEventRecordsCount(0, &count));
    EXPECT_EQ(0u, count);

    std::vector<std::pair<std::uint64_t, std::uint32_t>> removed;
    for (const auto& call : host.listener->Calls()) {
        if (call.kind == Kind::Removed) removed.emplace_back(call.id, call.heurId);
    }
    // One removal per record, in the order of the calls that caused them: approval, period begin,
    // completion. The folded record is reported once although it held two detections.
    EXPECT_EQ((std::vector<std::pair<std::uint64_t, std::uint32_t>>{{second, 7}, {first, 7}, {worm, 8}}),
              removed);

    // ObjectLines leaves a tab between function and message, and each message begins with the
    // object's address, so both go into the shared prefix.
    const std::string self = "\t" + object.Self();
    // The list follows call order and includes the read of sub-id 3 that answered NotFound: a
    // record is left whether or not the call succeeds. The period's time stamp is written as
    // sixteen hex digits.
    EXPECT_EQ((std::vector<std::string>{
                  "zd::Zandrel::SaveDetectInfo" + self + ", heurId: 7, heurSubId: 1, verdict: 'Trojan'",
                  "zd::Zandrel::SaveDetectInfo" + self + ", heurId: 7, heurSubId: 2, verdict: ''",
                  "zd::Zandrel::SaveDetectInfo" + self + ", heurId: 7, heurSubId: 1, verdict: 'Trojan'",
                  "zd::Zandrel::SaveDetectInfo" + self + ", heurId: 8, heurSubId: 1, verdict: 'Worm'",
                  "zd::Zandrel::GetEventRecordsCount" + self + ", heurId: 0",
                  "zd::Zandrel::GetDetectCount" + self + ", heurId: 7",
                  "zd::Zandrel::GetEventRecordIds" + self + ", heurId: 0, offset: 0, count: 10",
                  "zd::Zandrel::GetEventRecordIds" + self + ", heurId: 0, offset: 1, count: 1",
                  "zd::Zandrel::GetEventRecords" + self + ", heurId: 7, offset: 0, count: 5",
                  "zd::Zandrel::GetEventRecordsById" + self + ", size: 2",
                  "zd::Zandrel::GetLearningData" + self + ", heurId: 7, heurSubId: 1",
                  "zd::Zandrel::GetLearningData" + self + ", heurId: 7, heurSubId: 3",
                  "zd::Zandrel::ApproveEventRecords" + self + ", size: 1",
                  "zd::Zandrel::GetEventRecordsCount" + self + ", heurId: 7",
                  "zd::Zandrel::SetHeuristicLearningPeriodBegin" + self +
                      ", heurId: 7, timestamp: 00000000000001d5",
                  "zd::Zandrel::GetEventRecordsCount" + self + ", heurId: 7",
                  "zd::Zandrel::GetLearningData" + self + ", heurId: 7, heurSubId: 1",
                  "zd::Zandrel::HeuristicLearningComplete" + self + ", heurId: 8",
                  "zd::Zandrel::GetEventRecordsCount" + self + ", heurId: 0",
              }),
              ObjectLines(800));
    // Event log calls trace at 800 even when they change records; none of them may appear at 700.
    EXPECT_TRUE(ObjectLines(700).empty());
}

// The smaller of the id count and the slot count is the limit. Up to ten, the read takes the
// bucket path; above ten, it goes through the temporary table. The cases sit on both sides of that
// border.
TEST_F(Session, ByIdReadChoosesItsPathByTheSmallerRange) {
    zdabi::MainObject object(library, host);
    ASSERT_EQ(0u, object.Start());
    auto* const updater = object.As<zd::IEventLogUpdater>();
    // Each detection has its own user, so none folds and eleven saves give eleven records, one
    // more than the bucket path takes.
    for (unsigned char user = 0; user < 11; ++user) {
        ASSERT_EQ(0u, updater->SaveDetectInfo(detection(5, 1, u"v", 10 + user, user, user)));
    }
    const std::vector<std::uint64_t> real = AddedIds();
    ASSERT_EQ(11u, real.size());
    // Lies above every id handed out so far, so it names no record.
    const std::uint64_t none = *std::max_element(real.begin(), real.end()) + 1000;

    // Ten ids that name no record, then a real one: only the temporary table sees the real one.
    std::vector<std::uint64_t> tailOnly(10, none);
    tailOnly.push_back(real[0]);

    // `filled` is the size of the range after the call. A refused call leaves the range as it was,
    // so the case without ids still shows its five slots.
    struct Case {
        const char* name;
        std::vector<std::uint64_t> ids;
        std::size_t slots;
        oxq::result_t result;
        std::size_t filled;
        const char* refusedBy;  // the storage operation whose check refused it, if any
    };
    // With tailOnly, eleven ids and ten slots give the limit 10: only the ten unknown ids are
    // looked up and nothing is found. One slot more raises the limit to 11, and the real id in
    // last place is found.
    const std::vector<Case> cases{
        {"ten ids, ten slots", std::vector<std::uint64_t>(real.begin(), real.begin() + 10), 10, 0, 10,
         nullptr},
        {"eleven ids, eleven slots", real, 11, 0, 11, nullptr},
        {"eleven ids, ten slots: the first ten", tailOnly, 10, 0, 0, nullptr},
        {"eleven ids, eleven slots: all of them", tailOnly, 11, 0, 1, nullptr},
        {"three ids, twenty slots", std::vector<std::uint64_t>(real.begin(), real.begin() + 3), 20, 0, 3,
         nullptr},
        {"no ids", {}, 5, InvalidArgument, 5, "zd::Storage::GetEventRecordsByIdBucketLE"},
        {"no slots", real, 0, InvalidArgument, 0, "zd::Storage::GetEventRecordsByIdBucketLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages collects everything since the last clear, so without this a case would also see
        // the records of the cases before it.
        host.tracer->Clear();
        // The case is const and whole() takes a vector it can point into for writing, so each run
        // works on its own copy.
        std::vector<std::uint64_t> ids = c.ids;
        std::vector<EventRecord> slots(c.slots);
        oxq::range_t<EventRecord> records = whole(slots);
        EXPECT_EQ(c.result, object.As<IEventLogProvider>()->GetEventRecordsById(whole(ids), records));
        EXPECT_EQ(c.filled, records.size());
        // The traced size is the number of ids, not of slots, and it is written for refused calls
        // too.
        EXPECT_EQ((std::vector<std::string>{object.Self() + ", size: " + std::to_string(c.ids.size())}),
                  host.Messages(800, "zd::Zandrel::GetEventRecordsById"));
        if (c.refusedBy != nullptr) {
            EXPECT_EQ((std::vector<std::string>{"expr: 'limit == 0 || limit > RecordsBucketSize'"}),
                      host.Messages(700, c.refusedBy));
        }
    }
}

TEST_F(Session, StateCallsForwardWithTheirRecords) {
    zdabi::MainObject object(library, host);
    ASSERT_EQ(0u, object.Start());
    host.tracer->Clear();
    auto* const states = object.As<zd::IHeuristicStateManager>();
    auto* const provider = object.As<vx::IHeuristicStateProvider>();

    EXPECT_EQ(0u, states->AddHeuristicState(12, {3, 0}, true));
    // The second add is refused although its state differs: the id alone decides. The update below
    // still names {3, 0}, the state from the first add, as the old one.
    EXPECT_EQ(AlreadyExists, states->AddHeuristicState(12, {4, 4}, false));
    EXPECT_EQ(0u, states->UpdateHeuristicState(12, {3, 0}, {5, 1}));
    vx::HeuristicState state;
    EXPECT_EQ(0u, provider->GetHeuristicState(12, &state));
    EXPECT_EQ(12u, state.id);
    EXPECT_EQ(5u, state.state.value);
    EXPECT_EQ(1u, state.state.extra);
    EXPECT_EQ(NotFound, provider->GetHeuristicState(99, &state));
    // Added without notification, so the listener hears nothing of id 4 until it is removed.
    EXPECT_EQ(0u, states->AddHeuristicState(4, {1, 1}, false));
    oxq::types::vector_t<vx::HeuristicState> all;
    EXPECT_EQ(0u, provider->GetHeuristicStates(all));
    ASSERT_EQ(2u, all.size());
    // States come back ordered by id: 4 stands before 12 although it was added later.
    EXPECT_EQ(4u, all[0].id);
    EXPECT_EQ(12u, all[1].id);
    EXPECT_EQ(0u, states->RemoveHeuristicState(4));
    EXPECT_EQ(NotFound, states->RemoveHeuristicState(4));
    EXPECT_EQ(0u, states->RemoveHeuristicStates());
    // The vector still holds the two states of the earlier read, so size 0 shows that the call
    // replaces its contents and does not append.
    EXPECT_EQ(0u, provider->GetHeuristicStates(all));
    EXPECT_EQ(0u, all.size());

    // The listener hears the notified addition, the update, and the two removals.
    std::vector<std::uint32_t> heard;
    for (const auto& change : host.states->Changes()) heard.push_back(change.id);
    // In order: 12 added, 12 updated, 4 removed, 12 removed by the call that clears all. The
    // refused add and the second removal of 4 are not heard.
    EXPECT_EQ((std::vector<std::uint32_t>{12, 12, 4, 12}), heard);

    const std::string self = "\t" + object.Self();
    // Calls that change states trace at 700, refused ones included, and a state is written as
    // [value:extra].
    EXPECT_EQ((std::vector<std::string>{
                  "zd::Zandrel::AddHeuristicState" + self + ", id: 12, stateData: [3:0], doNotify: 1",
                  "zd::Zandrel::AddHeuristicState" + self + ", id: 12, stateData: [4:4], doNotify: 0",
                  "zd::Zandrel::UpdateHeuristicState" + self + ", id: 12, oldState: [3:0], newState: [5:1]",
                  "zd::Zandrel::AddHeuristicState" + self + ", id: 4, stateData: [1:1], doNotify: 0",
                  "zd::Zandrel::RemoveHeuristicState" + self + ", id: 4",
                  "zd::Zandrel::RemoveHeuristicState" + self + ", id: 4",
                  "zd::Zandrel::RemoveHeuristicStates" + self,
              }),
              ObjectLines(700));
    // The reads of the same session trace at 800, so the two levels together account for every
    // state call made above.
    EXPECT_EQ((std::vector<std::string>{
                  "zd::Zandrel::GetHeuristicState" + self + ", id: 12",
                  "zd::Zandrel::GetHeuristicState" + self + ", id: 99",
                  "zd::Zandrel::GetHeuristicStates" + self,
                  "zd::Zandrel::GetHeuristicStates" + self,
              }),
              ObjectLines(800));
}

// Every event-log, state and update call of one host session, with what each answered and wrote.
std::vector<std::string> runSession(zdabi::MainObject& object) {
    // The notes hold call names, result codes and counts, but no record ids or addresses, so two
    // runs on different objects can be compared as they are.
    std::vector<std::string> seen;
    const auto note = [&seen](const std::string& what, oxq::result_t result) {
        seen.push_back(what + " -> " + std::to_string(result));
    };
    auto* const updater = object.As<zd::IEventLogUpdater>();
    auto* const provider = object.As<IEventLogProvider>();
    auto* const states = object.As<zd::IHeuristicStateManager>();
    auto* const stateProvider = object.As<vx::IHeuristicStateProvider>();

    note("save", updater->SaveDetectInfo(detection(3, 1, u"x", 50, 1, 1)));
    note("save", updater->SaveDetectInfo(detection(3, 2, u"", 60, 2, 2)));
    std::uint64_t count = 0;
    note("count", provider->GetEventRecordsCount(3, &count));
    // Values read back are noted in the same form with result 0, so a wrong count shows up as well
    // as a wrong code.
    note("count is " + std::to_string(count), 0);
    note("detections", provider->GetDetectCount(3, &count));
    std::vector<std::uint64_t> idSlots(4);
    oxq::range_t<std::uint64_t> ids = whole(idSlots);
    // This range is used again below: once shortened to the ids found, it feeds both the read by
    // id and the approval.
    note("ids", provider->GetEventRecordIds(0, 0, 4, ids));
    note("ids read " + std::to_string(ids.size()), 0);
    std::vector<EventRecord> slots(4);
    oxq::range_t<EventRecord> records = whole(slots);
    note("records", provider->GetEventRecords(3, 0, 0, records));
    // The call before was given this range as output, so it is built again over all four slots.
    records = whole(slots);
    note("by id", provider->GetEventRecordsById(ids, records));
    note("by id read " + std::to_string(records.size()), 0);
    oxq::types::vector_t<unsigned char> data;
    note("learning", object.As<zd::IEventLogRequester>()->GetLearningData(3, 2, data));
    note("approve", provider->ApproveEventRecords(ids));
    note("period", updater->SetHeuristicLearningPeriodBegin(3, 55));
    note("complete", updater->HeuristicLearningComplete(3));
    note("add", states->AddHeuristicState(12, {3, 0}, true));
    // The repeats of add and remove put refused calls into the comparison beside successful ones.
    note("add again", states->AddHeuristicState(12, {3, 0}, true));
    note("update", states->UpdateHeuristicState(12, {3, 0}, {1, 2}));
    vx::HeuristicState state;
    note("state", stateProvider->GetHeuristicState(12, &state));
    oxq::types::vector_t<vx::HeuristicState> all;
    note("states", stateProvider->GetHeuristicStates(all));
    note("remove", states->RemoveHeuristicState(12));
    note("remove again", states->RemoveHeuristicState(12));
    note("remove all", states->RemoveHeuristicStates());
    oxq::types::vector_t<app_core::service_manager::UpdateCategory> categories;
    // The three update calls run on an empty category list. Their answers are not fixed here; they
    // only have to be the same in both runs.
    note("verify update", object.As<app_core::service_manager::IUpdateDelegate>()->VerifyUpdate(categories));
    note("handle update", object.As<app_core::service_manager::IUpdateDelegate>()->HandleUpdate(categories));
    note("rollback", object.As<app_core::service_manager::IUpdateDelegate>()->RollbackUpdate());
    return seen;
}

TEST_F(Session, RefusedTraceLevelsChangeNoAnswer) {
    std::vector<std::string> expected;
    {
        // The block destroys this object before the second one is made; the check below depends on
        // there never being two at once.
        zdabi::MainObject traced(library, host);
        ASSERT_EQ(0u, traced.Start());
        expected = runSession(traced);
    }
    // Shows that the session does trace at both levels. Otherwise the empty levels of the quiet
    // host would prove nothing.
    EXPECT_FALSE(ObjectLines(700).empty());
    EXPECT_FALSE(ObjectLines(800).empty());

    // The only object alive, so the module-wide tracer refuses the levels too.
    zdabi::Host quiet;
    // Refused before the object exists, so construction and Start are covered as well as the
    // session.
    quiet.tracer->RefuseLevel(700);
    quiet.tracer->RefuseLevel(800);
    zdabi::MainObject object(library, quiet);
    ASSERT_EQ(0u, object.Start());
    EXPECT_EQ(expected, runSession(object));
    // LinesAt is used here, not ObjectLines, so a line from any class at these levels would fail
    // the test.
    for (const std::uint32_t level : {700u, 800u}) EXPECT_TRUE(quiet.tracer->LinesAt(level).empty()) << level;
}

}  // namespace
