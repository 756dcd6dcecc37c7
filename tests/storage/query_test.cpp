// Queries over the log: counts, pages, reads by id, detection sums and learning data.

#include <component/oxq/rtl/result.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "query_support.h"
#include "schema.h"

namespace {

using namespace query_test;
using save_test::Bytes;
using save_test::Narrow;

// Put into outputs before a call, so a test can tell a value the storage wrote from one it left
// alone; no record id or count in these tests comes near it.
constexpr std::uint64_t Sentinel = 0xDEADBEEF;

// 25 active records of heuristic 7 whose time stamps repeat (so that ids break ties) and run
// against their ids, beside heuristic 8 with one active record newer than all of them, one
// approved and one excluded record.
class QueryTest : public LogTest {
public:
    void SetUp() override {
        // Opens the storage that the saves below go through, so it has to come first.
        LogTest::SetUp();
        for (std::uint64_t i = 0; i < 25; ++i) {
            // 7 and 20 share no factor, so i = 0 to 19 gives each time stamp from 100 to 119 once,
            // and i = 20 to 24 repeats 100, 107, 114, 101 and 108. Record i = 3 gets 101 after i =
            // 2 got 114, so sorting by id alone would give a different order.
            Add(7, 100 + (i * 7) % 20);
        }
        m_active8 = Add(8, 500);
        // Stamps 10 and 20 are older than everything else here, so a query that forgot to filter
        // by state would put these two records at the front of its first page.
        m_approved8 = Add(8, 10);
        m_excluded8 = Add(8, 20);
        SetType(m_approved8, 1);
        SetType(m_excluded8, 2);
        // Drops what the saves traced and reported, so a test that compares the whole list of
        // lines sees its own calls and nothing earlier.
        m_tracer->Clear();
        m_listener->Clear();
    }

    std::uint64_t m_active8 = 0;
    std::uint64_t m_approved8 = 0;
    std::uint64_t m_excluded8 = 0;
};

// Builds expected pages the way a query should cut them: a count reaching past the end gives a
// shorter list, and a start past the end gives an empty one.
Ids slice(const Ids& all, std::size_t from, std::size_t count) {
    Ids part;
    for (std::size_t i = from; i < all.size() && part.size() < count; ++i) {
        part.push_back(all[i]);
    }
    return part;
}

// Heuristic 0 stands for all heuristics here, hence 26 = 25 + 1. A heuristic without records is a
// success with count 0, not an error.
TEST_F(QueryTest, CountsOnlyActiveRecords) {
    struct Case {
        const char* name;
        std::uint32_t heurId;
        std::uint64_t expected;
    } cases[] = {{"all heuristics", 0, 26}, {"heuristic 7", 7, 25}, {"heuristic 8", 8, 1}, {"none", 9, 0}};
    for (const Case& c : cases) {
        std::uint64_t count = Sentinel;
        EXPECT_EQ(m_storage->GetEventRecordsCount(c.heurId, &count), 0u) << c.name;
        EXPECT_EQ(count, c.expected) << c.name;
    }
    EXPECT_EQ(m_storage->GetEventRecordsCount(0, nullptr), oxq::results::InvalidArgument);
    // The list covers everything since SetUp, so it also shows that the four successful counts
    // traced nothing.
    EXPECT_EQ(Traced(),
              std::vector<std::string>{"700 zd\tzd::Storage::GetEventRecordsCount\texpr: '!count'"});
}

TEST_F(QueryTest, PagesComeOrderedByTimeStampThenId) {
    // The expected order comes from a separate SQL query on the file, not from the storage under
    // test.
    const Ids order7 = ActiveOrder(7);
    const Ids order0 = ActiveOrder(0);
    ASSERT_EQ(order7.size(), 25u);
    ASSERT_NE(order7, Ids(order7.rbegin(), order7.rend()));
    struct Case {
        const char* name;
        std::uint32_t heurId;
        // Offsets are unsigned, while SQLite's integers are signed 64-bit. Bound unchanged, 2^63 +
        // 1 would turn negative, and SQLite treats a negative offset as 0, so the first page would
        // come back instead of an empty one.
        std::uint64_t offset;
        // Cutting the limit to 32 bits before comparing it with the slots would turn 2^32 + 3 into
        // 3 and return three ids instead of ten.
        std::uint64_t limit;
        Ids expected;
    } cases[] = {
        {"first page", 7, 0, 10, slice(order7, 0, 10)},
        {"second page", 7, 10, 10, slice(order7, 10, 10)},
        {"last page shrinks", 7, 20, 10, slice(order7, 20, 5)},
        {"past the end", 7, 30, 10, {}},
        {"fewer asked than slots", 7, 3, 4, slice(order7, 3, 4)},
        {"limit above 2^32 cut to the slots", 7, 0, (1ull << 32) + 3, slice(order7, 0, 10)},
        {"offset beyond every signed value", 7, (1ull << 63) + 1, 10, {}},
        {"largest offset", 7, std::numeric_limits<std::uint64_t>::max(), 10, {}},
        {"all heuristics", 0, 20, 10, slice(order0, 20, 6)},
        {"heuristic without records", 9, 0, 10, {}},
    };
    for (const Case& c : cases) {
        Ids idSlots(10, Sentinel);
        // The call shortens this range to what it found, while idSlots keeps all ten elements, so
        // the slots behind the new end can still be inspected.
        auto ids = RangeOf(idSlots);
        EXPECT_EQ(m_storage->GetEventRecordIds(c.heurId, c.offset, c.limit, ids), 0u) << c.name;
        EXPECT_EQ(IdsOf(ids), c.expected) << c.name;
        // Checks both directions: a full page must overwrite the tenth slot, and a shorter one
        // must leave it alone. With offset 20 five ids are written, so the last slot still holds
        // the sentinel.
        EXPECT_EQ(idSlots.back() == Sentinel, c.expected.size() < 10) << c.name << ": slots behind the end";

        std::vector<EventRecord> recordSlots(10);
        recordSlots.back().id = Sentinel;
        auto records = RangeOf(recordSlots);
        EXPECT_EQ(m_storage->GetEventRecords(c.heurId, c.offset, c.limit, records), 0u) << c.name;
        EXPECT_EQ(IdsOf(records), c.expected) << c.name;
        EXPECT_EQ(recordSlots.back().id == Sentinel, c.expected.size() < 10)
            << c.name << ": slots behind the end";
    }
    // Pages past the end and oversized limits or offsets are ordinary requests and leave no trace
    // line.
    EXPECT_TRUE(Traced().empty());
}

TEST_F(QueryTest, RecordsOfAPageAreRead) {
    std::vector<EventRecord> slots(1);
    // The slot starts with stale values, so the checks below fail if reading a record skips a
    // field instead of overwriting it.
    slots[0].verdictName = save_test::Text("left over");
    slots[0].count = 99;
    auto records = RangeOf(slots);
    // The approved and excluded records of heuristic 8 have older stamps, so the first record is
    // m_active8 only if the state filter applies before the offset and limit.
    ASSERT_EQ(m_storage->GetEventRecords(8, 0, 1, records), 0u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(slots[0].id, m_active8);
    EXPECT_EQ(slots[0].heurId, 8u);
    EXPECT_EQ(slots[0].timestamp, 500u);
    EXPECT_EQ(Narrow(slots[0].verdictName), "verdict");
    EXPECT_EQ(slots[0].count, 1u);
    ASSERT_TRUE(slots[0].srcObject.has_value());
    EXPECT_FALSE(slots[0].dstObject.has_value());
}

TEST_F(QueryTest, NoSlotsOrNothingAskedIsRefused) {
    Ids idSlots(10);
    auto ids = RangeOf(idSlots);
    // Zero slots, but with valid pointers, so the refusal is about the length and not about null.
    oxq::range_t<std::uint64_t> noIds{idSlots.data(), idSlots.data()};
    std::vector<EventRecord> recordSlots(10);
    auto records = RangeOf(recordSlots);
    oxq::range_t<EventRecord> noRecords{recordSlots.data(), recordSlots.data()};

    EXPECT_EQ(m_storage->GetEventRecordIds(7, 0, 0, ids), oxq::results::InvalidArgument);
    EXPECT_EQ(m_storage->GetEventRecordIds(7, 0, 10, noIds), oxq::results::InvalidArgument);
    EXPECT_EQ(m_storage->GetEventRecords(7, 0, 0, records), oxq::results::InvalidArgument);
    EXPECT_EQ(m_storage->GetEventRecords(7, 0, 10, noRecords), oxq::results::InvalidArgument);
    // A refused call leaves the range at its full length, unlike a successful empty page, which
    // shrinks it to 0.
    EXPECT_EQ(ids.size(), 10u);
    EXPECT_EQ(records.size(), 10u);
    const std::string idsLine = "700 zd\tzd::Storage::GetEventRecordIds\texpr: 'limit == 0'";
    const std::string recordsLine = "700 zd\tzd::Storage::GetEventRecords\texpr: 'limit == 0'";
    // An empty range is reported as 'limit == 0' even though 10 was asked for: the limit checked
    // is the one already cut to the slots.
    EXPECT_EQ(Traced(), (std::vector<std::string>{idsLine, idsLine, recordsLine, recordsLine}));
}

TEST_F(QueryTest, ByIdThroughTheTenIdStatement) {
    const Ids order = ActiveOrder(7);
    const Ids first11(order.rbegin(), order.rbegin() + 11);  // newest first: not the answer's order
    struct Case {
        const char* name;
        Ids ids;
        std::size_t slots;
        Ids expected;
    } cases[] = {
        {"three ids, twenty slots", {order[4], order[0], order[2]}, 20, {order[0], order[2], order[4]}},
        {"eleven ids, ten slots: the first ten", first11, 10, slice(order, 15, 10)},
        {"not active or no record", {m_approved8, m_excluded8, m_active8, 999}, 4, {m_active8}},
        {"more ids than slots", {order[0], order[1], order[2]}, 2, {order[0], order[1]}},
    };
    // The answer is sorted by time stamp whatever order the ids are given in, but the id list is
    // cut to the limit first. first11 runs from order[24] down to order[14]; with ten slots
    // order[14] is dropped, although it is the oldest, and order[15] to order[24] come back.
    for (Case& c : cases) {
        std::vector<EventRecord> slots(c.slots);
        auto records = RangeOf(slots);
        EXPECT_EQ(m_storage->GetEventRecordsByIdBucketLE(RangeOf(c.ids), records), 0u) << c.name;
        EXPECT_EQ(IdsOf(records), c.expected) << c.name;
    }

    // The limit is the smaller of the id count and the slot count. Eleven ids passed above because
    // ten slots cut them to ten; with eleven slots the limit is 11 and the call is refused. An
    // empty id list makes it 0, which is refused by the same check.
    Ids eleven = first11;
    std::vector<EventRecord> slots(11);
    auto records = RangeOf(slots);
    Ids none;
    EXPECT_EQ(m_storage->GetEventRecordsByIdBucketLE(RangeOf(eleven), records),
              oxq::results::InvalidArgument);
    EXPECT_EQ(m_storage->GetEventRecordsByIdBucketLE(RangeOf(none), records), oxq::results::InvalidArgument);
    EXPECT_EQ(records.size(), 11u);
    const std::string line =
        "700 zd\tzd::Storage::GetEventRecordsByIdBucketLE\texpr: 'limit == 0 || limit > RecordsBucketSize'";
    EXPECT_EQ(Traced(), (std::vector<std::string>{line, line}));
}

TEST_F(QueryTest, ByIdThroughTheTemporaryTable) {
    const Ids order = ActiveOrder(7);
    // 50 ids: every record of heuristic 7 newest first, the three of heuristic 8, ids of no
    // record, and the oldest record listed twice.
    Ids ids(order.rbegin(), order.rend());
    ids.insert(ids.end(), {m_approved8, m_excluded8, m_active8, order[0]});
    // 25 + 4 = 29 ids so far; 1000 to 1020 bring the list to 50.
    for (std::uint64_t missing = 1000; ids.size() < 50; ++missing) {
        ids.push_back(missing);
    }
    struct Case {
        const char* name;
        std::size_t slots;
        Ids expected;
    } cases[] = {
        {"the twelve oldest, the twice-listed one twice", 12,
         [&] {
             // Each listing of an id yields a row, so order[0] fills two slots and order[1] to
             // order[10] the other ten. Here the whole list is looked up before the slots limit
             // the answer: these records stand near the end of the first 25 ids and are still
             // found.
             Ids e{order[0], order[0]};
             e.insert(e.end(), order.begin() + 1, order.begin() + 11);
             return e;
         }()},
        {"more slots than records", 40,
         [&] {
             // 2 + 24 + 1 = 27 records for 40 slots. The approved, excluded and missing ids add
             // nothing, and m_active8 comes last with stamp 500.
             Ids e{order[0], order[0]};
             e.insert(e.end(), order.begin() + 1, order.end());
             e.push_back(m_active8);
             return e;
         }()},
    };
    for (Case& c : cases) {
        std::vector<EventRecord> slots(c.slots);
        auto records = RangeOf(slots);
        EXPECT_EQ(m_storage->GetEventRecordsByIdBucketGT(RangeOf(ids), records), 0u) << c.name;
        EXPECT_EQ(IdsOf(records), c.expected) << c.name;
        // Ids left behind would join the next read, and order[0] would then come back more than
        // twice in the second case.
        EXPECT_EQ(TempRows(), 0) << c.name;
    }

    std::vector<EventRecord> slots(3);
    oxq::range_t<EventRecord> noSlots{slots.data(), slots.data()};
    EXPECT_EQ(m_storage->GetEventRecordsByIdBucketGT(RangeOf(ids), noSlots), oxq::results::InvalidArgument);
    EXPECT_EQ(Traced(), std::vector<std::string>{
                            "700 zd\tzd::Storage::GetEventRecordsByIdBucketGT\texpr: 'limit == 0'"});
}

TEST_F(LogTest, DetectCountSumsTheActiveRecords) {
    const std::uint64_t three = Add(5, 1);
    const std::uint64_t four = Add(5, 2);
    const std::uint64_t nine = Add(5, 3);
    storage_test::Sqlite(FilePath())
        .Exec("update detect set count = 3 where id = " + std::to_string(three) +
              ";update detect set count = 4 where id = " + std::to_string(four) +
              ";update detect set count = 9, type = 1 where id = " + std::to_string(nine) + ";");
    Add(0, 4);
    struct Case {
        const char* name;
        std::uint32_t heurId;
        std::uint64_t expected;
    } cases[] = {{"approved left out", 5, 7}, {"heuristic 0 alone", 0, 1}, {"no records", 6, 0}};
    // For heuristic 5 the approved record's 9 stays out, so the sum is 3 + 4 = 7 and not 16.
    // Without matching rows SQL's sum() gives NULL, but the caller still gets success and 0.
    for (const Case& c : cases) {
        std::uint64_t count = Sentinel;
        EXPECT_EQ(m_storage->GetDetectCount(c.heurId, &count), 0u) << c.name;
        EXPECT_EQ(count, c.expected) << c.name;
    }
    m_tracer->Clear();
    EXPECT_EQ(m_storage->GetDetectCount(5, nullptr), oxq::results::InvalidArgument);
    EXPECT_EQ(Traced(), std::vector<std::string>{"700 zd\tzd::Storage::GetDetectCount\texpr: '!count'"});
}

TEST_F(LogTest, LearningDataOfActiveRecordsBeforeEjectedData) {
    Add(3, 10, 1, "old active");
    Add(3, 20, 1, "new active");
    // Stamp 30 is the newest of sub id 1, so the case expecting "new active" fails if approved
    // records are considered.
    SetType(Add(3, 30, 1, "newest but approved"), 1);
    SetType(Add(3, 10, 2, "approved only"), 1);
    Add(3, 10, 4, "");
    Add(3, 40, 5, "lower id");
    Add(3, 40, 5, "higher id");
    // Sub id 1 has both active records and ejected data, which tests the precedence; sub id 2 has
    // just an approved record, so the ejected data has to answer.
    storage_test::Sqlite(FilePath())
        .Exec(
            "insert into ejectedData values (3, 1, x'656a6563746564');insert into ejectedData values (3, 2, "
            "x'656a6563746564');");
    struct Case {
        const char* name;
        std::uint32_t subId;
        oxq::result_t result;
        std::string data;
    } cases[] = {
        {"newest active row wins over ejected data", 1, 0, "new active"},
        {"only approved rows: ejected data", 2, 0, "ejected"},
        {"neither", 3, oxq::results::NotFound, "caller's"},
        {"NULL data", 4, 0, ""},
        {"equal time stamps: the higher id", 5, 0, "higher id"},
    };
    m_tracer->Clear();
    for (const Case& c : cases) {
        // Starting with content separates two outcomes: NotFound leaves the caller's data as it
        // was, while an active record with empty data succeeds and clears it.
        auto data = Bytes("caller's");
        EXPECT_EQ(m_storage->GetLearningData(3, c.subId, data), c.result) << c.name;
        EXPECT_EQ(Narrow(data), c.data) << c.name;
    }
    // NotFound is a normal answer here and is not traced.
    EXPECT_TRUE(Traced().empty());
}

// A file whose tables went away under the storage: every query fails through its handler,
// writes no count and keeps its ranges' length.
TEST_F(QueryTest, DatabaseFailuresAreTranslated) {
    // Has to run before the rename, because it selects from detect itself.
    const Ids order = ActiveOrder(7);
    storage_test::Sqlite(FilePath()).Exec("alter table detect rename to gone;");
    Ids idSlots(10, Sentinel);
    auto idRange = RangeOf(idSlots);
    std::vector<EventRecord> recordSlots(10);
    auto records = RangeOf(recordSlots);
    Ids askFor(order.begin(), order.begin() + 3);
    // Twelve ids send this read through the temporary table, so the failure comes with ids to
    // clear away, which the TempRows check below relies on.
    Ids askForMany(order.begin(), order.begin() + 12);
    std::uint64_t count = Sentinel;
    auto data = Bytes("caller's");
    // The calls share count, the ranges and data by reference. That works because a failing call
    // must not change them, so each case finds them as the one before did.
    struct Case {
        const char* name;
        std::function<oxq::result_t()> call;
    } cases[] = {
        {"GetEventRecordsCount", [&] { return m_storage->GetEventRecordsCount(0, &count); }},
        {"GetEventRecordIds", [&] { return m_storage->GetEventRecordIds(0, 0, 10, idRange); }},
        {"GetEventRecords", [&] { return m_storage->GetEventRecords(7, 0, 10, records); }},
        {"GetEventRecordsByIdBucketLE",
         [&] { return m_storage->GetEventRecordsByIdBucketLE(RangeOf(askFor), records); }},
        {"GetEventRecordsByIdBucketGT",
         [&] { return m_storage->GetEventRecordsByIdBucketGT(RangeOf(askForMany), records); }},
        {"GetDetectCount", [&] { return m_storage->GetDetectCount(7, &count); }},
        {"GetLearningData", [&] { return m_storage->GetLearningData(7, 1, data); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), oxq::results::UnspecifiedError) << c.name;
        const auto lines = TakeLines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // Database errors are traced at level 500, refused arguments at 700.
        EXPECT_EQ(lines[0].level, 500u) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test; the error
        // text after it is left open.
        EXPECT_EQ(lines[0].text.rfind("zd\tzd::Storage::" + std::string(c.name) + "\terror: ", 0), 0u)
            << c.name << ": " << lines[0].text;
        EXPECT_EQ(count, Sentinel) << c.name;
        EXPECT_EQ(idRange.size(), 10u) << c.name;
        EXPECT_EQ(records.size(), 10u) << c.name;
        EXPECT_EQ(TempRows(), 0) << c.name << ": rows of the failed read left in temp.tmpId";
    }
    EXPECT_EQ(Narrow(data), "caller's");
}

}  // namespace

namespace {

// Readers that hold the lock together share the page statements: each takes its turn on a
// statement, so every page comes back whole while others read the same statement.
TEST_F(QueryTest, ReadersOfOneStatementTakeTurns) {
    // The two pages share no id and differ in length, ten against five, so rows or bounds taken
    // from another reader's query show up in the comparison.
    const Ids first = slice(ActiveOrder(7), 0, 10);
    const Ids last = slice(ActiveOrder(7), 20, 5);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        readers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // At the same step, even and odd threads ask for different pages, and each thread
                // alternates between them, so the shared statement keeps being run with different
                // offsets.
                const bool atStart = (i + t) % 2 == 0;
                // Fresh slots for each round, since a five-id page shortens its range and the next
                // page needs all ten again.
                Ids slots(10);
                auto ids = RangeOf(slots);
                std::vector<EventRecord> recordSlots(10);
                auto records = RangeOf(recordSlots);
                std::uint64_t count = 0;
                if (m_storage->GetEventRecordIds(7, atStart ? 0 : 20, 10, ids) != 0 ||
                    IdsOf(ids) != (atStart ? first : last) ||
                    m_storage->GetEventRecords(7, atStart ? 0 : 20, 10, records) != 0 ||
                    IdsOf(records) != (atStart ? first : last) ||
                    m_storage->GetEventRecordsCount(7, &count) != 0 || count != 25) {
                    ++wrong;
                }
            }
        });
    }
    // The threads use locals of this test by reference, so they must end before it returns; the
    // count is final only after the last join.
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
