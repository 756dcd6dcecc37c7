#pragma once
// Databases in a scratch directory addressed by Z:\ paths, and a read-only second connection that
// shows what a test left in a file, independent of the layer's own column readers.

#include <db/database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../platform/temp_dir.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace zd::dbtest {

// Every value of every row: integers in decimal, NULL, 'text', X'HEX'; columns joined by '|', rows
// by ';'. Empty when there are no rows; "error: <message>" when the query fails.
inline std::string inspect(const std::filesystem::path& file, const char* sql) {
    sqlite3* connection = nullptr;
    const std::u8string name = file.u8string();
    std::string out;
    if (sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &connection, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(connection);
        sqlite3_close(connection);
        return out;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(connection);
        sqlite3_close(connection);
        return out;
    }
    int rc = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!out.empty()) out += ';';
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            if (c != 0) out += '|';
            switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL:
                    out += "NULL";
                    break;
                case SQLITE_INTEGER:
                    out += std::to_string(sqlite3_column_int64(statement, c));
                    break;
                case SQLITE_BLOB: {
                    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, c));
                    out += "X'";
                    for (int i = 0; i < sqlite3_column_bytes(statement, c); ++i) {
                        char hex[3];
                        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
                        out += hex;
                    }
                    out += '\'';
                    break;
                }
                default:
                    out += '\'';
                    out += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    out += '\'';
                    break;
            }
        }
    }
    if (rc != SQLITE_DONE) out = std::string("error: ") + sqlite3_errmsg(connection);
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return out;
}

// Files below `directory` that this process holds open (POSIX only; empty elsewhere).
inline std::vector<std::string> openFilesUnder(const std::filesystem::path& directory) {
    std::vector<std::string> found;
#if !defined(_WIN32)
    const std::string prefix = directory.string() + "/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.compare(0, prefix.size(), prefix) == 0) found.push_back(target);
    }
#else
    static_cast<void>(directory);
#endif
    return found;
}

class DbTest : public ::testing::Test {
protected:
    // Every path out of the layer, failures included, finalizes its statements and closes its
    // connections; a file left open shows one that did not.
    void TearDown() override { EXPECT_EQ(openFilesUnder(temp.Fs()), std::vector<std::string>{}); }

    std::u16string Path(std::u16string_view name = u"zd.db") const { return temp.Win(name); }

    std::shared_ptr<::db::Database> Open(std::u16string_view name = u"zd.db") const {
        return ::db::Database::Create(Path(name).c_str());
    }

    std::string Rows(const char* sql, const char* name = "zd.db") const {
        return inspect(temp.Fs(name), sql);
    }

    zd::platform::test::TempDir temp;
};

}  // namespace zd::dbtest
