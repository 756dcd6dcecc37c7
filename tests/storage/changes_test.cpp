// Approvals, the two deletions and the exclusion re-check: what changes in the file, what the
// listener hears, and what a failure leaves.

#include <component/oxq/rtl/result.h>
#include <component/oxq/system/sync/rwlock.h>
#include <db/database.h>
#include <gtest/gtest.h>
#include <host/excluder.h>
#include <host/ref.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "query_support.h"

namespace {

using namespace query_test;
using Check = host::Excluder::Check;
using TypeList = std::vector<std::int64_t>;

// The high bit marks it as a failure code. The excluder is told to return it, and UpdateByExcludes
// must hand the same value on, traced in hexadecimal as 80000045.
constexpr oxq::result_t ExcluderFailure = 0x80000045;

// Each test arranges rows with Add and SetType, calls Quiet, runs one storage operation, then
// compares the types in the file, the removals told to the listener and the trace lines. In the
// type lists 0 is active, 1 approved, 2 excluded and -1 a record that is no longer there.
class ChangesTest : public LogTest {
public:
    void SetUp() override {
        LogTest::SetUp();
        m_excluder = host::make<host::Excluder>();
    }

    // The listener and the tracer start empty.
    void Quiet() {
        // Needed after the arranging calls, since the checks that follow compare the listener's
        // and the tracer's whole content with what the tested operation alone should produce.
        m_listener->Clear();
        m_tracer->Clear();
    }

    // Fails every later change of `detect` rows, so that the writing frame's update throws.
    void RefuseUpdates() {
        // The trigger is stored in the file's schema, so it binds the storage's own connection
        // too. It fires per updated row and leaves inserts alone.
        storage_test::Sqlite(FilePath())
            .Exec("create trigger refuse before update on detect begin select raise(abort, 'refused'); end;");
    }

    // The fixture keeps the reference and the storage is handed a plain pointer. GoogleTest builds
    // a new fixture for every test, so rules, hooks and recorded checks don't carry over.
    host::Ref<host::Excluder> m_excluder;
};

TEST_F(ChangesTest, ApprovalReportsOnlyTheRecordsThatWereActive) {
    const std::uint64_t active = Add(1, 10);
    const std::uint64_t excluded = Add(1, 20);
    const std::uint64_t approved = Add(2, 30);
    const std::uint64_t untouched = Add(1, 40);
    SetType(excluded, 2);
    SetType(approved, 1);
    Quiet();

    // One id for each starting type, plus 777, which stands for an id without a record: it must
    // neither fail the call nor reach the listener.
    Ids ids{active, excluded, approved, 777};
    EXPECT_EQ(m_storage->ApproveEventRecords(RangeOf(ids)), 0u);
    EXPECT_EQ(Types({active, excluded, approved, untouched}), (TypeList{1, 1, 1, 0}));
    // A removal is a pair of record id and heuristic id. The excluded record became approved as
    // well, but it had already left the active ones, so it is not reported.
    EXPECT_EQ(TakeRemoved(), (Removed{{active, 1}}));
    EXPECT_TRUE(Traced().empty());

    // An empty range is refused as a bad argument with a single trace line, and the listener is
    // not called.
    Ids none;
    EXPECT_EQ(m_storage->ApproveEventRecords(RangeOf(none)), oxq::results::InvalidArgument);
    EXPECT_EQ(Traced(), std::vector<std::string>{
                            "700 zd\tzd::Storage::ApproveEventRecords\texpr: 'recordIds.empty()'"});
    EXPECT_TRUE(TakeRemoved().empty());
}

TEST_F(ChangesTest, ApprovalOfManyIdsPassesThroughTheTemporaryTable) {
    Ids ids;
    for (int i = 0; i < 11; ++i) {
        ids.push_back(Add(4, 100 + i));
    }
    const std::uint64_t excluded = ids[3];
    SetType(excluded, 2);
    ids.push_back(ids[0]);  // listed twice: approved and reported once
    Quiet();

    EXPECT_EQ(m_storage->ApproveEventRecords(RangeOf(ids)), 0u);
    EXPECT_TRUE(ActiveOrder(4).empty());
    Removed expected;
    // The bound is 11, not ids.size(), which leaves out the repeated entry at the end. With ids[3]
    // skipped, ten removals are expected. They are listed in the order of adding and compared with
    // a sorted list, so this relies on ids that grow.
    for (std::size_t i = 0; i < 11; ++i) {
        if (ids[i] != excluded) expected.emplace_back(ids[i], 4);
    }
    Removed removed = TakeRemoved();
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, expected);
    // Rows left in the temporary table could be taken for part of the next call's list.
    EXPECT_EQ(TempRows(), 0);
}

TEST_F(ChangesTest, FailedApprovalChangesAndReportsNothing) {
    Ids ids{Add(1, 1), Add(1, 2)};
    RefuseUpdates();
    Quiet();
    EXPECT_EQ(m_storage->ApproveEventRecords(RangeOf(ids)), oxq::results::UnspecifiedError);
    EXPECT_EQ(Types(ids), (TypeList{0, 0}));
    EXPECT_TRUE(TakeRemoved().empty());
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 500u);
    // rfind with position 0 only tests for a prefix; the rest of the line is the error's own text
    // and is left open.
    EXPECT_EQ(lines[0].text.rfind("zd\tzd::Storage::ApproveEventRecords\terror: ", 0), 0u) << lines[0].text;
    // The rollback ran under the lock: the storage writes again.
    EXPECT_EQ(m_storage->SaveDetectInfo(save_test::Detection(1, 1, "after", 3)), 0u);
}

TEST_F(ChangesTest, DeletingAHeuristicDeletesEveryRecordAndReportsTheActiveOnes) {
    // Deleting a heuristic that has no records is a success without a report.
    EXPECT_EQ(m_storage->DeleteEventRecords(9), 0u);
    EXPECT_TRUE(TakeRemoved().empty());

    const std::uint64_t approved = Add(3, 1);
    const std::uint64_t first = Add(3, 2);
    const std::uint64_t second = Add(3, 3, 2);
    const std::uint64_t other = Add(4, 4);
    SetType(approved, 1);
    Quiet();
    EXPECT_EQ(m_storage->DeleteEventRecords(3), 0u);
    EXPECT_EQ(Types({approved, first, second, other}), (TypeList{-1, -1, -1, 0}));
    Removed removed = TakeRemoved();
    std::sort(removed.begin(), removed.end());
    // The approved record is deleted along with the others but not reported, because it was not
    // active.
    EXPECT_EQ(removed, (Removed{{first, 3}, {second, 3}}));
    EXPECT_EQ(Scalar("select count(*) from detectExt d, detect e where d.detectId = e.id and e.heurId = 3;"),
              0);
    EXPECT_EQ(Scalar("pragma auto_vacuum;"), 2);  // incremental again
    EXPECT_TRUE(Traced().empty());
}

TEST_F(ChangesTest, DeletingOlderDetailRows) {
    // Record `mixed` has one detail row older and one newer than 100; `approved` has old rows
    // that are never counted; `excluded` loses its only row and goes without a report.
    const std::uint64_t old = Add(6, 10);
    const std::uint64_t mixed = Add(6, 20, 1);
    // This save repeats the path of the second Add, so it becomes a further detail row of `mixed`
    // at time 150 and not a record of its own.
    EXPECT_EQ(m_storage->SaveDetectInfo(save_test::Detection(6, 2, "p1", 150)), 0u);
    const std::uint64_t approved = Add(6, 30);
    const std::uint64_t excluded = Add(6, 40);
    const std::uint64_t young = Add(6, 200);
    SetType(approved, 1);
    SetType(excluded, 2);
    Quiet();

    // The cases run in order on the same file, each starting from what the one before left. At
    // 100, `old` (10) goes, `mixed` loses its row at 20 but keeps the one at 150, and `young`
    // (200) stays. `mixed` is reported although it survives, and again at 1000 when its last row
    // goes.
    struct Case {
        const char* name;
        std::uint64_t timestamp;
        TypeList types;  // old, mixed, approved, excluded, young
        Removed removed;
    } cases[] = {
        {"older than every row", 5, {0, 0, 1, 2, 0}, {}},
        {"between", 100, {-1, 0, 1, -1, 0}, {{old, 6}, {mixed, 6}}},
        {"newer than every row", 1000, {-1, -1, 1, -1, -1}, {{mixed, 6}, {young, 6}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_storage->DeleteEventRecordsOlderThanTimestamp(6, c.timestamp), 0u) << c.name;
        EXPECT_EQ(Types({old, mixed, approved, excluded, young}), c.types) << c.name;
        Removed removed = TakeRemoved();
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(removed, c.removed) << c.name;
        EXPECT_EQ(Scalar("pragma auto_vacuum;"), 2) << c.name;
        EXPECT_EQ(TempRows(), 0) << c.name;
    }
    // Even with the limit at 1000 the approved record keeps its detail row from time 30.
    EXPECT_EQ(Scalar("select count(*) from detectExt where detectId = " + std::to_string(approved) + ";"), 1);
}

TEST_F(ChangesTest, ReCheckExcludesAndReturnsRecords) {
    Ids ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(Add(i % 2 == 0 ? 1 : 2, 10 + i));
    }
    const std::uint64_t approved = Add(1, 99);
    SetType(approved, 1);
    Quiet();

    // Each case builds on the types left by the last: 0 to 2 reports all twelve, 2 to 2 reports
    // none, and 2 back to 0 reports none, since a record that returns is not a removal.
    struct Case {
        const char* name;
        bool matches;
        std::int64_t type;
        std::size_t reported;
    } cases[] = {
        {"every record matches", true, 2, 12},
        {"the same answers again", true, 2, 0},
        {"nothing matches any more", false, 0, 0},
    };
    for (const Case& c : cases) {
        m_excluder->SetRule([&c](const auto&) { return c.matches; });
        // Drops the checks of the previous pass, so that the count of 12 below belongs to this
        // pass alone.
        m_excluder->Clear();
        EXPECT_EQ(m_storage->UpdateByExcludes(m_excluder.get()), 0u) << c.name;
        EXPECT_EQ(Types(ids), TypeList(ids.size(), c.type)) << c.name;
        EXPECT_EQ(Type(approved), 1) << c.name;
        EXPECT_EQ(m_excluder->Checks().size(), 12u) << c.name << ": approved records are never asked about";
        Removed removed = TakeRemoved();
        EXPECT_EQ(removed.size(), c.reported) << c.name;
        for (const auto& entry : removed) {
            // Heuristics 1 and 2 were given out in turn, so with consecutive ids the parity of an
            // id tells its heuristic: if ids[0] is 1, then id 3 belongs to heuristic 1 and id 4 to
            // heuristic 2.
            EXPECT_EQ(entry.second, entry.first % 2 == ids[0] % 2 ? 1u : 2u) << c.name;
        }
        EXPECT_EQ(TempRows(), 0) << c.name;
    }
    EXPECT_TRUE(Traced().empty());
}

TEST_F(ChangesTest, ReCheckAsksAboutEachRecordWithItsInfos) {
    auto info = save_test::Detection(5, 1, "src object", 1);
    info.dstObject.path = save_test::Text("dst object");
    info.srcProcess.path = save_test::Text("src process");
    info.srcProcess.hash = save_test::Filled(32, 0xAB);
    info.dstProcess.hash = save_test::Filled(20, 0xCD);  // not 32 bytes: zero in the info
    info.userId = save_test::Bytes("user");
    ASSERT_EQ(m_storage->SaveDetectInfo(info), 0u);
    ASSERT_EQ(m_storage->UpdateByExcludes(m_excluder.get()), 0u);

    const auto checks = m_excluder->Checks();
    // Stops the test here if nothing was recorded, before checks[0] is read.
    ASSERT_EQ(checks.size(), 1u);
    const Check& check = checks[0];
    EXPECT_EQ(check.heurId, 5u);
    EXPECT_EQ(std::string(check.userId.begin(), check.userId.end()), "user");
    EXPECT_EQ(check.srcObjectPath, u"src object");
    EXPECT_EQ(check.dstObjectPath, u"dst object");
    EXPECT_EQ(check.srcProcessPath, u"src process");
    // This path was never set in the detection; the excluder gets an empty string for it.
    EXPECT_EQ(check.dstProcessPath, u"");
    EXPECT_EQ(check.srcProcessHash, std::vector<unsigned char>(32, 0xAB));
    EXPECT_EQ(check.dstProcessHash, std::vector<unsigned char>(32, 0));
    // A hash that was never set arrives as the same 32 zero bytes as one of the wrong length.
    EXPECT_EQ(check.srcObjectHash, std::vector<unsigned char>(32, 0));
}

// The scan reads every row into the same info: a hash that is not 32 bytes long reads as zeros,
// not as the hash of the row before, whichever of the two records comes first.
TEST_F(ChangesTest, ReCheckKeepsNoHashOfTheRowBefore) {
    auto first = save_test::Detection(5, 1, "first", 1);
    first.srcProcess.hash = save_test::Filled(32, 0xAB);
    first.dstProcess.hash = save_test::Filled(20, 0xCD);
    auto second = save_test::Detection(6, 1, "second", 2);
    second.srcProcess.hash = save_test::Filled(20, 0xCD);
    second.dstProcess.hash = save_test::Filled(32, 0xEF);
    ASSERT_EQ(m_storage->SaveDetectInfo(first), 0u);
    ASSERT_EQ(m_storage->SaveDetectInfo(second), 0u);
    ASSERT_EQ(m_storage->UpdateByExcludes(m_excluder.get()), 0u);

    const auto checks = m_excluder->Checks();
    ASSERT_EQ(checks.size(), 2u);
    for (const Check& check : checks) {
        const bool isFirst = check.heurId == 5;
        EXPECT_EQ(check.srcProcessHash, std::vector<unsigned char>(32, isFirst ? 0xAB : 0)) << check.heurId;
        EXPECT_EQ(check.dstProcessHash, std::vector<unsigned char>(32, isFirst ? 0 : 0xEF)) << check.heurId;
    }
}

TEST_F(ChangesTest, FailingCheckChangesNothing) {
    Ids ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(Add(1, i));
    }
    SetType(ids[0], 2);
    const TypeList before = Types(ids);
    m_excluder->SetRule([](const auto&) { return true; });
    // The rule matches everything, so by the fifth call at least three active records have been
    // answered with "exclude". None of that may be written once a check fails.
    m_excluder->FailOnCall(5, ExcluderFailure);
    Quiet();

    EXPECT_EQ(m_storage->UpdateByExcludes(m_excluder.get()), ExcluderFailure);
    // The failing call is counted, and no record is asked about after it.
    EXPECT_EQ(m_excluder->Checks().size(), 5u);
    EXPECT_EQ(Types(ids), before);
    EXPECT_TRUE(TakeRemoved().empty());
    EXPECT_EQ(Traced(), (std::vector<std::string>{
                            "700 zd\tzd::Storage::UpdateByExcludes\t~throw~, res: 80000045",
                            "500 zd\tzd::Storage::UpdateByExcludes\terror: expr: 'excluder->CheckDetect(ei, "
                            "checkRes)' failed, res: 80000045",
                        }));

    EXPECT_EQ(m_storage->UpdateByExcludes(nullptr), oxq::results::InvalidArgument);
    EXPECT_EQ(Traced(), std::vector<std::string>{"700 zd\tzd::Storage::UpdateByExcludes\texpr: '!excluder'"});
}

TEST_F(ChangesTest, FailedReCheckUpdateRollsBack) {
    // The two records need opposite changes: the first is active and matches "p0", the second is
    // excluded and doesn't match. After the refused update both must keep their types, 0 and 2.
    Ids ids{Add(1, 1), Add(1, 2)};
    SetType(ids[1], 2);
    m_excluder->SetRule([](const auto& ei) { return save_test::Narrow(ei.srcObject.path) == "p0"; });
    RefuseUpdates();
    Quiet();
    EXPECT_EQ(m_storage->UpdateByExcludes(m_excluder.get()), oxq::results::UnspecifiedError);
    EXPECT_EQ(Types(ids), (TypeList{0, 2}));
    EXPECT_TRUE(TakeRemoved().empty());
}

// Another writer's change between the scan and the writing frame. A holder of the storage lock
// joins the scan's shared hold on the last CheckDetect and keeps it until the re-check's frame
// waits for the lock; then, with the lock its own, it changes the file through the storage's
// connection as that writer would, and lets the frame in. (Handing the lock from the scan
// straight to a real second writer would leave the two writers to race for it.)
class InterleavedTest : public ChangesTest {
public:
    // `records` must be the exact number of checks the scan will make: the holder thread is
    // started on that call, and the join below needs a started thread.
    void WriteBetweenScanAndUpdate(std::uint32_t records, const std::u16string& change) {
        oxq::RwLock& lock = zd::StorageTestAccess::Lock(*m_storage);
        const auto until = [&lock](auto done) {
            while (!done(lock.Snapshot())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        std::thread holder;
        // The hook runs on the scanning thread, inside CheckDetect, while the scan still has its
        // shared hold. It captures locals by reference, which is why it is taken off before this
        // method returns.
        m_excluder->SetHook([&](std::uint32_t call) {
            if (call != records) return;
            holder = std::thread([&] {
                oxq::SharedLockGuard shared(lock);
                // The waiting writer is the re-check itself, so its scan has let go of the lock by
                // now. This shared hold keeps the writing frame out until the script has run.
                until([](const auto& c) { return c.waitingWriters > 0; });
                zd::StorageTestAccess::Database(*m_storage)->ExecuteScript(change.c_str());
            });
            // State 2 means two shared holds, the scan's and the holder's. If the hook returned
            // earlier, the scan could end and the writing frame get in before the holder had the
            // lock.
            until([](const auto& c) { return c.state == 2; });
        });
        EXPECT_EQ(m_storage->UpdateByExcludes(m_excluder.get()), 0u);
        holder.join();
        m_excluder->SetHook({});
    }

    // Two records that the scan finds in the wrong state are approved before the update by
    // `reCheck`, which runs the re-check with the approval in between: both stay approved.
    void ApprovalBetweenScanAndUpdate(const std::function<void(const std::u16string&)>& reCheck) {
        const std::uint64_t toExclude = Add(1, 1);  // active, matches: approved meanwhile
        const std::uint64_t toReturn = Add(1, 2);   // excluded, no match: approved meanwhile
        const std::uint64_t alsoExcluded = Add(1, 3);
        const std::uint64_t stays = Add(1, 4);
        SetType(toReturn, 2);
        m_excluder->SetRule([](const auto& ei) {
            const std::string path = save_test::Narrow(ei.srcObject.path);
            return path == "p0" || path == "p2";
        });
        Quiet();

        reCheck(Approve(toExclude, toReturn));
        EXPECT_EQ(Types({toExclude, toReturn, alsoExcluded, stays}), (TypeList{1, 1, 2, 0}));
        // The approval reported its own; the re-check only the record it took out.
        EXPECT_EQ(TakeRemoved(), (Removed{{alsoExcluded, 1}}));
    }

    static std::u16string Approve(std::uint64_t a, std::uint64_t b) {
        return u"update detect set type = 1 where id in (" + Digits(a) + u", " + Digits(b) + u");";
    }
};

TEST_F(InterleavedTest, ApprovalBetweenScanAndUpdateStands) {
    ApprovalBetweenScanAndUpdate(
        [this](const std::u16string& approve) { WriteBetweenScanAndUpdate(4, approve); });
}

// The same approval by another connection of the file (the hand-over's other instance), which
// moves no count of the storage's own connection: the file's version shows it.
TEST_F(InterleavedTest, AnotherConnectionsApprovalBetweenScanAndUpdateStands) {
    ApprovalBetweenScanAndUpdate([this](const std::u16string& approve) {
        m_excluder->SetHook([&](std::uint32_t call) {
            if (call == 4) storage_test::Sqlite(FilePath()).Exec(std::string(approve.begin(), approve.end()));
        });
        EXPECT_EQ(m_storage->UpdateByExcludes(m_excluder.get()), 0u);
        m_excluder->SetHook({});
    });
}

TEST_F(InterleavedTest, DeletionBetweenScanAndUpdateIsNotReportedAgain) {
    Ids ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(Add(i < 6 ? 2 : 3, i));
    }
    m_excluder->SetRule([](const auto&) { return true; });
    Quiet();

    // All twelve records are scanned as matches, then the six of heuristic 2 vanish. The detail
    // rows are deleted first because the subquery finds them through the `detect` rows.
    WriteBetweenScanAndUpdate(
        12,
        u"delete from detectExt where detectId in (select id from detect where heurId = 2);"
        u"delete from detect where heurId = 2;");
    Removed expected;
    for (std::size_t i = 6; i < 12; ++i) {
        expected.emplace_back(ids[i], 3);
    }
    Removed removed = TakeRemoved();
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(ActiveOrder().size(), 0u);
    // The six records of heuristic 3 are excluded, and the deleted ones have not come back.
    EXPECT_EQ(Scalar("select count(*) from detect where type = 2;"), 6);
    EXPECT_EQ(TempRows(), 0);
}

}  // namespace
