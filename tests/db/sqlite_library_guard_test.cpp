#include <db/database.h>
#include <db/sqlite_library_guard.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db_test.h"

namespace {

// SQLite refuses configuration while it is started, so sqlite3_config shows whether it is. The
// option used (no log callback) is SQLite's default, so a call that succeeds changes nothing.
int configure() {
    return sqlite3_config(SQLITE_CONFIG_LOG, nullptr, nullptr);
}

using SqliteLibraryGuardTest = zd::dbtest::DbTest;

TEST_F(SqliteLibraryGuardTest, StartsSqliteForItsLifetime) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            db::SqliteLibraryGuard guard;
            EXPECT_EQ(configure(), SQLITE_MISUSE) << "started";
            auto database = Open();
            EXPECT_EQ(database->ExecuteScalar(u"select 7;"), 7);
        }
        EXPECT_EQ(configure(), SQLITE_OK) << "shut down";
    }
}

}  // namespace
