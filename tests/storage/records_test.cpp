// The record machinery: presence of an info on building and on reading, reading a row into a
// used slot, removed-record reports, the active records an approval finds, and temp.tmpId marks.
#include "records.h"

#include <db/execute_statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "save_support.h"
#include "schema.h"
#include "statement_use.h"
#include "temp_id_marks.h"

namespace {

using save_test::Bytes;
using save_test::Detection;
using save_test::Filled;
using save_test::Kind;
using save_test::Narrow;
using save_test::SaveTest;
using save_test::Text;
using zd::StorageTestAccess;
namespace records = zd::records;

using Hash = records::Hash;

Hash filledHash(unsigned char value) {
    Hash hash;
    hash.fill(value);
    return hash;
}

struct InfoCase {
    const char* name;
    std::string path;
    oxq::types::vector_t<unsigned char> hash;
    bool builtPresent;  // by assignFileInfo from the detection
    bool readPresent;   // by ReadObjectInfo from the stored row
    Hash hashSeen;
};

std::vector<InfoCase> infoCases() {
    return {
        {"empty path, 32 zero bytes", "", Filled(32, 0), false, true, Hash{}},
        {"empty path, 20 bytes", "", Filled(20, 7), false, false, Hash{}},
        {"path, 20 bytes", "C:\\f", Filled(20, 7), true, true, Hash{}},
        {"path, no hash", "C:\\f", {}, true, true, Hash{}},
        {"empty path, 32 bytes", "", Filled(32, 9), true, true, filledHash(9)},
        {"path, 33 bytes", "C:\\f", Filled(33, 9), true, true, Hash{}},
        {"nothing", "", {}, false, false, Hash{}},
    };
}

TEST_F(SaveTest, InfoPresenceOnBuildingAndOnReading) {
    Open();
    std::uint32_t subId = 0;
    for (const InfoCase& c : infoCases()) {
        SCOPED_TRACE(c.name);
        ++subId;
        zd::DetectInfo info = Detection(1, subId, "", 10 + subId);
        info.userId = Bytes(c.name);  // a record of its own
        info.dstProcess.path = Text(c.path);
        info.dstProcess.hash = c.hash;

        // Built for the listener: a present info is first made present, an absent one cleared.
        records::OptionalInfo built;
        built.emplace().path = Text("left over");
        records::assignFileInfo(built, info.dstProcess);
        ASSERT_EQ(built.has_value(), c.builtPresent);
        if (c.builtPresent) {
            EXPECT_EQ(Narrow(built->path), c.path);
            EXPECT_EQ(built->hashSha256, c.hashSeen);
        }

        m_listener->Clear();
        Save(info);
        const auto calls = m_listener->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].record->dstProcess.has_value(), c.builtPresent);

        // Read back through the ten-id select into a slot that holds another record.
        vx::heuristic_detect_log::EventRecord slot;
        slot.userId = Bytes("old");
        slot.srcObject.emplace().path = Text("old");
        slot.dstProcess.emplace().hashSha256 = filledHash(1);
        slot.count = 99;
        zd::StatementUse use(StorageTestAccess::Detect(*m_storage).m_selectRecordsByIds);
        ASSERT_TRUE(use.Execute(calls[0].record->id));
        records::ReadEventRecord(use.Statement(), slot);
        use.Finish();
        EXPECT_EQ(slot.id, calls[0].record->id);
        EXPECT_EQ(slot.heurId, 1u);
        EXPECT_EQ(Narrow(slot.userId), c.name);
        EXPECT_EQ(slot.timestamp, 10u + subId);
        EXPECT_EQ(Narrow(slot.verdictName), "verdict");
        EXPECT_EQ(slot.count, 1u);
        EXPECT_FALSE(slot.srcObject.has_value());
        EXPECT_FALSE(slot.dstObject.has_value());
        EXPECT_FALSE(slot.srcProcess.has_value());
        ASSERT_EQ(slot.dstProcess.has_value(), c.readPresent);
        if (c.readPresent) {
            EXPECT_EQ(Narrow(slot.dstProcess->path), c.path);
            EXPECT_EQ(slot.dstProcess->hashSha256, c.hashSeen);
        }
    }
}

TEST(RecordsTest, HashIsKeptOnlyAtExactlyThirtyTwoBytes) {
    EXPECT_EQ(records::toHashSha256(Filled(32, 5)), filledHash(5));
    EXPECT_EQ(records::toHashSha256(Filled(31, 5)), Hash{});
    EXPECT_EQ(records::toHashSha256({}), Hash{});
    EXPECT_FALSE(records::hasFileInfo(Text(""), Hash{}));
    EXPECT_TRUE(records::hasFileInfo(Text("p"), Hash{}));
    Hash one{};
    one[31] = 1;
    EXPECT_TRUE(records::hasFileInfo(Text(""), one));
}

TEST(RecordsTest, RemovedRecordsStopAtTheFirstThrowingCall) {
    const zd::RemovedRecordList removed{{1, 7}, {2, 7}, {3, 8}, {4, 8}, {5, 9}};
    auto listener = host::make<host::EventLogListener>();
    records::RemovedRecordsNotify(listener.get(), removed);
    auto calls = listener->Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].id, 5u);
    EXPECT_EQ(calls[4].heurId, 9u);

    listener->Clear();
    listener->ThrowOn(Kind::Removed, 2);
    records::RemovedRecordsNotify(listener.get(), removed);
    calls = listener->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].id, 2u);
}

// Twelve records of heuristic 3 (ids 0 to 11); 1 approved and 2 excluded.
class ActiveAmongIdsTest : public SaveTest {
public:
    void SetUp() override {
        SaveTest::SetUp();
        Open();
        for (int i = 0; i < 12; ++i) {
            Save(Detection(3, 1, "r" + std::to_string(i), 100 + i));
        }
    }

    // The records an approval of `ids` reports as leaving the active log, from the states above.
    std::vector<std::uint64_t> Approved(std::vector<std::uint64_t> ids) {
        storage_test::Sqlite(FilePath())
            .Exec(
                "update detect set type = 0; update detect set type = 1 where id = 1; "
                "update detect set type = 2 where id = 2;");
        m_listener->Clear();
        EXPECT_EQ(m_storage->ApproveEventRecords(records::RecordIdRange{ids.data(), ids.data() + ids.size()}),
                  0u);
        std::vector<std::uint64_t> found;
        for (const auto& call : m_listener->Calls()) {
            EXPECT_EQ(call.kind, Kind::Removed);
            EXPECT_EQ(call.heurId, 3u);
            found.push_back(call.id);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

// The approval finds the records it takes out of the active log inside its own transaction: ten
// ids in one select, more through the temporary table, each record once.
TEST_F(ActiveAmongIdsTest, TenIdsInOneSelectMoreThroughTheTemporaryTable) {
    using V = std::vector<std::uint64_t>;
    struct Case {
        const char* name;
        V ids;
        V active;
    };
    const std::vector<Case> cases = {
        {"ten with a repeat, an unknown, an approved and an excluded id",
         {0, 0, 1, 2, 3, 4, 5, 6, 7, 99},
         {0, 3, 4, 5, 6, 7}},
        {"three", {11, 10, 2}, {10, 11}},
        {"eleven with a repeat", {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 99}, {0, 3, 4, 5, 6, 7, 8}},
        {"all twelve", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Approved(c.ids), c.active);
        EXPECT_EQ(TempRows(), 0);
    }
    EXPECT_EQ(StorageTestAccess::Lock(*m_storage).Snapshot().state, 0);
}

// Readers by id through the temporary table hold the lock shared together: each thread's marks
// stay its own, and each read gets the records of its own ids.
TEST_F(ActiveAmongIdsTest, ThreadsKeepTheirTemporaryRowsApart) {
    const auto readById = [this](std::vector<std::uint64_t> ids) {
        std::vector<vx::heuristic_detect_log::EventRecord> slots(ids.size());
        oxq::range_t<vx::heuristic_detect_log::EventRecord> range{slots.data(), slots.data() + slots.size()};
        std::vector<std::uint64_t> found;
        if (m_storage->GetEventRecordsByIdBucketGT(
                records::RecordIdRange{ids.data(), ids.data() + ids.size()}, range) == 0) {
            for (const auto& record : range) found.push_back(record.id);
        }
        return found;
    };
    const std::vector<std::uint64_t> low{0, 3, 4, 5, 6, 0, 3, 4, 5, 6, 0};
    const std::vector<std::uint64_t> high{7, 8, 9, 10, 11, 7, 8, 9, 10, 11, 7};
    bool lowSteady = true;
    bool highSteady = true;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            highSteady &= readById(high) == std::vector<std::uint64_t>{7, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11};
    });
    for (int i = 0; i < 100; ++i)
        lowSteady &= readById(low) == std::vector<std::uint64_t>{0, 0, 0, 3, 3, 4, 4, 5, 5, 6, 6};
    other.join();
    EXPECT_TRUE(lowSteady);
    EXPECT_TRUE(highSteady);
    EXPECT_EQ(TempRows(), 0);
    EXPECT_EQ(StorageTestAccess::Database(*m_storage)->ExecuteScalar(u"select count(*) from temp.tmpId;"), 0);
}

// Rows that a failed delete left under this thread's cookie are not taken for the marks of the
// next operation on the thread: the approval reports only what it approved, and the removal of a
// heuristic only the records it removed.
TEST_F(ActiveAmongIdsTest, LeftoverMarksOfTheThreadAreNotRead) {
    auto& db = *StorageTestAccess::Database(*m_storage);
    const std::u16string leftovers = u"insert into temp.tmpId (cookie, id) values (" +
                                     Digits(records::CurrentCookie()) + u", 4), (" +
                                     Digits(records::CurrentCookie()) + u", 5);";
    db.ExecuteScript(leftovers.c_str());
    EXPECT_EQ(Approved({0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 99}),
              (std::vector<std::uint64_t>{0, 3, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(Scalar("select count(*) from detect where type = 0;"), 2);

    Save(Detection(8, 1, "other", 50));
    db.ExecuteScript(leftovers.c_str());
    m_listener->Clear();
    ASSERT_EQ(m_storage->DeleteEventRecords(8), 0u);
    const auto calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].heurId, 8u);
    EXPECT_EQ(TempRows(), 0);
}

// The marks of one operation replace what the thread left there and leave other threads' rows;
// committed marks go with their scope.
TEST_F(SaveTest, MarksReplaceOnlyTheCookiesRows) {
    Open();
    auto& db = *StorageTestAccess::Database(*m_storage);
    db.ExecuteScript(u"insert into temp.tmpId (cookie, id) values (123456789, 5);");
    db.ExecuteScript(
        (u"insert into temp.tmpId (cookie, id) values (" + Digits(records::CurrentCookie()) + u", 7);")
            .c_str());
    auto& lock = StorageTestAccess::Lock(*m_storage);
    const auto keep = [&](std::optional<zd::TempIdMarks>& marks, const auto& ids) {
        zd::WriteTransaction frame(lock, db);
        marks.emplace(frame, StorageTestAccess::TempId(*m_storage), ids);
        frame.Commit();
        marks->Keep(lock, db);
    };
    {
        std::optional<zd::TempIdMarks> marks;
        keep(marks, records::RecordIdList{1, 2, 2});
        EXPECT_EQ(TempRows(), 3);
        EXPECT_EQ(db.ExecuteScalar(u"select count(*) from temp.tmpId where id = 7;"), 0);
        std::vector<std::uint64_t> again{4};
        std::optional<zd::TempIdMarks> other;
        keep(other, records::RecordIdRange{again.data(), again.data() + 1});
        EXPECT_EQ(TempRows(), 1);
        EXPECT_EQ(db.ExecuteScalar(u"select id from temp.tmpId where cookie != 123456789;"), 4);
    }
    EXPECT_EQ(TempRows(), 0);
    EXPECT_EQ(db.ExecuteScalar(u"select count(*) from temp.tmpId where cookie = 123456789;"), 1);
    EXPECT_EQ(lock.Snapshot().state, 0);
}

}  // namespace
