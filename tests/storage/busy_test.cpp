// Another connection of the file (the hand-over's other instance, another process) that holds it:
// the storage's calls wait for it, and one that waits in vain is refused as busy and leaves the
// storage's connection as it was, so that every call after the hold succeeds.
#include <host/excluder.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "save_support.h"

namespace {

using save_test::Detection;
using storage_test::Sqlite;

using BusyTest = save_test::SaveTest;

// Every kind of call on the storage, each answering 0 on a free log.
std::vector<oxq::result_t> everyCall(zd::Storage& storage, int round) {
    std::vector<oxq::result_t> answers;
    answers.push_back(storage.SaveDetectInfo(Detection(4, 0, "Z:\\new-" + std::to_string(round), 100)));
    answers.push_back(storage.SaveDetectInfo(Detection(4, 1, "Z:\\repeat", 101)));
    std::vector<std::uint64_t> ids(12);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::vector<vx::heuristic_detect_log::EventRecord> slots(ids.size());
    oxq::range_t<vx::heuristic_detect_log::EventRecord> records{slots.data(), slots.data() + slots.size()};
    answers.push_back(storage.GetEventRecordsByIdBucketGT(
        oxq::range_t<std::uint64_t>{ids.data(), ids.data() + ids.size()}, records));
    std::uint64_t approve = 0;
    answers.push_back(storage.ApproveEventRecords(oxq::range_t<std::uint64_t>{&approve, &approve + 1}));
    const auto excluder = host::make<host::Excluder>();
    answers.push_back(storage.UpdateByExcludes(excluder.get()));
    answers.push_back(storage.DeleteEventRecordsOlderThanTimestamp(4, 50));
    return answers;
}

TEST_F(BusyTest, CallsWaitForTheOtherConnectionAndAllSucceedOnceItLetsGo) {
    Open();
    Save(Detection(4, 1, "Z:\\repeat", 1));
    const std::vector<oxq::result_t> success(6, 0u);

    Sqlite other(FilePath());
    other.Exec("begin immediate;");
    std::thread holder([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Exec("commit;");
    });
    EXPECT_EQ(everyCall(*m_storage, 0), success) << "the calls waited";
    holder.join();

    // Held past the timeout: the changes are refused as busy, the reads go on (the write-ahead log
    // lets readers be), and once the hold ends every call succeeds.
    db::Database::SetBusyTimeout(30);
    Open();
    other.Exec("begin immediate;");
    const std::vector<oxq::result_t> held = everyCall(*m_storage, 1);
    other.Exec("commit;");
    db::Database::SetBusyTimeout(db::Database::DefaultBusyTimeoutMs);
    EXPECT_EQ(held[0], 0x8000004Bu);
    EXPECT_EQ(held[2], 0u) << "a read by id needs no write lock";
    bool traced = false;
    for (const auto& line : m_tracer->Lines()) {
        traced = traced || line.text.find("error: database is locked") != std::string::npos;
    }
    EXPECT_TRUE(traced);
    for (int round = 2; round < 5; ++round) {
        EXPECT_EQ(everyCall(*m_storage, round), success) << "round " << round;
    }
}

// Another connection of the file that changes it without a pause (the hand-over's other
// instance saving a burst, here a plain connection in a loop) frees it only for the moment
// between its commit and its next begin: a waiting save must still find such a moment within
// the busy timeout. SQLite's own timeout, which backs off to 100 ms between tries, missed it
// under Wine (a save of the platform-ABI host's hand-over refused); here it only takes longer
// (125-214 ms for the 20 saves, against 34-61 ms).
TEST_F(BusyTest, ASaveFindsItsTurnWhileAnotherConnectionChangesTheFileWithoutAPause) {
    db::Database::SetBusyTimeout(1000);
    Open();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> otherCommits{0};
    std::thread busy([&] {
        Sqlite other(FilePath());
        other.Exec(
            "pragma synchronous = off;pragma busy_timeout = 5000;create table if not exists spin (x);");
        while (!stop) {
            other.Exec("begin immediate;insert into spin values (1);delete from spin;commit;");
            ++otherCommits;
        }
    });
    while (otherCommits == 0) std::this_thread::yield();
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        refused +=
            m_storage->SaveDetectInfo(Detection(6, 0, "Z:\\mine-" + std::to_string(i), 1)) == 0 ? 0 : 1;
    }
    stop = true;
    busy.join();
    db::Database::SetBusyTimeout(db::Database::DefaultBusyTimeoutMs);
    EXPECT_EQ(refused, 0) << "of 20 saves, while the other committed " << otherCommits << " times";
}

}  // namespace
