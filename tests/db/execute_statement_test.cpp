#include <component/oxq/rtl/vector.h>
#include <db/database.h>
#include <db/execute_statement.h>
#include <db/statement.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "db_test.h"

namespace {

using zd::dbtest::DbTest;
using ByteVector = oxq::types::vector_t<unsigned char>;

using ExecuteStatementTest = DbTest;

// The element count is cast to 32 bits for append; the lists used here hold a few bytes at most.
ByteVector bytes(std::initializer_list<unsigned char> values) {
    ByteVector vector;
    vector.append(values.begin(), static_cast<std::uint32_t>(values.size()));
    return vector;
}

// The thread-id cookie keeps its value whatever the width of unsigned long.
const char* const allOnesUnsignedLong = sizeof(unsigned long) == 8 ? "-1" : "4294967295";

// The literals sit at the edges of their types, so a wrong widening shows up in the stored number.
TEST_F(ExecuteStatementTest, EveryInstanceBindsItsValuesInOrder) {
    struct Case {
        const char* name;
        const char16_t* sql;  // an insert into t, which has eleven columns c0 ... c10
        // The call is wrapped in a function because the argument types differ per case and must
        // stay visible to the template; a table of plain values would lose them.
        std::function<bool(db::Statement&)> execute;
        std::string expected;  // of the columns the insert names
    };
    // 32-bit unsigned values are zero-extended: 0x80000001 is stored as 2147483649, not as a
    // negative number. 64-bit unsigned values keep their bits but are read as signed, since SQLite
    // integers are signed: ULLONG_MAX comes back as -1 and 0x8000000000000000 as
    // -9223372036854775808.
    const Case cases[] = {
        {"unsigned int, zero-extended", u"insert into t (c0) values (?);",
         [](db::Statement& s) { return db::ExecuteStatement(s, 0x80000001u); }, "2147483649"},
        {"unsigned long cookie, unchanged", u"insert into t (c0) values (?);",
         [](db::Statement& s) { return db::ExecuteStatement(s, ULONG_MAX); }, allOnesUnsignedLong},
        {"five long long", u"insert into t (c0, c1, c2, c3, c4) values (?, ?, ?, ?, ?);",
         [](db::Statement& s) {
             const long long a = LLONG_MIN, b = -1, c = 0, d = 1, e = LLONG_MAX;
             return db::ExecuteStatement(s, a, b, c, d, e);
         },
         "-9223372036854775808|-1|0|1|9223372036854775807"},
        {"detect insert", u"insert into t values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
         [](db::Statement& s) {
             // The values fill the eleven columns from left to right: heurId lands in c1, type in
             // c7 and last in c10. Distinct numbers make two swapped arguments visible.
             const long long id = 1, c2 = 3, c3 = 4, c4 = 5, c5 = 6, c6 = 7, c8 = 9, c9 = 10;
             const unsigned int heurId = 0xFFFFFFFFu;
             const int type = -2, last = INT_MIN;
             return db::ExecuteStatement(s, id, heurId, c2, c3, c4, c5, c6, type, c8, c9, last);
         },
         "1|4294967295|3|4|5|6|7|-2|9|10|-2147483648"},
        {"detectExt insert with data", u"insert into t (c0, c1, c2, c3, c4) values (?, ?, ?, ?, ?);",
         [](db::Statement& s) {
             const long long id = 1, detectId = -2, time = 4;
             const unsigned int subId = 0x80000000u;
             // The leading zero byte shows that the length comes from the vector and not from a
             // terminator: all three bytes must come back as X'0001FF'.
             const ByteVector data = bytes({0x00, 0x01, 0xFF});
             return db::ExecuteStatement(s, id, detectId, subId, time, data);
         },
         "1|-2|2147483648|4|X'0001FF'"},
        {"detectExt insert without data", u"insert into t (c0, c1, c2, c3, c4) values (?, ?, ?, ?, ?);",
         [](db::Statement& s) {
             const long long id = 1, detectId = 2, time = 4;
             const unsigned int subId = 3;
             // A vector without elements is bound as NULL, not as a blob of length zero, which
             // would print as X''.
             const ByteVector data;
             return db::ExecuteStatement(s, id, detectId, subId, time, data);
         },
         "1|2|3|4|NULL"},
        {"two unsigned long long", u"insert into t (c0, c1) values (?, ?);",
         [](db::Statement& s) { return db::ExecuteStatement(s, ULLONG_MAX, 0x8000000000000000ull); },
         "-1|-9223372036854775808"},
        {"unsigned int, limit, offset", u"insert into t (c0, c1, c2) values (?, ?, ?);",
         [](db::Statement& s) { return db::ExecuteStatement(s, 0xFFFFFFFEu, 10ull, 0ull); },
         "4294967294|10|0"},
        {"heuristic id and sub-id", u"insert into t (c0, c1) values (?, ?);",
         [](db::Statement& s) { return db::ExecuteStatement(s, 0xFFFFFFFFu, 0u); }, "4294967295|0"},
        {"three long long", u"insert into t (c0, c1, c2) values (?, ?, ?);",
         [](db::Statement& s) { return db::ExecuteStatement(s, 7ll, -8ll, 9ll); }, "7|-8|9"},
        {"record type and cookie", u"insert into t (c0, c1) values (?, ?);",
         [](db::Statement& s) { return db::ExecuteStatement(s, -1, ULONG_MAX); },
         std::string("-1|") + allOnesUnsignedLong},
    };
    auto database = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is made anew for each case, so the select below sees just the row of this
        // case.
        database->ExecuteScript(
            u"drop table if exists t; create table t (c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10);");
        auto statement = database->CreateStatement(c.sql);
        EXPECT_FALSE(c.execute(*statement)) << "an insert yields no row";
        // Columns the insert does not name are NULL and print after the expected part, as in
        // "2147483649|NULL|NULL...". Cutting the row to the length of the expected text leaves
        // them out of the comparison.
        EXPECT_EQ(Rows("select * from t;").substr(0, c.expected.size()), c.expected);
    }
}

// Queries that look for missing data use "is null", so an empty vector has to be stored as NULL. A
// zero-length blob would not match, and two of them would break the unique constraint.
TEST_F(ExecuteStatementTest, EmptyDataIsFoundByIsNull) {
    auto database = Open();
    database->ExecuteScript(u"create table blob (id integer primary key, blob blob unique);");
    auto insert = database->CreateStatement(u"insert into blob (id, blob) values (?, ?);");
    const ByteVector empty;
    const ByteVector filled = bytes({0x42});
    db::ExecuteStatement(*insert, 1ll, empty);
    db::ExecuteStatement(*insert, 2ll, filled);
    // NULLs do not collide under unique, so a second empty value is a row of its own.
    db::ExecuteStatement(*insert, 3ll, empty);
    // Row 2 holds X'42' and is left out, which leaves ids 1 and 3.
    EXPECT_EQ(Rows("select id from blob where blob is null;"), "1;3");
}

TEST_F(ExecuteStatementTest, AnswersWhetherARowIsReadyAndRebindsEveryTime) {
    auto database = Open();
    auto select = database->CreateStatement(u"select ? + 1 where ? = 1;");
    ASSERT_TRUE(db::ExecuteStatement(*select, 41u, 1u));
    EXPECT_EQ(select->GetInt64(0), 42);
    // Executed again while its row is still pending: it is reset first.
    EXPECT_FALSE(db::ExecuteStatement(*select, 41u, 0u));
    ASSERT_TRUE(db::ExecuteStatement(*select, -6, 1));
    EXPECT_EQ(select->GetInt64(0), -5);
    // Fewer values than placeholders leave the rest NULL.
    EXPECT_FALSE(db::ExecuteStatement(*select, 1u));
}

}  // namespace
