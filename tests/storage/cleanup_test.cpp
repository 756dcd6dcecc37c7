// The clean-up after a removal looks only at the rows the removal (or a replaced verdict) may have
// left unnamed; it must leave the file exactly as the given clean-up script over whole tables
// does. Each case builds a log, copies the file just before the removal, runs the removal through
// the storage on the file and, on the copy, the same detail-row deletion followed by the given
// script; every table must then hold the same rows in both.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "save_support.h"
#include "schema.h"

namespace {

using save_test::Detection;
using save_test::SaveTest;
using storage_test::Sqlite;

constexpr std::uint64_t AllRows = 0;

std::string utf8(const char16_t* text) {
    std::string out;
    for (const char16_t* c = text; *c != u'\0'; ++c) out += static_cast<char>(*c);
    return out;
}

// The given statement with its one heuristic-id placeholder filled in.
std::string withHeurId(const char16_t* statement, std::uint32_t heurId) {
    std::string text = utf8(statement);
    text.replace(text.find('?'), 1, std::to_string(heurId));
    return text;
}

const char* const Tables[] = {"text", "blob", "object", "process", "detect", "detectExt", "ejectedData"};

std::vector<std::string> dump(const std::string& path) {
    Sqlite file(path);
    std::vector<std::string> rows;
    for (const char* table : Tables) {
        for (const std::string& row : file.Rows(std::string("select * from ") + table + " order by 1, 2")) {
            rows.push_back(std::string(table) + ": " + row);
        }
    }
    return rows;
}

// Rows of the given schema: t/b/o/p/d/e ids are small, so the cases read as tables.
//   text(id, text)  blob(id, blob)  object|process(id, pathId, hashId)
//   detect(id, heurId, userId, srcObjId, dstObjId, srcProcId, dstProcId, type, timestamp, verdictId, count)
//   detectExt(id, detectId, heurSubId, timestamp, data)
struct Case {
    const char* name;
    const char* rows;                      // put into the built file before opening
    std::function<void(SaveTest&)> saves;  // then run through the storage
    bool reopen;                           // close and open the storage before the removal
    std::uint32_t heurId;                  // the heuristic removed
    std::uint64_t olderThan;               // its detail rows older than this; AllRows: all
    const char* check;                     // a query on the result that shows the case
    std::vector<std::string> expected;
};

// Two records of heuristics 1 and 2 over objects, processes, texts and blobs; heuristic 1's record
// 0 is the one removed in most cases.
const char SharedObject[] =
    "insert into text values (0, 'v'), (1, 'a'), (2, 'b'), (3, 'c');"
    "insert into blob values (0, x'01'), (1, x'aa'), (2, x'bb'), (3, x'cc');"
    "insert into object values (0, 1, 1), (1, 2, 2), (2, 3, 3);"
    "insert into process values (0, 1, 1);"
    "insert into detect values (0, 1, 0, 0, 1, 0, 0, 0, 10, 0, 1), (1, 2, 0, 0, 2, 0, 0, 0, 11, 0, 1);"
    "insert into detectExt values (0, 0, 0, 10, x'10'), (1, 1, 0, 11, x'11');";

// Text 0 is record 0's verdict and the path of record 1's object; text 1 only record 0's path.
const char SharedTexts[] =
    "insert into text values (0, 'x'), (1, 'a'), (2, 'v2');"
    "insert into blob values (0, x'01');"
    "insert into object values (0, 1, 0), (1, 0, 0);"
    "insert into process values (0, 1, 0), (1, 0, 0);"
    "insert into detect values (0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 1), (1, 2, 0, 1, 1, 1, 1, 0, 11, 2, 1);"
    "insert into detectExt values (0, 0, 0, 10, null), (1, 1, 0, 11, null);";

// Blob 0 is the user of both records; blob 1 the user of record 0 and the hash of record 1's
// object; blob 2 the user of record 2 alone.
const char SharedUser[] =
    "insert into text values (0, 'v'), (1, 'a'), (2, 'b');"
    "insert into blob values (0, x'01'), (1, x'02'), (2, x'03');"
    "insert into object values (0, 1, 0), (1, 2, 1);"
    "insert into process values (0, 1, 0);"
    "insert into detect values (0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 1), (1, 2, 0, 1, 1, 0, 0, 0, 11, 0, 1),"
    " (2, 1, 2, 0, 0, 0, 0, 0, 12, 0, 1), (3, 1, 1, 0, 1, 0, 0, 0, 13, 0, 1);"
    "insert into detectExt values (0, 0, 0, 10, null), (1, 1, 0, 11, null), (2, 2, 0, 12, null),"
    " (3, 3, 0, 13, null);";

// Blob 0 holds NULL (an empty user id or hash): record 0's user and the hash of its objects.
const char NullBlob[] =
    "insert into text values (0, 'v'), (1, 'a'), (2, 'b');"
    "insert into blob values (0, null), (1, x'01');"
    "insert into object values (0, 1, 0), (1, 2, 1);"
    "insert into process values (0, 2, 1);"
    "insert into detect values (0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 1), (1, 2, 1, 1, 1, 0, 0, 0, 11, 0, 1);"
    "insert into detectExt values (0, 0, 0, 10, null), (1, 1, 0, 11, null);";

// Record 1 names the NULL blob as well, through its user.
const char NullBlobShared[] =
    "insert into text values (0, 'v'), (1, 'a'), (2, 'b');"
    "insert into blob values (0, null), (1, x'01');"
    "insert into object values (0, 1, 0), (1, 2, 1);"
    "insert into process values (0, 2, 1);"
    "insert into detect values (0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 1), (1, 2, 0, 1, 1, 0, 0, 0, 11, 0, 1);"
    "insert into detectExt values (0, 0, 0, 10, null), (1, 1, 0, 11, null);";

// Record 0 has two detail rows (10, 20), record 2 one (12); record 3 is approved, record 4
// excluded, each with one row (5, 6); record 1 is heuristic 2's.
const char Partial[] =
    "insert into text values (0, 'v'), (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');"
    "insert into blob values (0, x'01');"
    "insert into object values (0, 1, 0), (1, 2, 0), (2, 3, 0), (3, 4, 0);"
    "insert into process values (0, 1, 0);"
    "insert into detect values (0, 1, 0, 0, 0, 0, 0, 0, 20, 0, 1), (1, 2, 0, 1, 1, 0, 0, 0, 11, 0, 1),"
    " (2, 1, 0, 2, 2, 0, 0, 0, 12, 0, 1), (3, 1, 0, 3, 3, 0, 0, 1, 5, 0, 1), (4, 1, 0, 3, 0, 0, 0, 2, 6, 0, "
    "1);"
    "insert into detectExt values (0, 0, 0, 10, x'a0'), (1, 0, 1, 20, x'a1'), (2, 1, 0, 11, null),"
    " (3, 2, 0, 12, x'c0'), (4, 3, 0, 5, null), (5, 4, 0, 6, null);";

// Heuristic 2's record gets a new verdict, so its old one ("old") is named by nothing; the given
// script deletes such a text at its next run, whatever heuristic that run removes.
void replaceVerdict(SaveTest& t) {
    t.Save(Detection(1, 0, "a", 10, "d", "va"));
    t.Save(Detection(2, 0, "b", 11, "d", "old"));
    t.Save(Detection(2, 0, "b", 12, "d", "new"));
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"an object shared with a record that stays",
         SharedObject,
         nullptr,
         false,
         1,
         AllRows,
         "select id from object order by id",
         {"0", "2"}},
        {"a verdict that is another object's path",
         SharedTexts,
         nullptr,
         false,
         1,
         AllRows,
         "select id from text order by id",
         {"0", "2"}},
        {"a user blob still named by another record",
         SharedUser,
         nullptr,
         false,
         1,
         AllRows,
         "select id from blob order by id",
         {"0", "1"}},
        {"the NULL blob named by nothing more",
         NullBlob,
         nullptr,
         false,
         1,
         AllRows,
         "select id from blob order by id",
         {"1"}},
        {"the NULL blob still named by another record",
         NullBlobShared,
         nullptr,
         false,
         1,
         AllRows,
         "select id from blob order by id",
         {"0", "1"}},
        {"the oldest rows only: a record that keeps one",
         Partial,
         nullptr,
         false,
         1,
         15,
         "select id from detect order by id",
         {"0", "1", "3"}},
        {"every row of the heuristic, approved records too",
         Partial,
         nullptr,
         false,
         1,
         AllRows,
         "select id from detect order by id",
         {"1"}},
        {"a verdict replaced in this session",
         "",
         replaceVerdict,
         false,
         1,
         AllRows,
         "select text from text order by id",
         {"", "b", "new"}},
        {"a verdict replaced before the file was closed",
         "",
         replaceVerdict,
         true,
         1,
         AllRows,
         "select text from text order by id",
         {"", "b", "new"}},
        {"a replaced verdict, removing the heuristic that replaced it",
         "",
         replaceVerdict,
         false,
         2,
         AllRows,
         "select text from text order by id",
         {"a", "", "va"}},
    };
    return all;
}

using CleanUpTest = SaveTest;

TEST_F(CleanUpTest, LeavesTheRowsTheGivenScriptLeaves) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(FilePath());
        BuildFile();
        Sqlite(FilePath()).Exec(c.rows);
        Open();
        if (c.saves) c.saves(*this);
        if (c.reopen) {
            m_storage.reset();
            Open();
        }

        const std::string reference = FilePath() + ".reference";
        std::filesystem::remove(reference);
        // Through SQLite: what the last commits wrote is still in the write-ahead log.
        Sqlite(FilePath()).Exec("vacuum into '" + reference + "';");

        zd::Storage& storage = *m_storage;
        if (c.olderThan == AllRows) {
            ASSERT_EQ(storage.DeleteEventRecords(c.heurId), 0u);
        } else {
            ASSERT_EQ(storage.DeleteEventRecordsOlderThanTimestamp(c.heurId, c.olderThan), 0u);
        }
        m_storage.reset();

        // The given removal on the copy: the newest data kept, the detail rows deleted, the
        // given script over whole tables.
        const std::string h = std::to_string(c.heurId);
        const std::string rows =
            c.olderThan == AllRows
                ? "select e.id from detect d, detectExt e where d.id = e.detectId and d.heurId = " + h
                : "select e.id from detect d, detectExt e where d.id = e.detectId and d.type in (0, 2) and "
                  "d.heurId = " +
                      h + " and e.timestamp < " + std::to_string(c.olderThan);
        Sqlite(reference).Exec("pragma foreign_keys = on;" +
                               withHeurId(zd::sql::EjectedDataSaveLatest, c.heurId) +
                               "delete from detectExt where id in (" + rows + ");" + utf8(zd::sql::CleanUp));

        EXPECT_EQ(dump(FilePath()), dump(reference));
        EXPECT_EQ(Sqlite(FilePath()).Rows(c.check), c.expected);
        std::filesystem::remove(reference);
    }
}

// Two storages of one file, as the hand-over has them: a verdict that the second replaced is
// noted by the second alone, and the first one's next removal still deletes it, as the given
// script run on a copy would.
TEST_F(CleanUpTest, ARemovalDeletesWhatAnotherConnectionLeftUnnamed) {
    Open();
    Save(Detection(1, 0, "Z:\\kept", 10, "d", "first verdict"));
    Save(Detection(2, 0, "Z:\\gone", 11));
    zd::Storage other(FileName().c_str(), nullptr);
    ASSERT_EQ(other.SaveDetectInfo(Detection(1, 0, "Z:\\kept", 12, "d", "second verdict")), 0u);
    ASSERT_EQ(m_storage->DeleteEventRecords(2), 0u);
    EXPECT_EQ(Sqlite(FilePath()).Rows("select text from text where text like '%verdict'"),
              std::vector<std::string>{"second verdict"});

    const std::string reference = FilePath() + ".reference";
    std::filesystem::remove(reference);
    Sqlite(FilePath()).Exec("vacuum into '" + reference + "';");
    Sqlite copy(reference);
    copy.Exec("pragma foreign_keys = on;" + utf8(zd::sql::CleanUp));
    EXPECT_EQ(copy.Scalar("select total_changes()"), 0) << "the given script found more to delete";
}

}  // namespace
