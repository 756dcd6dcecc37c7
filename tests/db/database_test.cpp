#include <db/database.h>
#include <db/exception.h>
#include <db/statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "db_test.h"

namespace {

using zd::dbtest::DbTest;
using zd::dbtest::inspect;
using zd::platform::test::w;

using DatabaseTest = DbTest;

TEST_F(DatabaseTest, ScriptRunsEveryStatementOnceAndSkipsEmptyOnes) {
    struct Case {
        const char* name;
        const char16_t* script;
        const char* expectedRows;  // of "select * from a;"
    };
    // Each script creates table a and leaves rows that tell which statements ran. In "a select is
    // stepped once" the query has two rows, yet the insert after it still runs: a row result does
    // not end the script.
    const Case cases[] = {
        {"empty statement and trailing comment", u"create table a (x);;-- the end", ""},
        {"statements in order",
         u"create table a (x); insert into a values (1);\n insert into a values (2) /* c */ ;", "1;2"},
        {"a select is stepped once",
         u"create table a (x); select 1 union all select 2; insert into a values (3);", "3"},
        {"blanks between statements", u"  ;\t; create table a (x)  ;  ; insert into a values (4) ;  \n ",
         "4"},
        {"last statement without semicolon", u"create table a (x); insert into a values (5)", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per case, since all cases share the directory and a second "create table a" in
        // the same file would fail.
        const std::u16string file =
            u"script-" + std::u16string(c.name, c.name + std::char_traits<char>::length(c.name)) + u".db";
        {
            // The enclosing block closes this connection before the file is inspected.
            auto database = Open(file);
            EXPECT_NO_THROW(database->ExecuteScript(c.script));
        }
        EXPECT_EQ(inspect(temp.Fs() / std::filesystem::path(file), "select * from a;"), c.expectedRows);
    }
}

// Empty and null scripts are both accepted, whereas CreateStatement throws for either.
TEST_F(DatabaseTest, ScriptOfNothingDoesNothing) {
    {
        auto database = Open();
        EXPECT_NO_THROW(database->ExecuteScript(u""));
        EXPECT_NO_THROW(database->ExecuteScript(nullptr));
    }
    EXPECT_EQ(Rows("select count(*) from sqlite_master;"), "0");
}

TEST_F(DatabaseTest, ScriptFailureKeepsWhatRanAndReportsTheFailure) {
    struct Case {
        const char* name;
        const char16_t* script;
        int code;  // both the connection's and the call's
        const char* message;
        const char* expectedRows;
    };
    // One script fails while a statement is compiled, the other while it runs. Both keep row 1 and
    // never reach the insert of 3: a script stops at its first failure and does not undo earlier
    // statements, so a caller who needs all or nothing has to open a transaction around it.
    const Case cases[] = {
        {"prepare fails",
         u"create table a (x unique); insert into a values (1); insert into missing values (2); "
         u"insert into a values (3);",
         SQLITE_ERROR, "no such table: missing", "1"},
        {"step fails",
         u"create table a (x unique); insert into a values (1); insert into a values (1); "
         u"insert into a values (3);",
         SQLITE_CONSTRAINT, "UNIQUE constraint failed: a.x", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the default file name, so the file left by the previous case has to go
        // first.
        std::filesystem::remove(temp.Fs("zd.db"));
        {
            auto database = Open();
            try {
                database->ExecuteScript(c.script);
                ADD_FAILURE() << "no exception";
            } catch (const db::Exception& e) {
                EXPECT_EQ(e.ResultCode(), c.code);
                // For the duplicate row this is SQLite's primary code 19, not the extended code
                // 2067 for a unique constraint.
                EXPECT_EQ(e.ErrorCode(), c.code);
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        EXPECT_EQ(Rows("select * from a;"), c.expectedRows);
    }
}

TEST_F(DatabaseTest, ScalarReadsColumnZeroOfTheFirstRow) {
    auto database = Open();
    database->ExecuteScript(u"create table text (id integer primary key, text text unique);");
    // An aggregate over an empty table still returns one row. Its value is NULL, and NULL + 1
    // stays NULL, so the caller gets 0 and cannot tell it from a stored 0.
    EXPECT_EQ(database->ExecuteScalar(u"select max(id) + 1 from text;"), 0) << "NULL reads as 0";
    database->ExecuteScript(u"insert into text values (41, 'a'); insert into text values (-7, 'b');");
    EXPECT_EQ(database->ExecuteScalar(u"select max(id) + 1 from text;"), 42);
    // Two rows match and the smaller id comes first, so -7 is returned and 41 is ignored.
    EXPECT_EQ(database->ExecuteScalar(u"select id from text order by id;"), -7);
    // The largest 64-bit value would be damaged by a detour through int or double.
    EXPECT_EQ(database->ExecuteScalar(u"select 9223372036854775807;"), INT64_MAX);
}

TEST_F(DatabaseTest, ScalarWithoutRowThrowsQueryResultIsEmpty) {
    auto database = Open();
    database->ExecuteScript(u"create table text (id integer primary key);");
    try {
        database->ExecuteScalar(u"select id from text;");
        ADD_FAILURE() << "no exception";
    } catch (const db::Exception&) {
        ADD_FAILURE() << "a missing row is not a database error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "query result is empty");
    }
    EXPECT_THROW(database->ExecuteScalar(u"select * from missing;"), db::Exception);
    EXPECT_THROW(database->ExecuteScalar(u""), db::StatementImpl::QueryIsEmpty);
}

TEST_F(DatabaseTest, CreateStatementOfNoStatementThrowsQueryIsEmpty) {
    auto database = Open();
    // SQLite compiles each of these without an error but produces no statement, so the layer has
    // to detect the case itself.
    for (const char16_t* sql : {u"", u"   ", u"-- only a comment", u";"}) {
        try {
            database->CreateStatement(sql);
            ADD_FAILURE() << "no exception";
        } catch (const db::StatementImpl::QueryIsEmpty& e) {
            EXPECT_STREQ(e.what(), "query is empty");
        }
    }
    EXPECT_THROW(database->CreateStatement(nullptr), db::StatementImpl::QueryIsEmpty);
    EXPECT_THROW(database->CreateStatement(u"select * from missing;"), db::Exception);
}

// A statement holds a share of its database, which exists only if a shared_ptr owns the object.
// This one is a local variable, so asking for a share throws; Database::Create gives the shared
// form.
TEST_F(DatabaseTest, CreateStatementNeedsSharedOwnership) {
    db::Database database(Path().c_str());
    EXPECT_THROW(database.CreateStatement(u"select 1;"), std::bad_weak_ptr);
}

TEST_F(DatabaseTest, OpenFailureThrowsCantOpen) {
    struct Case {
        const char* name;
        std::u16string path;
    };
    const Case cases[] = {
        {"missing directory", Path(u"missing\\zd.db")},
#if !defined(_WIN32)
        {"no native form", u"C:\\zd.db"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            db::Database::Create(c.path.c_str());
            ADD_FAILURE() << "no exception";
        } catch (const db::Exception& e) {
            EXPECT_EQ(e.ResultCode(), SQLITE_CANTOPEN);
            EXPECT_EQ(e.ErrorCode(), SQLITE_CANTOPEN);
            EXPECT_STREQ(e.what(), "unable to open database file");
        }
    }
    // A failed open must not create the missing directory.
    EXPECT_FALSE(std::filesystem::exists(temp.Fs("missing")));
}

// An empty name (the start-up's expansion failed) is SQLite's private temporary database: each
// connection has its own, and nothing lands in the directory.
TEST_F(DatabaseTest, EmptyNameOpensAPrivateTemporaryDatabase) {
    auto first = db::Database::Create(u"");
    auto second = db::Database::Create(u"");
    first->ExecuteScript(u"create table a (x); insert into a values (41);");
    EXPECT_EQ(first->ExecuteScalar(u"select x + 1 from a;"), 42);
    // The table made through the first connection is absent here, although both were opened with
    // the same empty name.
    EXPECT_EQ(second->ExecuteScalar(u"select count(*) from sqlite_master;"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp.Fs()));
}

TEST_F(DatabaseTest, FileStaysOpenWhileAStatementLives) {
    auto database = Open();
    database->ExecuteScript(u"create table a (x); insert into a values (1);");
    auto statement = database->CreateStatement(u"select x from a;");
    database.reset();

    // The statement's share keeps the connection usable.
    EXPECT_TRUE(statement->Step());
    EXPECT_EQ(statement->GetInt64(0), 1);
    statement->Reset();
#if defined(_WIN32)
    EXPECT_FALSE(DeleteFileW(w(Path())));
#else
    EXPECT_EQ(zd::dbtest::openFilesUnder(temp.Fs()).size(), 1u);
#endif

    statement.reset();
    EXPECT_TRUE(zd::dbtest::openFilesUnder(temp.Fs()).empty());
    EXPECT_TRUE(DeleteFileW(w(Path())));
    EXPECT_EQ(GetFileAttributesW(w(Path())), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DatabaseTest, KeptTransactionStatementsServeRepeatedly) {
    auto database = Open();
    database->ExecuteScript(u"create table a (x);");
    auto insert = database->CreateStatement(u"insert into a values (1);");
    // Each round inserts one row that is rolled back and one that is committed, so two rounds
    // leave 2 rows. The second round shows that the insert and the transaction calls can be used
    // again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        database->BeginTransaction();
        insert->Reset();
        insert->Step();
        database->RollbackTransaction();
        database->BeginTransaction();
        insert->Reset();
        insert->Step();
        database->CommitTransaction();
    }
    EXPECT_EQ(Rows("select count(*) from a;"), "2");

    try {
        database->CommitTransaction();
        ADD_FAILURE() << "no exception";
    } catch (const db::Exception& e) {
        EXPECT_EQ(e.ResultCode(), SQLITE_ERROR);
        EXPECT_STREQ(e.what(), "cannot commit - no transaction is active");
    }
    EXPECT_THROW(database->RollbackTransaction(), db::Exception);
    // A refused statement is usable again.
    database->BeginTransaction();
    database->RollbackTransaction();
}

TEST_F(DatabaseTest, FileNameReachesTheFileSystemUnchanged) {
    // Covers a two-byte, a three-byte and a four-byte UTF-8 character; the last is a surrogate
    // pair in UTF-16, which a conversion unit by unit would break.
    const std::u16string name = u"zd-\u00e9\u4e2d\U0001F600.db";
    {
        auto database = Open(name);
        database->ExecuteScript(u"create table a (x);");
    }
    EXPECT_TRUE(std::filesystem::exists(temp.Fs() / std::filesystem::path(u8"zd-\u00e9\u4e2d\U0001F600.db")));
}

}  // namespace

namespace {

// Connections opened while one lives wait `ms` for a busy file.
class BusyTimeout {
public:
    explicit BusyTimeout(int ms) noexcept : m_saved(db::Database::BusyTimeout()) {
        db::Database::SetBusyTimeout(ms);
    }
    ~BusyTimeout() { db::Database::SetBusyTimeout(m_saved); }
    BusyTimeout(const BusyTimeout&) = delete;
    BusyTimeout& operator=(const BusyTimeout&) = delete;

private:
    int m_saved;
};

// Two connections of one file, as two instances of the component have them: a change of one
// that meets the other's change waits for its end, and one that waits in vain fails as busy and
// leaves nothing behind that would fail the connection's later changes.
TEST_F(DatabaseTest, AChangeWaitsForTheOtherConnectionAndABusyOneLeavesNothingInProgress) {
    const BusyTimeout wait(2000);
    auto first = Open();
    first->ExecuteScript(u"pragma journal_mode = wal;create table t (x);");
    auto insert = first->CreateStatement(u"insert into t values (1);");
    auto other = Open();

    other->BeginTransaction();
    std::thread holder([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        other->CommitTransaction();
    });
    first->BeginTransaction();
    holder.join();
    EXPECT_FALSE(insert->Step()) << "waited for the other's commit";
    first->CommitTransaction();

    db::Database::SetBusyTimeout(20);
    auto impatient = Open();
    auto impatientInsert = impatient->CreateStatement(u"insert into t values (2);");
    other->BeginTransaction();
    try {
        impatientInsert->Step();
        ADD_FAILURE() << "stepped while the other held the file";
    } catch (const db::Exception& e) {
        EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_BUSY);
        EXPECT_STREQ(e.what(), "database is locked");
    }
    EXPECT_THROW(impatient->BeginTransaction(), db::Exception);
    other->CommitTransaction();
    // The file is free: the refused statement is not left running, so the next change commits.
    impatient->BeginTransaction();
    impatient->ExecuteScript(u"insert into t values (3);");
    EXPECT_NO_THROW(impatient->CommitTransaction());
    EXPECT_EQ(Rows("select x from t order by x;"), "1;3");
}

}  // namespace
