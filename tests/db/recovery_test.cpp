// The recovery's judgement of a failed opening, its checks, its second look and the setting aside
// of a damaged log with its side files.
#include <db/database.h>
#include <db/exception.h>
#include <db/recovery.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db_test.h"

namespace {

using RecoveryTest = zd::dbtest::DbTest;
using db::recovery::Verdict;

constexpr char16_t Tables[] =
    u"create table p (id integer primary key);"
    u"create table c (id integer primary key, pId integer, foreign key(pId) references p(id));"
    u"insert into p values (1);insert into c values (1, 1);";

TEST(RecoveryJudge, OnlyDamageAndMisfitTablesLeadAwayFromTheLog) {
    const struct {
        int errorCode;
        bool fileExists;
        bool preparing;
        Verdict verdict;
        const char* label;
    } cases[] = {
        {SQLITE_CANTOPEN, false, false, Verdict::Rebuild, "no file at the name"},
        {SQLITE_CANTOPEN, true, false, Verdict::Keep, "a file that would not open"},
        {SQLITE_CORRUPT, true, false, Verdict::Confirm, "damage while loading the schema"},
        {SQLITE_NOTADB, true, false, Verdict::Confirm, "not a database"},
        {SQLITE_IOERR_READ, true, false, Verdict::Keep, "a failed read"},
        {SQLITE_IOERR_SHORT_READ, true, true, Verdict::Keep, "a short read"},
        {SQLITE_FULL, true, false, Verdict::Keep, "a full disk"},
        {SQLITE_BUSY, true, true, Verdict::Keep, "busy"},
        {SQLITE_LOCKED, true, false, Verdict::Keep, "locked"},
        {SQLITE_NOMEM, true, true, Verdict::Keep, "no memory"},
        {SQLITE_READONLY, true, false, Verdict::Keep, "read-only"},
        {SQLITE_PERM, true, false, Verdict::Keep, "no rights"},
        {SQLITE_ERROR, true, true, Verdict::Rebuild, "a table or column missing"},
        {SQLITE_ERROR, true, false, Verdict::Keep, "an error outside the statements"},
        {SQLITE_PROTOCOL, true, false, Verdict::Keep, "anything else"},
    };
    for (const auto& c : cases) {
        const db::Exception failure("failure", c.errorCode, c.errorCode);
        EXPECT_EQ(db::recovery::Judge(failure, c.fileExists, c.preparing), c.verdict) << c.label;
    }
    // The call's own code counts as the connection's does.
    EXPECT_EQ(db::recovery::Judge(db::Exception("x", SQLITE_ERROR, SQLITE_CORRUPT), true, true),
              Verdict::Confirm);
}

TEST_F(RecoveryTest, TheMarkIsSetAndClearedInTheHeader) {
    auto database = Open();
    database->ExecuteScript(Tables);
    EXPECT_FALSE(db::recovery::Marked(*database));
    db::recovery::Mark(*database);
    EXPECT_TRUE(db::recovery::Marked(*database));
    EXPECT_EQ(Rows("pragma user_version;"), "1");
    db::recovery::ClearMark(*database);
    EXPECT_EQ(Rows("pragma user_version;"), "0");
}

// A schema that no longer parses, and a row whose referenced row is gone: both are found by the
// check and by the second look, which a whole file passes.
TEST_F(RecoveryTest, TheCheckAndTheSecondLookFindDamageAndPassAWholeFile) {
    Open()->ExecuteScript(Tables);
    EXPECT_NO_THROW(db::recovery::CheckWhole(*Open()));
    EXPECT_FALSE(db::recovery::ConfirmDamage(Path().c_str()));

    Open()->ExecuteScript(u"pragma foreign_keys = off;delete from p;");
    try {
        db::recovery::CheckWhole(*Open());
        ADD_FAILURE() << "an orphaned row passed";
    } catch (const db::Exception& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_CORRUPT);
        EXPECT_EQ(std::string(e.what()).rfind("foreign key violation: c 1 p", 0), 0u) << e.what();
    }
    EXPECT_TRUE(db::recovery::ConfirmDamage(Path().c_str()));

    Open(u"schema.db")
        ->ExecuteScript(
            u"create table t (x);pragma writable_schema = on;"
            u"update sqlite_master set sql = 'create table t (' where name = 't';"
            u"pragma writable_schema = off;");
    EXPECT_TRUE(db::recovery::ConfirmDamage(Path(u"schema.db").c_str()));

    std::ofstream(temp.Fs("text.db")) << std::string(8192, 'x');
    EXPECT_TRUE(db::recovery::ConfirmDamage(Path(u"text.db").c_str())) << "not a database";
}

// A damaged log goes aside whole, its write-ahead log with it: the copy still shows the commits
// that only the write-ahead log held, and nothing of it stays at the log's name to be replayed
// onto a new log.
TEST_F(RecoveryTest, SettingAsideMovesTheLogWithItsSideFilesOrRemovesAnEmptyOne) {
    std::ofstream(temp.Fs("zd.db.damaged")) << "an older copy";
    std::ofstream(temp.Fs("zd.db.damaged-wal")) << "its log";
    {
        auto database = Open();
        database->ExecuteScript(u"pragma journal_mode = wal;pragma wal_autocheckpoint = 0;");
        database->ExecuteScript(Tables);
        database->ExecuteScript(u"insert into p values (2);");
        // Left unclosed for the copy, as a death leaves it.
        ASSERT_TRUE(std::filesystem::exists(temp.Fs("zd.db-wal")));
        std::filesystem::copy_file(temp.Fs("zd.db"), temp.Fs("copy.db"));
        std::filesystem::copy_file(temp.Fs("zd.db-wal"), temp.Fs("copy.db-wal"));
    }
    for (const char* name : {"zd.db", "zd.db-wal"}) {
        std::filesystem::rename(temp.Fs(std::string("copy") + (name + 2)), temp.Fs(name));
    }
    std::ofstream(temp.Fs("zd.db-shm")) << "stale index";

    db::recovery::SetAside(Path().c_str(), true);
    for (const char* name : {"zd.db", "zd.db-wal", "zd.db-shm", "zd.db-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(temp.Fs(name))) << name;
    }
    EXPECT_EQ(Rows("select count(*) from p;", "zd.db.damaged"), "2") << "the copy keeps its log";
    EXPECT_EQ(db::recovery::DamagedName(Path().c_str()), Path(u"zd.db.damaged"));

    Open()->ExecuteScript(u"create table t (x);");
    db::recovery::SetAside(Path().c_str(), false);
    EXPECT_FALSE(std::filesystem::exists(temp.Fs("zd.db")));
    EXPECT_EQ(Rows("select count(*) from p;", "zd.db.damaged"), "2") << "the damaged copy stays";
}

}  // namespace
