// Opening, rebuilding and closing the detection database.
#include <db/exception.h>
#include <host/ref_counted.h>
#include <interfaces/event_log.h>
#include <platform/win32.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "schema.h"
#include "storage_fixture.h"

namespace {

using storage_test::OpenDescriptors;
using storage_test::ShortBusyTimeout;
using storage_test::Sqlite;
using storage_test::StorageTest;
using vx::heuristic_detect_log::EventRecord;
using vx::heuristic_detect_log::IEventLogProviderEvents;
using zd::StorageTestAccess;

// Answers 0 to each event and does nothing else; the tests need it for its address in the entry
// line and for its reference count.
class Listener final : public host::RefCounted<Listener, IEventLogProviderEvents> {
public:
    oxq::result_t OXQ_STDCALL OnEventRecordAdded(const EventRecord&) override { return 0; }
    oxq::result_t OXQ_STDCALL OnEventRecordUpdated(const EventRecord&) override { return 0; }
    oxq::result_t OXQ_STDCALL OnEventRecordRemoved(std::uint64_t, std::uint32_t) override { return 0; }
};

// Cuts each UTF-16 unit down to one char, which is exact for the ASCII paths used here.
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// Prints in the same form as StorageTest::Head, so a listener's address can be compared with the
// traced text.
std::string hexAddress(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

// What sqlite3 reports for a file the storage has built: the create statements of the table
// scripts, with sqlite's own upper-case keywords, the indexes of the unique constraints, and the
// indexes added beside the given ones.
const std::vector<std::string> BuiltSchema = {
    "index|idx_detect|detect|CREATE UNIQUE INDEX idx_detect on detect(heurId, userId, srcObjId, dstObjId, "
    "srcProcId, dstProcId)",
    "index|idx_detectEx|detectExt|CREATE UNIQUE INDEX idx_detectEx on detectExt(detectId, heurSubId)",
    "index|idx_detect_dstObjId|detect|CREATE INDEX idx_detect_dstObjId on detect(dstObjId)",
    "index|idx_detect_dstProcId|detect|CREATE INDEX idx_detect_dstProcId on detect(dstProcId)",
    "index|idx_detect_srcObjId|detect|CREATE INDEX idx_detect_srcObjId on detect(srcObjId)",
    "index|idx_detect_srcProcId|detect|CREATE INDEX idx_detect_srcProcId on detect(srcProcId)",
    "index|idx_detect_timestamp|detect|CREATE INDEX idx_detect_timestamp on detect(timestamp)",
    "index|idx_detect_userId|detect|CREATE INDEX idx_detect_userId on detect(userId)",
    "index|idx_detect_verdictId|detect|CREATE INDEX idx_detect_verdictId on detect(verdictId)",
    "index|idx_object|object|CREATE UNIQUE INDEX idx_object on object(pathId, hashId)",
    "index|idx_object_hashId|object|CREATE INDEX idx_object_hashId on object(hashId)",
    "index|idx_process|process|CREATE UNIQUE INDEX idx_process on process(pathId, hashId)",
    "index|idx_process_hashId|process|CREATE INDEX idx_process_hashId on process(hashId)",
    "index|sqlite_autoindex_blob_1|blob|NULL",
    "index|sqlite_autoindex_ejectedData_1|ejectedData|NULL",
    "index|sqlite_autoindex_text_1|text|NULL",
    "table|blob|blob|CREATE TABLE blob (id integer primary key, blob blob unique)",
    "table|detect|detect|CREATE TABLE detect (id integer primary key, heurId integer, userId integer, "
    "srcObjId integer, dstObjId integer, srcProcId integer, dstProcId integer, type integer, timestamp "
    "integer, verdictId integer, count integer, foreign key(userId) references blob(id), foreign "
    "key(srcObjId) references object(id), foreign key(dstObjId) references object(id), foreign "
    "key(srcProcId) references process(id), foreign key(dstProcId) references process(id))",
    "table|detectExt|detectExt|CREATE TABLE detectExt (id integer primary key, detectId integer, heurSubId "
    "integer, timestamp integer, data blob, foreign key(detectId) references detect(id))",
    "table|ejectedData|ejectedData|CREATE TABLE ejectedData (heurId integer, heurSubId integer, data blob, "
    "primary key(heurId, heurSubId))",
    "table|object|object|CREATE TABLE object (id integer primary key, pathId integer, hashId integer, "
    "foreign key(pathId) references text(id), foreign key(hashId) references blob(id))",
    "table|process|process|CREATE TABLE process (id integer primary key, pathId integer, hashId integer, "
    "foreign key(pathId) references text(id), foreign key(hashId) references blob(id))",
    "table|text|text|CREATE TABLE text (id integer primary key, text text unique)",
};

// The seven tables of BuiltSchema. FilledRows puts one row into each, so a loop over this list
// expects 1 per table after filling and 0 after a rebuild.
const char* const Tables[] = {"text", "blob", "object", "process", "detect", "detectExt", "ejectedData"};

// Rows of every kind, so that a rebuild that keeps any of them shows.
const char FilledRows[] =
    "insert into text values (0, 'a');insert into blob values (0, x'01');"
    "insert into object values (0, 0, 0);insert into process values (0, 0, 0);"
    "insert into detect values (0, 7, 0, 0, 0, 0, 0, 0, 100, 0, 1);"
    "insert into detectExt values (0, 0, 1, 100, x'02');insert into ejectedData values (7, 1, x'03');";

// Every kind of unusable file is traced once and replaced by an empty file with the full schema;
// one that holds a table goes aside as "zd.db.damaged" first (a fourth line says so), replacing
// the copy an earlier damage left, and an empty one is only removed.
TEST_F(StorageTest, UnusableFileIsBuiltAnewAndEmpty) {
    struct Case {
        const char* name;
        std::function<void(StorageTest&)> prepare;
        const char* error;  // the error line after the storage's address
        bool keptAside;
    };
    const Case cases[] = {
        {"no file", [](StorageTest&) {},
         ", errorCode: 00000001, resultCode: 00000001, msg: 'no such table: text'", false},
        {"not a database", [](StorageTest& t) { std::ofstream(t.FilePath()) << std::string(4096, 'x'); },
         ", errorCode: 0000001a, resultCode: 0000001a, msg: 'file is not a database'", true},
        {"ejectedData missing",
         [](StorageTest& t) {
             t.BuildFile();
             Sqlite file(t.FilePath());
             file.Exec(FilledRows);
             file.Exec("drop table ejectedData;");
         },
         ", errorCode: 00000001, resultCode: 00000001, msg: 'no such table: ejectedData'", true},
        {"column missing",
         [](StorageTest& t) {
             t.BuildFile();
             Sqlite file(t.FilePath());
             file.Exec(FilledRows);
             file.Exec(
                 "drop table detectExt;create table detectExt (id integer primary key, detectId "
                 "integer, heurSubId integer, timestamp integer);");
         },
         ", errorCode: 00000001, resultCode: 00000001, msg: 'no such column: d1.data'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(FilePath());
        const std::string damaged = FilePath() + ".damaged";
        const std::string earlier = "an earlier damaged copy";
        std::ofstream(damaged) << earlier;
        c.prepare(*this);
        TakeLines();
        {
            zd::Storage storage(FileName().c_str(), nullptr);
            const auto lines = TakeLines();
            const std::string head = Head(&storage);
            ASSERT_EQ(lines.size(), c.keptAside ? 4u : 3u);
            EXPECT_EQ(lines[0].text, head + ", fileName: '" + narrow(FileName()) + "', notify: 0x0");
            EXPECT_EQ(lines[1].text, head + c.error);
            if (c.keptAside) {
                EXPECT_EQ(lines[2].text,
                          head + ", damaged log kept as: '" + narrow(FileName()) + ".damaged'");
            }
            EXPECT_EQ(lines.back().text, head + ", end");
            for (const auto& line : lines) {
                EXPECT_EQ(line.level, 700u) << line.text;
            }
            for (const auto& id : StorageTestAccess::NextIds(storage)) {
                EXPECT_EQ(id.value, 0) << id.table;
            }
            EXPECT_GT(OpenDescriptors(FilePath()), 0);
        }
        EXPECT_EQ(std::filesystem::file_size(damaged) == earlier.size(), !c.keptAside)
            << "the earlier copy is replaced only by a log that held something";
        if (c.keptAside && std::string(c.name) != "not a database") {
            EXPECT_EQ(Sqlite(damaged).Scalar("select count(*) from detect"), 1) << "the rows went aside";
        }
        // Nothing of the failed attempt or of the storage keeps the file open.
        EXPECT_EQ(OpenDescriptors(FilePath()), 0);
        EXPECT_EQ(OpenDescriptors(FilePath() + " (deleted)"), 0);

        Sqlite file(FilePath());
        EXPECT_EQ(file.Rows("select type, name, tbl_name, sql from sqlite_master order by type, name"),
                  BuiltSchema);
        EXPECT_EQ(file.Rows("pragma encoding"), std::vector<std::string>{"UTF-16le"});
        EXPECT_EQ(file.Scalar("pragma auto_vacuum"), 2) << "incremental";
        for (const char* table : Tables) {
            EXPECT_EQ(file.Scalar(std::string("select count(*) from ") + table), 0) << table;
        }
    }
}

// The connections SQLite opens while one of these lives, through its hook for every new
// connection; the last one is the connection a storage keeps.
class NewConnections {
public:
    // The list is static and outlives each object, so it is emptied first; otherwise Last could
    // return a connection of an earlier case. The registration holds for the whole process, and
    // the destructor has to take it back or later connections would go on being recorded.
    NewConnections() {
        s_opened.clear();
        sqlite3_auto_extension(hook());
    }
    ~NewConnections() { sqlite3_cancel_auto_extension(hook()); }
    NewConnections(const NewConnections&) = delete;
    NewConnections& operator=(const NewConnections&) = delete;

    // Gives null when nothing was opened. The pointer is usable only while the storage that owns
    // the connection lives; earlier entries may belong to connections already closed.
    sqlite3* Last() const { return s_opened.empty() ? nullptr : s_opened.back(); }

private:
    // SQLite calls this while it opens a connection. An answer other than SQLITE_OK would make
    // that open fail.
    static int opened(sqlite3* connection, const char**, const sqlite3_api_routines*) {
        s_opened.push_back(connection);
        return SQLITE_OK;
    }
    // SQLite declares the parameter as a function without arguments but calls it with the three
    // that opened takes, hence the cast. Cancelling finds the registration by its pointer, so both
    // calls must go through here.
    static void (*hook())() { return reinterpret_cast<void (*)()>(reinterpret_cast<void*>(&opened)); }

    // Static because the hook is given no pointer through which it could reach an object.
    static inline std::vector<sqlite3*> s_opened;
};

// Column 0 of the first row of `sql` on `connection`, as text.
std::string firstValue(sqlite3* connection, const char* sql) {
    // "error" stands for a failed prepare and for a query without a row, so either one fails the
    // comparison in the test with a readable value.
    sqlite3_stmt* statement = nullptr;
    std::string value = "error";
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // The text belongs to the statement and must be copied before sqlite3_finalize releases
        // it.
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
}

// The connection runs with its pragmas however the file was found: opened as it was, or built
// anew over a fresh connection.
TEST_F(StorageTest, TheKeptConnectionRunsWithTheOpeningPragmas) {
    const std::pair<const char*, std::function<void(StorageTest&)>> cases[] = {
        {"no file", [](StorageTest&) {}},
        {"not a database", [](StorageTest& t) { std::ofstream(t.FilePath()) << std::string(4096, 'x'); }},
        {"usable file", [](StorageTest& t) { t.BuildFile(); }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove(FilePath());
        prepare(*this);
        const NewConnections connections;
        zd::Storage storage(FileName().c_str(), nullptr);
        sqlite3* const kept = connections.Last();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(firstValue(kept, "pragma foreign_keys;"), "1");
        EXPECT_EQ(firstValue(kept, "pragma journal_mode;"), "wal");
        EXPECT_EQ(firstValue(kept, "pragma synchronous;"), "1") << "normal";
        EXPECT_EQ(firstValue(kept, "pragma journal_size_limit;"), "8388608");
        EXPECT_EQ(firstValue(kept, "pragma temp_store;"), "2");
    }
}

// A usable file is opened as it is: two lines, its rows kept, ids going on from the largest.
TEST_F(StorageTest, UsableFileKeepsItsRecordsAndIds) {
    BuildFile();
    {
        Sqlite file(FilePath());
        file.Exec(FilledRows);
        // Adds detect ids 1 to 45 beside the filled row 0. The unique index on detect includes
        // heurId, so each row gets its own, 101 to 145; with one shared value the second insert
        // would fail.
        for (int id = 1; id <= 45; ++id) {
            file.Exec("insert into detect values (" + std::to_string(id) + ", " + std::to_string(100 + id) +
                      ", 0, 0, 0, 0, 0, 0, 100, 0, 1);");
        }
        // Leaves gaps on purpose: text now holds ids 0 and 3, detectExt 0 and 7. The next ids must
        // be 4 and 8, where counting rows would give 2. Sub id 2 keeps the new detectExt row apart
        // from the filled one under the unique index.
        file.Exec("insert into text values (3, 'b');insert into detectExt values (7, 0, 2, 100, null);");
    }
    {
        zd::Storage storage(FileName().c_str(), nullptr);
        const auto lines = TakeLines();
        // Two lines mean that the file was accepted; a rebuild would add an error line between
        // them.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, Head(&storage) + ", fileName: '" + narrow(FileName()) + "', notify: 0x0");
        EXPECT_EQ(lines[1].text, Head(&storage) + ", end");
        // Entry 4 is detect, whose largest id is 45.
        EXPECT_EQ(StorageTestAccess::NextIds(storage)[4].value, 46);
    }
    // Ids handed out before are free again once their rows are gone and the file is reopened.
    Sqlite(FilePath()).Exec("delete from detect where id > 41;");
    // Rows 42 to 45 are gone and 41 is the largest left, so detect goes on from 42 and not from
    // the 46 of the previous opening.
    zd::Storage storage(FileName().c_str(), nullptr);
    const struct {
        const char* table;
        std::int64_t next;
    } expected[] = {{"text", 4},    {"blob", 1},    {"object", 1},
                    {"process", 1}, {"detect", 42}, {"detectExt", 8}};
    const auto ids = StorageTestAccess::NextIds(storage);
    ASSERT_EQ(ids.size(), std::size(expected));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_STREQ(ids[i].table, expected[i].table);
        EXPECT_EQ(ids[i].value, expected[i].next) << expected[i].table;
    }
    // ejectedData has no id counter in NextIds, so its row is counted directly.
    EXPECT_EQ(Sqlite(FilePath()).Scalar("select count(*) from ejectedData"), 1);
}

// A log as an earlier build left it: the given schema only, and rows of every kind.
void buildEarlierLog(const std::string& path) {
    // The schema scripts are UTF-16 constants, while Exec takes bytes; one char per unit is enough
    // for ASCII SQL.
    const auto utf8 = [](const char16_t* text) {
        return std::string(text, text + std::char_traits<char16_t>::length(text));
    };
    Sqlite file(path);
    for (const char16_t* script :
         {zd::sql::BuildPragmas, zd::sql::TextTable, zd::sql::BlobTable, zd::sql::ObjectTable,
          zd::sql::ProcessTable, zd::sql::DetectTable, zd::sql::DetectExtTable, zd::sql::EjectedDataTable}) {
        file.Exec(utf8(script));
    }
    file.Exec(FilledRows);
    // Three more rows bring the log to ten, the number the test below asserts. Detect now holds
    // ids 0 and 1, so its next id is 2.
    file.Exec(
        "insert into text values (3, 'b');insert into detect values (1, 8, 0, 0, 0, 0, 0, 2, 50, 3, 4);"
        "insert into detectExt values (7, 1, 2, 100, null);");
}

// Counts the automatic indexes of unique constraints and primary keys too, not just those with a
// create statement.
const char IndexCount[] = "select count(*) from sqlite_master where type = 'index'";

// An earlier log opens as usable, gains the added indexes, and keeps every row; opening it again
// changes nothing more.
TEST_F(StorageTest, EarlierLogGainsTheAddedIndexesAndKeepsItsRows) {
    buildEarlierLog(FilePath());
    // Opens and closes its own connection on each call, so it holds no lock when a storage opens.
    // Sorting by the first two columns fixes the order, which could otherwise change once new
    // indexes exist; ejectedData needs both, as its key is a pair.
    const auto allRows = [this] {
        Sqlite file(FilePath());
        std::vector<std::string> rows;
        for (const char* table : Tables) {
            for (const std::string& row :
                 file.Rows(std::string("select * from ") + table + " order by 1, 2")) {
                rows.push_back(std::string(table) + ": " + row);
            }
        }
        return rows;
    };
    const std::vector<std::string> before = allRows();
    ASSERT_EQ(before.size(), 10u);
    // The first opening adds the indexes; the second finds them there and must leave schema and
    // rows as they are.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        {
            zd::Storage storage(FileName().c_str(), nullptr);
            EXPECT_EQ(TakeLines().size(), 2u) << "opened as usable, not rebuilt";
            EXPECT_EQ(StorageTestAccess::NextIds(storage)[4].value, 2);
        }
        EXPECT_EQ(Sqlite(FilePath())
                      .Rows("select type, name, tbl_name, sql from sqlite_master order by type, name"),
                  BuiltSchema);
        EXPECT_EQ(allRows(), before);
    }
}

// An earlier log (its journal in memory) that another connection is writing turns to the
// write-ahead log, which needs the file to itself, once that change ends: the opening waits for
// it, then gains the indexes and keeps every row.
TEST_F(StorageTest, EarlierLogBusyForWritingTurnsToTheWriteAheadLogOnceFree) {
    buildEarlierLog(FilePath());
    Sqlite other(FilePath());
    other.Exec("begin immediate;");
    // The writer's commit needs the file without readers: it waits out the opening's brief
    // looks as any waiting writer would, instead of failing on the first one it meets.
    other.BusyTimeout(5000);
    // Joined on the way out too, should the opening throw.
    std::jthread writer([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.Exec("commit;");
    });
    {
        zd::Storage storage(FileName().c_str(), nullptr);
        writer.join();
        EXPECT_EQ(TakeLines().size(), 2u) << "opened as usable, not rebuilt";
        std::uint64_t count = 0;
        EXPECT_EQ(storage.GetEventRecordsCount(0, &count), 0u);
        EXPECT_EQ(count, 1u);
    }
    EXPECT_EQ(Sqlite(FilePath()).Rows("pragma journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(other.Scalar(IndexCount), static_cast<std::int64_t>(BuiltSchema.size()) - 7);
}

// Both cases use the same file: the first opening builds it and the second finds it usable. The
// number of lines differs between them, so only the entry line is compared.
TEST_F(StorageTest, EntryLineShowsTheListenerAndTheStorageHoldsIt) {
    const auto listener = host::make<Listener>();
    struct Case {
        const char* name;
        IEventLogProviderEvents* notify;
    };
    for (const Case& c : {Case{"none", nullptr}, Case{"listener", listener.get()}}) {
        SCOPED_TRACE(c.name);
        {
            zd::Storage storage(FileName().c_str(), c.notify);
            const auto lines = TakeLines();
            ASSERT_FALSE(lines.empty());
            const std::string expected = c.notify ? hexAddress(c.notify) : "0x0";
            EXPECT_EQ(lines[0].text,
                      Head(&storage) + ", fileName: '" + narrow(FileName()) + "', notify: " + expected);
            // The test's own reference counts 1 and the storage adds one while it lives. Back at 1
            // after the block, the storage has given its reference up.
            EXPECT_EQ(listener->RefCount(), c.notify ? 2u : 1u);
        }
        EXPECT_EQ(listener->RefCount(), 1u);
    }
}

// Both openings fail: the first failure is traced, the second one thrown.
TEST_F(StorageTest, MissingDirectoryThrowsTheSecondFailure) {
    // SQLite creates a missing file but not a missing directory, so starting over with a new file
    // cannot succeed here either.
    const std::u16string name = ZName(DirPath() + "/missing/zd.db");
    try {
        zd::Storage storage(name.c_str(), nullptr);
        ADD_FAILURE() << "constructed";
    } catch (const db::Exception& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_CANTOPEN);
        EXPECT_EQ(e.ResultCode(), SQLITE_CANTOPEN);
    }
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string entry = lines[0].text;
    // The constructor threw, so there is no storage whose address Head could print. The head is
    // cut from the entry line up to its first comma, and the error line must begin with the same
    // one.
    const std::string head = entry.substr(0, entry.find(','));
    EXPECT_EQ(entry, head + ", fileName: '" + narrow(name) + "', notify: 0x0");
    EXPECT_EQ(lines[1].text,
              head + ", errorCode: 0000000e, resultCode: 0000000e, msg: 'unable to open database file'");
}

// A file that another connection holds for longer than the busy timeout is fine, only busy:
// start-up fails and the file is left as it is, so that the next start finds its records. An
// earlier log held exclusively (its journal in memory) cannot even be read.
TEST_F(StorageTest, LockedFileIsLeftInPlace) {
    buildEarlierLog(FilePath());
    const ShortBusyTimeout shortWait;
    Sqlite other(FilePath());
    other.Exec("begin exclusive;");
    try {
        zd::Storage storage(FileName().c_str(), nullptr);
        ADD_FAILURE() << "constructed over a locked file";
    } catch (const db::Exception& e) {
        EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_BUSY);
    }
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].text.find(", errorCode: 00000005, resultCode: 00000005, msg: 'database is locked'"),
              std::string::npos)
        << lines[1].text;
    other.Exec("commit;");
    // SQLite keeps a closed connection's descriptor while another one holds a lock on the file.
    EXPECT_EQ(OpenDescriptors(FilePath()), 1) << "only the other connection";
    EXPECT_FALSE(std::filesystem::exists(FilePath() + ".damaged"));
    EXPECT_EQ(other.Scalar("select count(*) from detect"), 2);
    EXPECT_EQ(other.Scalar("select count(*) from ejectedData"), 1);

    zd::Storage storage(FileName().c_str(), nullptr);
    EXPECT_EQ(TakeLines().size(), 2u);
    EXPECT_EQ(StorageTestAccess::NextIds(storage)[4].value, 2);
    EXPECT_EQ(other.Scalar("select count(*) from detect"), 2);
}

TEST_F(StorageTest, FileCanBeDeletedOnceTheStorageIsGone) {
    {
        zd::Storage storage(FileName().c_str(), nullptr);
        EXPECT_STREQ(StorageTestAccess::TagName(storage), "wz::tag<class zd::Storage>::tag");
        EXPECT_GT(OpenDescriptors(FilePath()), 0);
    }
    EXPECT_EQ(OpenDescriptors(FilePath()), 0);
    // Deletes by the Z: name the storage was given, then looks for the native path, so the check
    // also shows that both names mean one file.
    EXPECT_EQ(DeleteFileW(reinterpret_cast<LPCWSTR>(FileName().c_str())), TRUE);
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

}  // namespace
