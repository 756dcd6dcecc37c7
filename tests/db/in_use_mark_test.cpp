// The in-use mark of the database layer: in the file before any page of a change, kept while a
// change may be half in the file, cleared by a clean close; and the check of a file left in use.
#include <db/database.h>
#include <db/exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "db_test.h"

namespace {

using InUseMarkTest = zd::dbtest::DbTest;

constexpr char16_t Table[] = u"create table t (id integer primary key, v text unique);";

TEST_F(InUseMarkTest, TheMarkIsInTheFileBeforeTheChangeAndGoesAtACleanClose) {
    {
        auto database = Open();
        database->ExecuteScript(Table);
        EXPECT_FALSE(database->LeftInUse());
        database->KeepUseMark();
        EXPECT_EQ(Rows("pragma user_version;"), "0") << "opening alone sets nothing";
        database->BeginTransaction();
        database->ExecuteScript(u"insert into t values (1, 'a');");
        // Another connection reads the file as a death here would leave it.
        EXPECT_EQ(Rows("pragma user_version;"), "1");
        EXPECT_EQ(Rows("select count(*) from t;"), "0");
        database->CommitTransaction();
        EXPECT_TRUE(database->LeftInUse());
        // What fails after a commit has a rollback refused; the committed change is no doubt.
        EXPECT_THROW(database->RollbackTransaction(), db::Exception);
        database->SettleRollback();
    }
    EXPECT_EQ(Rows("pragma user_version;"), "0");
    EXPECT_EQ(Rows("select v from t;"), "'a'");

    // A change outside a transaction gets the mark first when it is run as one; a plain script
    // (the temporary tables of an opening) does not.
    {
        auto database = Open();
        database->ExecuteScript(u"create temp table c (x);");
        EXPECT_EQ(Rows("pragma user_version;"), "0");
        database->ExecuteChange(u"create index if not exists tv on t(v);");
        EXPECT_EQ(Rows("pragma user_version;"), "1");
        database->KeepUseMark();
    }
    EXPECT_EQ(Rows("pragma user_version;"), "0");

    // Without KeepUseMark the layer leaves the header alone.
    {
        auto database = Open();
        database->BeginTransaction();
        database->ExecuteScript(u"insert into t values (2, 'b');");
        database->CommitTransaction();
    }
    EXPECT_EQ(Rows("pragma user_version;"), "0");
}

// A change that the close finds unfinished keeps the mark: the close rolls it back from the
// journal in memory, which nothing can check.
TEST_F(InUseMarkTest, ATransactionLeftOpenAtTheCloseKeepsTheMark) {
    {
        auto database = Open();
        database->ExecuteScript(Table);
        database->KeepUseMark();
        database->BeginTransaction();
        database->ExecuteScript(u"insert into t values (5, 'e');");
    }
    EXPECT_EQ(Rows("pragma user_version;"), "1");
    EXPECT_EQ(Rows("select count(*) from t;"), "0");
}

// A rolled-back change whose pages SQLite already wrote to the file (its cache was full) is
// played back from the journal in memory, and SQLite answers success even when that fails: the
// mark stays. A change that wrote nothing before its rollback leaves nothing to doubt.
TEST_F(InUseMarkTest, ARollbackAfterPagesReachedTheFileKeepsTheMark) {
    for (const bool spilled : {false, true}) {
        SCOPED_TRACE(spilled ? "pages written before the rollback" : "nothing written");
        const char16_t* const name = spilled ? u"spilled.db" : u"small.db";
        {
            auto database = Open(name);
            database->ExecuteScript(Table);
            database->ExecuteScript(u"pragma cache_size = 2;");
            database->KeepUseMark();
            database->BeginTransaction();
            database->ExecuteScript(
                spilled ? u"with recursive n(i) as (select 1 union all select i + 1 from n "
                          u"where i < 2000) insert into t select i, hex(randomblob(200)) from n;"
                        : u"insert into t values (7, 'g');");
            database->RollbackTransaction();
            // A later change that commits does not settle the doubt.
            database->BeginTransaction();
            database->ExecuteScript(u"insert into t values (8, 'h');");
            database->CommitTransaction();
        }
        const char* const file = spilled ? "spilled.db" : "small.db";
        EXPECT_EQ(Rows("pragma user_version;", file), spilled ? "1" : "0");
        EXPECT_EQ(Rows("select count(*) from t;", file), "1");
    }
}

// Of the connections of this process on one file, one opening finds the mark explained by a live
// holder until a holder meets a damaged page; from then on none clears the mark at its close.
TEST_F(InUseMarkTest, ADamageMetByOneHolderKeepsTheMarkForEveryHolder) {
    auto first = Open();
    first->ExecuteScript(Table);
    EXPECT_FALSE(first->JoinLiveHolders()) << "no holder yet";
    first->KeepUseMark();
    first->BeginTransaction();
    first->ExecuteScript(u"insert into t values (1, 'a');");
    first->CommitTransaction();
    auto second = Open();
    EXPECT_TRUE(second->JoinLiveHolders());
    second->KeepUseMark();
    EXPECT_FALSE(Open(u"other.db")->JoinLiveHolders()) << "another file";

    // A schema that no longer parses, which the first reads again at its next statement (the
    // version moved on).
    first->ExecuteScript(
        u"pragma writable_schema = on;"
        u"update sqlite_master set sql = 'create table t (' where name = 't';"
        u"pragma writable_schema = off; pragma schema_version = 1000;");
    try {
        first->ExecuteScalar(u"select count(*) from t;");
        ADD_FAILURE() << "the damage was not met";
    } catch (const db::Exception& e) {
        EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_CORRUPT);
    }
    EXPECT_FALSE(Open()->JoinLiveHolders()) << "a holder met damage";
    first.reset();
    second.reset();
    EXPECT_EQ(Rows("pragma user_version;"), "1") << "the clean close of the second keeps it";
}

}  // namespace
