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
    }
    EXPECT_EQ(Rows("pragma user_version;"), "0");
    EXPECT_EQ(Rows("select v from t;"), "'a'");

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

}  // namespace
