// The damage mark: a log whose last run met a damaged page is checked at opening and set aside when
// it does not check whole; a log that a run left without closing (a death) is opened as a clean
// start opens one, without reading it whole.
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

class DamageMark : public save_test::SaveTest {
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
    // What a run that met a damaged page leaves in the header.
    void LeaveMarked() {
        Sqlite(FilePath()).Exec("pragma user_version = 1;");
    }
    // The files as a death would leave them at this moment: the log and its write-ahead log as
    // they are between two commits of an open storage, which the test then drops.
    void LeaveAsADeathWould() {
        const std::string copy = FilePath() + ".copy";
        std::filesystem::copy_file(FilePath(), copy);
        std::filesystem::copy_file(FilePath() + "-wal", copy + "-wal");
        m_storage.reset();
        std::filesystem::rename(copy, FilePath());
        std::filesystem::rename(copy + "-wal", FilePath() + "-wal");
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
// The check reads every page, and runs only on a marked log: a start after a death reads what a
// clean start reads, and the write-ahead log the death left.
TEST_F(DamageMark, OnlyAMarkedLogIsReadWhole) {
    Fill(6000);
    ASSERT_EQ(Mark(), 0);
    const std::int64_t pages = Scalar("pragma page_count");
    ASSERT_GT(pages, 100);
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    FaultVfs vfs;
    const auto readsOfAStart = [&] { return ReadsOfAStart(vfs); };

    // The opening's own queries read a part of the log that grows with it (a quarter here).
    const std::int64_t clean = readsOfAStart();
    EXPECT_LT(clean, pages / 2) << "a clean start";

    Open();
    ASSERT_EQ(m_storage->SaveDetectInfo(Detection(8, 0, "Z:\\after", 1)), 0u);
    LeaveAsADeathWould();
    TakeLines();
    const std::int64_t afterDeath = readsOfAStart();
    EXPECT_FALSE(Rebuilt(TakeLines()));
    EXPECT_LT(afterDeath, pages / 2) << "a start after a death";
    EXPECT_EQ(Scalar("select count(*) from detect"), 6001) << "the last save is kept";

    LeaveMarked();
    const std::int64_t marked = readsOfAStart();
    EXPECT_GE(marked, pages) << "every page read";
    EXPECT_LT(marked, 2 * pages) << "once";
    EXPECT_EQ(Mark(), 0) << "cleared once the log checked whole";
    EXPECT_EQ(Scalar("select count(*) from detect"), 6001);
}

#endif

// Two storages on one file, as the main object's hand-over has them, both saving: whichever
// closes first, neither leaves a mark, and the next start keeps every record of both.
TEST_F(DamageMark, TwoStoragesOnOneFileLeaveNoMark) {
    for (const bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "the first closes first" : "the second closes first");
        std::filesystem::remove(FilePath());
        Fill(3);
        auto first = std::make_unique<zd::Storage>(FileName().c_str(), nullptr);
        auto second = std::make_unique<zd::Storage>(FileName().c_str(), nullptr);
        ASSERT_EQ(first->SaveDetectInfo(Detection(8, 0, "Z:\\a", 1)), 0u);
        ASSERT_EQ(second->SaveDetectInfo(Detection(9, 0, "Z:\\b", 2)), 0u);
        (firstClosesFirst ? first : second).reset();
        ASSERT_EQ((firstClosesFirst ? second : first)->SaveDetectInfo(Detection(9, 1, "Z:\\c", 3)), 0u);
        first.reset();
        second.reset();
        EXPECT_EQ(Mark(), 0);
        EXPECT_FALSE(Rebuilt(OpenTraced()));
        m_storage.reset();
        EXPECT_EQ(Scalar("select count(*) from detect"), 6);
    }
}

// A log that does not check whole is set aside and rebuilt with the rebuild's trace, only when it
// is marked: an unmarked one met no damage and is not read whole.
TEST_F(DamageMark, AMarkedLogThatDoesNotCheckWholeIsSetAside) {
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
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_NE(lines[1].text.find(std::string(RebuildLine) + c.finding), std::string::npos)
                << lines[1].text;
            EXPECT_NE(lines[2].text.find(", damaged log kept as: '"), std::string::npos) << lines[2].text;
            EXPECT_EQ(Scalar("select count(*) from detect"), 0);
            EXPECT_EQ(Sqlite(FilePath() + ".damaged").Scalar("select count(*) from detect"), 20);
            EXPECT_EQ(Rows("pragma integrity_check"), std::vector<std::string>{"ok"});
            EXPECT_EQ(Mark(), 0);
        }
    }
}

#if !defined(_WIN32)
// A check that fails for a reason that may pass (a read error, a busy lock) throws, and the log
// stays as it is, still marked; the next start checks it and keeps it. A read that fails once
// while the schema loads, which SQLite answers as damage, is looked at again on a fresh
// connection, and that start goes on with the log.
TEST_F(DamageMark, ACheckThatFailsTransientlyKeepsTheLog) {
    Fill(200);
    LeaveMarked();
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    const storage_test::ShortBusyTimeout shortWait;
    FaultVfs vfs;
    const auto readsOfAStart = [&] { return static_cast<std::uint64_t>(ReadsOfAStart(vfs)); };
    const std::uint64_t checked = readsOfAStart();
    const std::uint64_t reads = checked - readsOfAStart();
    ASSERT_GT(reads, 10u) << "the check reads the log whole";
    LeaveMarked();
    struct Case {
        FaultVfs::Op op;
        FaultVfs::Fault fault;
        std::uint64_t nth;
        bool persistent;
    };
    std::vector<Case> cases;
    for (std::uint64_t nth = 1; nth <= checked; nth += 5) {
        cases.push_back({FaultVfs::Op::Read, FaultVfs::Fault::IoError, nth, false});
        cases.push_back({FaultVfs::Op::Read, FaultVfs::Fault::IoError, nth, true});
    }
    cases.push_back({FaultVfs::Op::Lock, FaultVfs::Fault::Busy, 1, true});
    cases.push_back({FaultVfs::Op::Lock, FaultVfs::Fault::Busy, 2, true});
    int started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(zd_test::ToString(c.op)) + " " + zd_test::ToString(c.fault) + " " +
                     std::to_string(c.nth) + (c.persistent ? " persistent" : " once"));
        vfs.Arm(c.op, c.nth, c.fault, c.persistent);
        TakeLines();
        bool opened = false;
        try {
            Open();
            opened = true;
        } catch (const db::Exception&) {
        }
        vfs.Disarm();
        const auto lines = TakeLines();
        for (const auto& line : lines) {
            EXPECT_EQ(line.text.find("damaged log kept as"), std::string::npos) << line.text;
        }
        EXPECT_FALSE(std::filesystem::exists(FilePath() + ".damaged"));
        m_storage.reset();
        EXPECT_EQ(Mark(), opened ? 0 : 1);
        EXPECT_EQ(Scalar("select count(*) from detect"), 200);
        if (opened) {
            EXPECT_FALSE(c.persistent && c.op == FaultVfs::Op::Read)
                << "reads that keep failing fail the start";
            ++started;
            LeaveMarked();
        }
    }
    EXPECT_GT(started, 0) << "no failure was looked at again";
    Open();
    m_storage.reset();
    EXPECT_EQ(Scalar("select count(*) from detect"), 200);
    EXPECT_EQ(Mark(), 0);
}

#endif

// A damaged page met while running fails the operation as before and leaves the log marked,
// also by a run that changed nothing, so that the next start checks it, sets it aside and
// rebuilds it.
TEST_F(DamageMark, DamageMetWhileRunningMarksTheLog) {
    Fill(200);
    const std::int64_t root = Scalar("select rootpage from sqlite_master where name = 'detect'");
    const std::int64_t pageSize = Scalar("pragma page_size");
    Open();
    std::uint64_t count = 0;
    ASSERT_EQ(m_storage->GetEventRecordsCount(0, &count), 0u);
    {
        // Zeros over the table's root page, which the last close wrote into the file itself.
        std::fstream file(FilePath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((root - 1) * pageSize);
        file.write(std::string(static_cast<std::size_t>(pageSize), '\0').data(), pageSize);
    }
    // Another connection's commit makes the storage's connection drop its cached pages.
    Sqlite(FilePath()).Exec("insert into text values (100000, 'other');");
    std::vector<vx::heuristic_detect_log::EventRecord> slots(5);
    oxq::range_t<vx::heuristic_detect_log::EventRecord> records{slots.data(), slots.data() + slots.size()};
    EXPECT_NE(m_storage->GetEventRecords(7, 0, 5, records), 0u);
    m_storage.reset();
    EXPECT_EQ(Mark(), 1);

    EXPECT_TRUE(Rebuilt(OpenTraced()));
    m_storage.reset();
    EXPECT_EQ(Scalar("select count(*) from detect"), 0);
    EXPECT_TRUE(std::filesystem::exists(FilePath() + ".damaged"));
}

}  // namespace
