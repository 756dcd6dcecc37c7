/*
 * Runs prepared statements against a test database and checks what goes in through the binds and
 * comes out through the column readers. A statement is used in a fixed order: Reset, then binds,
 * then Step, which answers true on a row and false when the statement is done. Results are read
 * from the statement while it stands on its row, or by Rows with a query of its own after the
 * change. Failures arrive as db::Exception, and the tests go on using the same statement after
 * one.
 */
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <db/database.h>
#include <db/exception.h>
#include <db/statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db_test.h"

namespace {

using zd::dbtest::DbTest;
using Bytes = std::vector<unsigned char>;

using StatementTest = DbTest;

std::u16string text(const oxq::string16_t& s) {
    return std::u16string(s.data(), s.size());
}

TEST_F(StatementTest, ColumnReadersOfNullEmptyAndFilledValues) {
    // Empty `text` and `bytes` together mean that the readers must give nothing. A row with only
    // one of them filled skips the checks where SQLite would convert: a blob read as text, or text
    // and numbers read as bytes.
    struct Case {
        const char* name;
        const char16_t* sql;
        std::int64_t integer;
        std::u16string text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"NULL", u"select null;", 0, u"", {}},
        {"empty text", u"select '';", 0, u"", {}},
        {"empty blob", u"select x'';", 0, u"", {}},
        {"integer", u"select -9223372036854775808;", INT64_MIN, u"-9223372036854775808", {}},
        {"long text",
         u"select 'h\u00e9llo w\u00f6rld \U0001F600';",
         0,
         u"h\u00e9llo w\u00f6rld \U0001F600",
         {}},
        {"blob", u"select x'00FF10';", 0, u"", {0x00, 0xFF, 0x10}},
    };
    auto database = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto statement = database->CreateStatement(c.sql);
        ASSERT_TRUE(statement->Step());

        // SQLite converts on reading: null, and text or a blob that does not start with a number,
        // give 0.
        EXPECT_EQ(statement->GetInt64(0), c.integer);

        if (c.bytes.empty()) {
            // Old content shows that GetText replaces the string even for null and empty values,
            // where leaving it untouched would go unnoticed with a fresh string.
            oxq::string16_t read(u"stale text, longer than inline");
            statement->GetText(0, read);
            EXPECT_EQ(text(read), c.text);
        }

        const std::span<const unsigned char> bytes = statement->GetBlob(0);
        // The integer row has no `bytes` either, but SQLite hands out its digits as a blob, so
        // `text` must be empty too.
        if (c.bytes.empty() && c.text.empty()) {
            EXPECT_EQ(bytes.data(), nullptr);
            EXPECT_TRUE(bytes.empty());
        }
        if (!c.bytes.empty()) {
            EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.bytes);
        }

        oxq::types::vector_t<unsigned char> vector;
        // With x'00FF10' the vector must end with exactly three bytes; appending to the old four
        // would give seven.
        const unsigned char stale[] = {9, 9, 9, 9};
        vector.append(stale, 4);
        statement->GetBlob(0, vector);
        if (c.text.empty()) {
            EXPECT_EQ(Bytes(vector.begin(), vector.end()), c.bytes);
        }
    }
}

// sqlite3_reset returns the error of the failed step once more; Reset must not raise it a second
// time, and the statement must stay usable.
TEST_F(StatementTest, ResetAfterAFailedStepDoesNotThrow) {
    auto database = Open();
    database->ExecuteScript(u"create table u (x unique); insert into u values (1);");
    auto insert = database->CreateStatement(u"insert into u values (?);");
    insert->Reset();
    insert->BindInt64(0, 1);
    try {
        insert->Step();
        ADD_FAILURE() << "no exception";
    } catch (const db::Exception& e) {
        // Both codes are the primary one (19), not the extended SQLITE_CONSTRAINT_UNIQUE (2067).
        EXPECT_EQ(e.ResultCode(), SQLITE_CONSTRAINT);
        EXPECT_EQ(e.ErrorCode(), SQLITE_CONSTRAINT);
        EXPECT_STREQ(e.what(), "UNIQUE constraint failed: u.x");
    }
    EXPECT_NO_THROW(insert->Reset());
    insert->BindInt64(0, 2);
    EXPECT_FALSE(insert->Step());
    EXPECT_EQ(Rows("select x from u order by x;"), "1;2");
}

// sqlite3_reset alone keeps the bound values. Without the clearing, the second row would be 3|2,
// with the 2 left from the first.
TEST_F(StatementTest, ResetClearsEveryBinding) {
    auto database = Open();
    database->ExecuteScript(u"create table t (a, b);");
    auto insert = database->CreateStatement(u"insert into t values (?, ?);");
    insert->Reset();
    insert->BindInt64(0, 1);
    insert->BindInt64(1, 2);
    insert->Step();
    insert->Reset();
    insert->BindInt64(0, 3);
    insert->Step();
    EXPECT_EQ(Rows("select * from t;"), "1|2;3|NULL");
}

TEST_F(StatementTest, TextAndBlobBindsUseZeroBasedIndexes) {
    auto database = Open();
    database->ExecuteScript(u"create table t (a, b, c, d);");
    auto insert = database->CreateStatement(u"insert into t values (?, ?, ?, ?);");
    const std::u16string value = u"\u00e9t\u00e9 \U0001F600";
    const unsigned char bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    insert->Reset();
    insert->BindText(0, value.c_str());
    insert->BindText(1, nullptr);
    // Three of the four bytes are bound, so 0xEF must not show up in the row: the size counts, not
    // the array.
    insert->BindBlob(2, bytes, 3);
    insert->BindBlob(3, nullptr, 0);
    EXPECT_FALSE(insert->Step());
    EXPECT_EQ(Rows("select a, b, c, d, typeof(a) from t;"),
              "'\u00e9t\u00e9 \U0001F600'|NULL|X'DEADBE'|NULL|'text'");

    // SQLite refuses binds on a statement that was stepped and not reset, so without this the
    // throw below would not prove the index check.
    insert->Reset();
    EXPECT_THROW(insert->BindInt64(4, 1), db::Exception) << "index 4 is SQLite's parameter 5";
}

// SQLite reads a leading U+FEFF or U+FFFE of bound UTF-16 text as a byte-order mark; the text
// must come back as it went in, and not collide with the same text without it.
TEST_F(StatementTest, TextWithALeadingMarkComesBackWhole) {
    const std::u16string cases[] = {
        u"\uFEFFpath", u"\uFFFEpath", u"\uFEFF\uFEFFx", u"\uFEFF", u"\uFFFE", u"path", u"x\uFEFF",
    };
    auto database = Open();
    // The encoding can only be chosen before the first table is created, hence the order in this
    // script.
    database->ExecuteScript(u"pragma encoding = 'utf-16';create table t (a);");
    auto insert = database->CreateStatement(u"insert into t values (?);");
    auto select = database->CreateStatement(u"select a from t where rowid = ?;");
    // The table starts empty and each round inserts one row, so counting up from 1 gives the rowid
    // just inserted.
    std::int64_t rowid = 0;
    for (const std::u16string& value : cases) {
        SCOPED_TRACE(std::string(value.begin(), value.end()));
        insert->Reset();
        insert->BindText(0, value.c_str());
        EXPECT_FALSE(insert->Step());
        select->Reset();
        select->BindInt64(0, ++rowid);
        ASSERT_TRUE(select->Step());
        oxq::string16_t read;
        select->GetText(0, read);
        EXPECT_EQ(text(read), value);
    }
    EXPECT_EQ(Rows("select count(distinct a) from t;"), std::to_string(std::size(cases)));
}

// SQLite's int sizes end at 0x7FFFFFFF; 0x80000000 is the first size beyond and would turn
// negative if narrowed.
TEST_F(StatementTest, BlobLargerThanSqliteTakesIsRefused) {
    auto database = Open();
    auto select = database->CreateStatement(u"select ?;");
    const unsigned char byte = 1;
    select->Reset();
    try {
        // The size is checked before SQLite would read the data.
        select->BindBlob(0, &byte, 0x80000000u);
        ADD_FAILURE() << "no exception";
    } catch (const db::Exception& e) {
        EXPECT_EQ(e.ResultCode(), SQLITE_TOOBIG);
        EXPECT_EQ(e.ErrorCode(), SQLITE_TOOBIG);
    }
    // The refused bind leaves the statement ready: a valid one follows without another Reset.
    select->BindBlob(0, &byte, 1);
    ASSERT_TRUE(select->Step());
    const std::span<const unsigned char> bytes = select->GetBlob(0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), Bytes{1});
}

}  // namespace
