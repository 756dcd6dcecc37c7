// The in-use mark: a log whose last run did not close it is checked at opening and rebuilt when
// it does not check whole; a log that was closed cleanly is opened without reading it whole.
#include <db/exception.h>
#include <sqlite3.h>
#if !defined(_WIN32)
#include <support/fault_vfs.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "save_support.h"

namespace {

using save_test::Detection;
using storage_test::Sqlite;
#if !defined(_WIN32)
using zd_test::FaultVfs;
#endif

constexpr char RebuildLine[] = ", errorCode: 0000000b, resultCode: 0000000b, msg: '";

class InUseMark : public save_test::SaveTest {
protected:
    // A log of `count` records of their own paths, built and closed through a storage.
    void Fill(unsigned count) {
        Open();
        for (unsigned i = 0; i < count; ++i) {
            Save(Detection(7 + i % 30, i % 2, "Z:\\data\\file-" + std::to_string(i), 1000 + i,
                           std::string(40, 'd')));
        }
        m_storage.reset();
    }
    std::int64_t Mark() { return Scalar("pragma user_version"); }
    // Opens the storage; the lines its opening traced.
    std::vector<host::Tracer::Line> OpenTraced() {
        TakeLines();
        m_storage = std::make_unique<zd::Storage>(FileName().c_str(), m_listener.get());
        return TakeLines();
    }
#if !defined(_WIN32)
    // The pages one opening and close of the storage reads through `vfs`.
    std::int64_t ReadsOfAStart(FaultVfs& vfs) {
        vfs.ResetCounts();
        Open();
        const std::uint64_t reads = vfs.Calls(FaultVfs::Op::Read);
        m_storage.reset();
        return static_cast<std::int64_t>(reads);
    }
#endif
    // What a run that died leaves in the header.
    void LeaveMarked() {
        Sqlite(FilePath()).Exec("pragma user_version = 1;");
    }
    // Whether an opening traced a rebuild.
    static bool Rebuilt(const std::vector<host::Tracer::Line>& lines) {
        for (const auto& line : lines) {
            if (line.text.find(", errorCode: ") != std::string::npos) return true;
        }
        return false;
    }
};

#if !defined(_WIN32)
// The check reads every page; an opening without it reads a part.
TEST_F(InUseMark, OnlyAStartAfterADeathReadsTheWholeLog) {
    Fill(6000);
    ASSERT_EQ(Mark(), 0) << "cleared by the clean close";
    const std::int64_t pages = Scalar("pragma page_count");
    ASSERT_GT(pages, 100);
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    FaultVfs vfs;
    const auto readsOfAStart = [&] { return ReadsOfAStart(vfs); };

    // The opening's own queries read a part of the log that grows with it (a quarter here).
    const std::int64_t clean = readsOfAStart();
    EXPECT_LT(clean, pages / 2) << "a clean start";

    LeaveMarked();
    const std::int64_t afterDeath = readsOfAStart();
    EXPECT_GE(afterDeath, pages) << "every page read";
    EXPECT_LT(afterDeath, 2 * pages) << "once";
    EXPECT_EQ(Mark(), 0) << "the checked log, closed cleanly";
    EXPECT_EQ(Scalar("select count(*) from detect"), 6000);

    EXPECT_EQ(readsOfAStart(), clean) << "the start after it";
}

#endif

// Two storages on one file, as the main object's hand-over has them: whichever closes first, the
// mark is in the file before every change of the other, and the last clean close clears it.
TEST_F(InUseMark, TwoStoragesOnOneFileKeepTheMarkBeforeEveryChange) {
    for (const bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "the first closes first" : "the second closes first");
        std::filesystem::remove(FilePath());
        Fill(3);
        auto first = std::make_unique<zd::Storage>(FileName().c_str(), nullptr);
        ASSERT_EQ(first->SaveDetectInfo(Detection(8, 0, "Z:\\a", 1)), 0u);
        EXPECT_EQ(Mark(), 1);
        // The second opens a log that the first holds marked, and keeps its records.
        TakeLines();
        auto second = std::make_unique<zd::Storage>(FileName().c_str(), nullptr);
        EXPECT_FALSE(Rebuilt(TakeLines()));
        EXPECT_EQ(Scalar("select count(*) from detect"), 4);

        auto& closing = firstClosesFirst ? first : second;
        auto& going = firstClosesFirst ? second : first;
        closing.reset();
        EXPECT_EQ(Mark(), 0) << "a clean close clears it";
        ASSERT_EQ(going->SaveDetectInfo(Detection(9, 0, "Z:\\b", 2)), 0u);
        EXPECT_EQ(Mark(), 1) << "set again before the other's next change";
        ASSERT_EQ(going->SaveDetectInfo(Detection(9, 1, "Z:\\c", 3)), 0u);
        EXPECT_EQ(Mark(), 1);
        going.reset();
        EXPECT_EQ(Mark(), 0);
        EXPECT_EQ(Scalar("select count(*) from detect"), 6);
    }
}

#if !defined(_WIN32)
// The hand-over's second storage opens the log while the first holds it marked: a live holder that
// met nothing doubtful explains the mark, and the second reads the log no more than a clean start
// does, so the first's saves go on. One that met a doubt (a commit that failed, busy here) has the
// second check the log, and keeps the mark when both close. Once every holder has gone, a marked
// log is a death's again.
TEST_F(InUseMark, AMarkThatALiveStorageExplainsIsNotChecked) {
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    FaultVfs vfs;
    for (const bool doubted : {false, true}) {
        SCOPED_TRACE(doubted ? "the first met a doubt" : "the first met nothing");
        std::filesystem::remove(FilePath());
        Fill(6000);
        const std::int64_t pages = Scalar("pragma page_count");
        auto first = std::make_unique<zd::Storage>(FileName().c_str(), nullptr);
        ASSERT_EQ(first->SaveDetectInfo(Detection(8, 0, "Z:\\a", 1)), 0u);
        ASSERT_EQ(Mark(), 1);
        if (doubted) {
            // A reader's shared lock keeps the commit from writing.
            Sqlite reader(FilePath());
            reader.Exec("begin; select count(*) from detect;");
            EXPECT_NE(first->SaveDetectInfo(Detection(8, 0, "Z:\\b", 2)), 0u);
        }
        vfs.ResetCounts();
        auto second = std::make_unique<zd::Storage>(FileName().c_str(), nullptr);
        const auto reads = static_cast<std::int64_t>(vfs.Calls(FaultVfs::Op::Read));
        if (doubted) {
            EXPECT_GE(reads, pages) << "checked";
        } else {
            EXPECT_LT(reads, pages / 2) << "as a clean start";
        }
        EXPECT_EQ(first->SaveDetectInfo(Detection(9, 0, "Z:\\c", 3)), 0u);
        first.reset();
        second.reset();
        EXPECT_EQ(Mark(), doubted ? 1 : 0);
        EXPECT_EQ(Scalar("select count(*) from detect"), 6002);

        LeaveMarked();
        EXPECT_GE(ReadsOfAStart(vfs), pages) << "no holder left";
        EXPECT_EQ(Mark(), 0);
    }
}

#endif

// A log that does not check whole is rebuilt with the rebuild's trace, only when it is marked: an
// unmarked one was closed cleanly and is not read whole.
TEST_F(InUseMark, AMarkedLogThatDoesNotCheckWholeIsRebuilt) {
    struct Case {
        const char* name;
        const char* damage;
        const char* finding;  // the start of the traced message
    };
    const Case cases[] = {
        // The table's pages and the index's pages from two different states, as a torn commit
        // leaves them: the rows that a second table of the same shape holds.
        {"an index that disagrees with its table",
         "create table other (id integer primary key, text text unique);"
         "insert into other select id + 1000, text || 'x' from text;"
         "pragma writable_schema = on;"
         "update sqlite_master set rootpage = (select rootpage from sqlite_master where name = 'other') + 0 "
         "where name = 'text';",
         ""},
        {"a row that refers to a missing one",
         "delete from text where id = (select max(pathId) from object);", "foreign key violation: object "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool marked : {false, true}) {
            SCOPED_TRACE(marked ? "marked" : "not marked");
            std::filesystem::remove(FilePath());
            Fill(20);
            {
                Sqlite file(FilePath());
                file.Exec(c.damage);
            }
            if (marked) LeaveMarked();
            const auto lines = OpenTraced();
            m_storage.reset();
            if (!marked) {
                EXPECT_FALSE(Rebuilt(lines));
                EXPECT_EQ(Scalar("select count(*) from detect"), 20);
                continue;
            }
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_NE(lines[1].text.find(std::string(RebuildLine) + c.finding), std::string::npos)
                << lines[1].text;
            EXPECT_EQ(Scalar("select count(*) from detect"), 0);
            EXPECT_EQ(Rows("pragma integrity_check"), std::vector<std::string>{"ok"});
            EXPECT_EQ(Mark(), 0);
        }
    }
}

#if !defined(_WIN32)
// A check that fails for a reason that may pass (a read error, a busy lock) throws, and the log
// stays as it is, still marked; the next start checks it and keeps it.
TEST_F(InUseMark, ACheckThatFailsTransientlyKeepsTheLog) {
    Fill(200);
    LeaveMarked();
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    FaultVfs vfs;
    const auto readsOfAStart = [&] { return static_cast<std::uint64_t>(ReadsOfAStart(vfs)); };
    // The check comes first, before the opening's own queries, which its reads leave cached: the
    // reads it adds to a start are the first ones of a start after a death. A failure in what the
    // opening adds to the file afterwards is met there (the added indexes wait for the next start).
    const std::uint64_t checked = readsOfAStart();
    const std::uint64_t reads = checked - readsOfAStart();
    ASSERT_GT(reads, 20u);
    LeaveMarked();
    struct Case {
        FaultVfs::Op op;
        FaultVfs::Fault fault;
        std::uint64_t nth;
        bool persistent;
    };
    // A read that fails once the check reports as a finding; one that fails for good, as its own
    // failure.
    std::vector<Case> cases;
    for (std::uint64_t nth = 1; nth <= reads; nth += 5) {
        cases.push_back({FaultVfs::Op::Read, FaultVfs::Fault::IoError, nth, false});
        cases.push_back({FaultVfs::Op::Read, FaultVfs::Fault::IoError, nth, true});
    }
    cases.push_back({FaultVfs::Op::Lock, FaultVfs::Fault::Busy, 1, true});
    cases.push_back({FaultVfs::Op::Lock, FaultVfs::Fault::Busy, 2, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(zd_test::ToString(c.op)) + " " + zd_test::ToString(c.fault) + " " +
                     std::to_string(c.nth) + (c.persistent ? " persistent" : " once"));
        vfs.Arm(c.op, c.nth, c.fault, c.persistent);
        EXPECT_THROW(Open(), db::Exception);
        vfs.Disarm();
        EXPECT_EQ(Mark(), 1);
        EXPECT_EQ(Scalar("select count(*) from detect"), 200);
    }
    Open();
    m_storage.reset();
    EXPECT_EQ(Scalar("select count(*) from detect"), 200);
    EXPECT_EQ(Mark(), 0);
}

#endif

// A damaged page met while running fails the operation as before and leaves the log marked,
// also by a run that changed nothing, so that the next start checks it and rebuilds it.
TEST_F(InUseMark, DamageMetWhileRunningMarksTheLog) {
    Fill(200);
    const std::int64_t root = Scalar("select rootpage from sqlite_master where name = 'detect'");
    const std::int64_t pageSize = Scalar("pragma page_size");
    Open();
    std::uint64_t count = 0;
    ASSERT_EQ(m_storage->GetEventRecordsCount(0, &count), 0u);
    {
        // Zeros over the table's root page, and the header's change counter moved on, so that the
        // storage's connection reads the file again.
        std::fstream file(FilePath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((root - 1) * pageSize);
        file.write(std::string(static_cast<std::size_t>(pageSize), '\0').data(), pageSize);
        unsigned char counter[4];
        file.seekg(24);
        file.read(reinterpret_cast<char*>(counter), 4);
        counter[3] = static_cast<unsigned char>(counter[3] + 1);
        file.seekp(24);
        file.write(reinterpret_cast<const char*>(counter), 4);
    }
    std::vector<vx::heuristic_detect_log::EventRecord> slots(5);
    oxq::range_t<vx::heuristic_detect_log::EventRecord> records{slots.data(), slots.data() + slots.size()};
    EXPECT_NE(m_storage->GetEventRecords(7, 0, 5, records), 0u);
    m_storage.reset();
    EXPECT_EQ(Mark(), 1);

    EXPECT_TRUE(Rebuilt(OpenTraced()));
    m_storage.reset();
    EXPECT_EQ(Scalar("select count(*) from detect"), 0);
}

}  // namespace
