// Saving a detection: interning, folding, detail rows, the cap with its trim, the report to the
// listener, and the rollback of a failed save.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "save_support.h"

namespace {

using save_test::Bytes;
using save_test::Detection;
using save_test::Filled;
using save_test::Kind;
using save_test::Narrow;
using save_test::SaveTest;
using save_test::Text;
using Calls = std::vector<host::EventLogListener::Call>;

// The bytes as SQL's hex() writes them: blobs are not text in a UTF-16 file.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::vector<std::uint64_t> removedIds(const Calls& calls) {
    std::vector<std::uint64_t> ids;
    for (const auto& call : calls) {
        if (call.kind == Kind::Removed) ids.push_back(call.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The messages of the save's level-800 lines, and the storage's address as they write it.
std::vector<std::string> saveLines(const std::vector<host::Tracer::Line>& lines) {
    const std::string head = "zd\tzd::Storage::SaveDetectInfo\t";
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.level == 800 && line.text.compare(0, head.size(), head) == 0) {
            found.push_back(line.text.substr(head.size()));
        }
    }
    return found;
}

// Detail rows of the heuristic that count toward its cap.
std::int64_t countedRows(SaveTest& t, std::uint32_t heurId) {
    return t.Scalar(
        "select count(*) from detect d, detectExt e where d.id = e.detectId and d.type in (0, 2) "
        "and d.heurId = " +
        std::to_string(heurId) + ";");
}

std::string self(const zd::Storage* storage) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(storage)));
    return address;
}

TEST_F(SaveTest, FirstDetectionThenRepeatsFoldIntoOneRecord) {
    Open();
    zd::DetectInfo first = Detection(5, 1, "C:\\a.exe", 100, "one", "suspicious");
    first.userId = Bytes("S-1-5-21");
    first.dstProcess.path = Text("C:\\p.exe");
    first.dstProcess.hash = Filled(32, 0xAB);
    Save(first);

    EXPECT_EQ(Rows("select id, heurId, type, timestamp, count from detect;"),
              (std::vector<std::string>{"0|5|0|100|1"}));
    EXPECT_EQ(Rows("select id, detectId, heurSubId, timestamp, hex(data) from detectExt;"),
              (std::vector<std::string>{"0|0|1|100|" + hex("one")}));
    Calls calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].kind, Kind::Added);
    const auto& added = *calls[0].record;
    EXPECT_EQ(added.id, 0u);
    EXPECT_EQ(added.heurId, 5u);
    EXPECT_EQ(added.count, 1u);
    EXPECT_EQ(added.timestamp, 100u);
    EXPECT_EQ(Narrow(added.verdictName), "suspicious");
    EXPECT_EQ(Narrow(added.userId), "S-1-5-21");
    ASSERT_TRUE(added.srcObject.has_value());
    EXPECT_EQ(Narrow(added.srcObject->path), "C:\\a.exe");
    ASSERT_TRUE(added.dstProcess.has_value());
    EXPECT_EQ(added.dstProcess->hashSha256[31], 0xAB);
    EXPECT_FALSE(added.srcProcess.has_value());
    EXPECT_FALSE(added.dstObject.has_value());
    // The report comes after the lock is released, on the saving thread.
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(saveLines(TakeLines()), (std::vector<std::string>{self(m_storage.get()) + ", isNew: 1"}));

    // Another verdict and sub-id, same key: count 2, the new time stamp and verdict, a second row.
    zd::DetectInfo again = first;
    again.heurSubId = 2;
    again.timestamp = 50;  // an earlier stamp replaces the later one all the same
    again.verdict = Text("malicious");
    again.data = Bytes("two");
    m_listener->Clear();
    Save(again);
    EXPECT_EQ(saveLines(TakeLines()), (std::vector<std::string>{self(m_storage.get()) + ", isNew: 0"}));
    EXPECT_EQ(
        Rows("select d.id, d.timestamp, d.count, t.text from detect d, text t where t.id = d.verdictId;"),
        (std::vector<std::string>{"0|50|2|malicious"}));
    EXPECT_EQ(Rows("select id, heurSubId, hex(data) from detectExt order by id;"),
              (std::vector<std::string>{"0|1|" + hex("one"), "1|2|" + hex("two")}));
    calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Kind::Updated);
    EXPECT_EQ(calls[0].record->count, 2u);
    EXPECT_EQ(Narrow(calls[0].record->verdictName), "malicious");

    // The same sub-id again: the detail row keeps its id and takes the new stamp and data.
    again.timestamp = 70;
    again.data = Bytes("three");
    Save(again);
    EXPECT_EQ(Rows("select id, heurSubId, timestamp, hex(data) from detectExt order by id;"),
              (std::vector<std::string>{"0|1|100|" + hex("one"), "1|2|70|" + hex("three")}));
    EXPECT_EQ(Scalar("select count from detect;"), 3);
    EXPECT_EQ(TempRows(), 0);
}

// Without a listener a save is stored all the same, but no record is built for it and nothing
// is traced about it; a deletion's removed records go to nobody.
TEST_F(SaveTest, WithoutAListenerNothingIsBuiltOrTraced) {
    m_storage = std::make_unique<zd::Storage>(FileName().c_str(), nullptr);
    m_tracer->Clear();
    Save(Detection(5, 1, "C:\\a.exe", 100));
    Save(Detection(5, 2, "C:\\a.exe", 200));
    Save(Detection(6, 1, "C:\\b.exe", 300));
    EXPECT_EQ(Rows("select id, heurId, timestamp, count from detect order by id;"),
              (std::vector<std::string>{"0|5|200|2", "1|6|300|1"}));
    EXPECT_EQ(m_storage->DeleteEventRecords(5), 0u);
    EXPECT_EQ(Rows("select id from detect;"), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(TakeLines().empty());
}

// The ids a save gives its new rows follow from the order of its lookups (user, source and target
// object, source and target process, verdict; each object or process by its path, then its hash)
// and from when each table's counter goes up: text, blob, object and process only after their
// insert succeeded, detect and detectExt as they take the id. A row planted behind the storage's
// back at a table's next id makes the first save fail there; what the retry gives shows which
// counters the failed attempt had raised.
TEST_F(SaveTest, IdsOfNewRowsFollowTheLookupOrderAndTheCounters) {
    struct Case {
        const char* name;
        const char* table;   // where a row is in the way at id 0; none when null
        const char* values;  // of that row
        // detect id | its user, objects, processes, verdict | each object's and process's path and
        // hash | the detail row's id
        const char* ids;
    };
    const Case cases[] = {
        {"nothing in the way", nullptr, nullptr, "0|0|0|1|0|1|4|0|1|1|1|2|1|3|1|0"},
        {"blob: its counter waits for the insert", "blob", "0, x'ff'", "0|0|0|1|0|1|4|0|1|1|1|2|1|3|1|0"},
        {"text: the user's blob came first", "text", "0, 'planted'", "0|1|0|1|0|1|4|0|2|1|2|2|2|3|2|0"},
        {"object: after its path and hash", "object", "0, 99, 99", "0|2|0|1|0|1|5|1|3|2|3|3|3|4|3|0"},
        {"process: after both objects", "process", "0, 99, 99", "0|2|2|3|0|1|7|3|3|4|3|5|3|6|3|0"},
        {"detect: its id is used up", "detect", "0, 99, 0, 0, 0, 0, 0, 0, 0, 0, 1",
         "1|2|2|3|2|3|9|5|3|6|3|7|3|8|3|0"},
        {"detectExt: both ids used up", "detectExt", "0, 99, 99, 0, null", "1|2|2|3|2|3|9|5|3|6|3|7|3|8|3|1"},
    };
    zd::DetectInfo info = Detection(5, 1, "so", 100, "d", "v");
    info.userId = Bytes("u");
    info.dstObject.path = Text("do");
    info.srcProcess.path = Text("sp");
    info.dstProcess.path = Text("dp");
    const std::string ids =
        "select d.id, d.userId, d.srcObjId, d.dstObjId, d.srcProcId, d.dstProcId, d.verdictId, so.pathId, "
        "so.hashId, dob.pathId, dob.hashId, sp.pathId, sp.hashId, dp.pathId, dp.hashId, e.id "
        "from detect d join object so on so.id = d.srcObjId join object dob on dob.id = d.dstObjId "
        "join process sp on sp.id = d.srcProcId join process dp on dp.id = d.dstProcId "
        "join detectExt e on e.detectId = d.id where d.heurId = 5;";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_storage.reset();
        std::filesystem::remove(FilePath());
        Open();  // a new file: every counter starts at 0
        if (c.table != nullptr) {
            // Planted through the storage's own connection: rows that another connection commits
            // move the counters past them (the hand-over), so only this way is a row in the way.
            const auto run = [this](const std::string& sql) {
                const std::string script = "pragma foreign_keys = off;" + sql + "pragma foreign_keys = on;";
                zd::StorageTestAccess::Database(*m_storage)
                    ->ExecuteScript(std::u16string(script.begin(), script.end()).c_str());
            };
            const std::string table = c.table;
            run("insert into " + table + " values (" + c.values + ");");
            EXPECT_EQ(m_storage->SaveDetectInfo(info), 0x8000004Bu);
            // The failed save was rolled back: the planted row is all there is at id 0.
            run("delete from " + table + " where id = 0;");
        }
        Save(info);
        EXPECT_EQ(Rows(ids), std::vector<std::string>{c.ids});
    }
}

TEST_F(SaveTest, RepeatOfAnApprovedRecordStaysApprovedAndIsReportedUpdated) {
    Open();
    Save(Detection(5, 1, "C:\\a.exe", 100));
    Rows("update detect set type = 1;");
    m_listener->Clear();
    Save(Detection(5, 1, "C:\\a.exe", 200));
    EXPECT_EQ(Rows("select type, timestamp, count from detect;"), (std::vector<std::string>{"1|200|2"}));
    const Calls calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Kind::Updated);
    EXPECT_EQ(calls[0].record->count, 2u);
}

TEST_F(SaveTest, EmptyValuesAreNullAndHashesAreStoredAsGiven) {
    Open();
    zd::DetectInfo info = Detection(5, 1, "C:\\a.exe", 100, "");
    info.srcObject.hash = Filled(20, 0x11);  // with a path: present, hash not kept in the record
    info.dstObject.hash = Filled(20, 0x22);  // without a path: absent in the record
    Save(info);

    // The user, the empty hashes of both processes and the empty data share NULL.
    EXPECT_EQ(Scalar("select count(*) from detect d, blob b where d.userId = b.id and b.blob is null;"), 1);
    EXPECT_EQ(Scalar("select count(*) from blob where blob is null;"), 1);
    EXPECT_EQ(Scalar("select count(*) from detectExt where data is null;"), 1);
    EXPECT_EQ(Rows("select hex(b.blob) from detect d, object o, blob b where o.id = d.srcObjId and b.id = "
                   "o.hashId;"),
              (std::vector<std::string>{std::string(40, '1')}));
    const Calls calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& record = *calls[0].record;
    EXPECT_TRUE(record.userId.empty());
    ASSERT_TRUE(record.srcObject.has_value());
    EXPECT_EQ(record.srcObject->hashSha256, (std::array<unsigned char, 32>{}));
    EXPECT_FALSE(record.dstObject.has_value());

    // A detection differing only in the hash is another object, hence another record.
    info.srcObject.hash = Filled(20, 0x33);
    Save(info);
    EXPECT_EQ(Scalar("select count(*) from detect;"), 2);
}

// Rows of heuristic 7 built through saves: record "a" (rows at 1, 2, 3), "b" (4 and 5000),
// excluded "x" (6, 7), approved "p" (0, not counted) and "f" with 992 rows at 8 to 999: 999 rows
// that count toward the cap.
class CapTest : public SaveTest {
public:
    void SetUp() override {
        SaveTest::SetUp();
        Open();
        Save(Detection(7, 1, "a", 1, "a1"));
        Save(Detection(7, 2, "a", 2, "a2"));
        Save(Detection(7, 3, "a", 3, "a3"));
        Save(Detection(7, 1, "b", 4, "b1"));
        Save(Detection(7, 2, "b", 5000, "b2"));
        Save(Detection(7, 50, "x", 6, "x50"));
        Save(Detection(7, 51, "x", 7, "x51"));
        Save(Detection(7, 1, "p", 0, "p1"));
        for (std::uint32_t i = 0; i < 992; ++i) {
            Save(Detection(7, 100 + i, "f", 8 + i, "f"));
        }
        Rows(
            "update detect set type = 2 where srcObjId = (select o.id from object o, text t where o.pathId = "
            "t.id and t.text = 'x');");
        Rows(
            "update detect set type = 1 where srcObjId = (select o.id from object o, text t where o.pathId = "
            "t.id and t.text = 'p');");
        m_a = RecordId("a");
        m_b = RecordId("b");
        m_f = RecordId("f");
        m_listener->Clear();
    }

    std::int64_t RecordId(const std::string& path) {
        return Scalar(
            "select d.id from detect d, object o, text t where d.srcObjId = o.id and o.pathId = t.id and "
            "t.text = '" +
            path + "';");
    }
    std::int64_t CountedRows() {
        return Scalar(
            "select count(*) from detect d, detectExt e where d.id = e.detectId and d.type in (0, 2) and "
            "d.heurId = 7;");
    }

    std::int64_t m_a = -1, m_b = -1, m_f = -1;
};

TEST_F(CapTest, TheThousandthRowIsKeptAndTheNextSaveTrimsToNineHundred) {
    ASSERT_EQ(CountedRows(), 999);
    Save(Detection(7, 3, "b", 6000, "b3"));
    EXPECT_EQ(CountedRows(), 1000);
    EXPECT_TRUE(removedIds(m_listener->Calls()).empty());
    m_listener->Clear();

    Save(Detection(7, 1, "n", 7000, "n1"));
    EXPECT_EQ(CountedRows(), 901);
    // The hundred oldest went: a, b's oldest, x's two and f's 94 oldest.
    EXPECT_EQ(Scalar("select min(e.timestamp) from detect d, detectExt e where d.id = e.detectId and d.type "
                     "in (0, 2);"),
              102);
    EXPECT_EQ(RecordId("a"), -1);  // no rows left: deleted
    EXPECT_EQ(RecordId("x"), -1);
    EXPECT_EQ(Scalar("select count(*) from detectExt where detectId = " + std::to_string(m_b) + ";"), 2);
    EXPECT_EQ(Scalar("select count(*) from detectExt e, detect d where d.id = e.detectId and d.type = 1;"),
              1);

    // Added first, then each active record that lost rows once; the excluded one is not reported.
    const Calls calls = m_listener->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].kind, Kind::Added);
    std::vector<std::uint64_t> expected{static_cast<std::uint64_t>(m_a), static_cast<std::uint64_t>(m_b),
                                        static_cast<std::uint64_t>(m_f)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removedIds(calls), expected);
    for (const auto& call : calls) {
        if (call.kind == Kind::Removed) {
            EXPECT_EQ(call.heurId, 7u);
        }
    }

    // The newest data of each active sub-id survives; the excluded record's sub-ids are not kept.
    EXPECT_EQ(Rows("select heurSubId, hex(data) from ejectedData where heurId = 7 and heurSubId < 100 order "
                   "by heurSubId;"),
              (std::vector<std::string>{"1|" + hex("b1"), "2|" + hex("b2"), "3|" + hex("b3")}));
    EXPECT_EQ(Scalar("select count(*) from ejectedData where heurId = 7;"), 3 + 992);
    // Unused objects and texts went with the records; the trim's mode switch is undone.
    EXPECT_EQ(Scalar("select count(*) from text where text in ('a', 'x');"), 0);
    EXPECT_EQ(Scalar("pragma auto_vacuum;"), 2);
    EXPECT_EQ(TempRows(), 0);

    // The next trim finds no marks of the first: only f loses rows now, and is reported once.
    for (std::uint32_t i = 0; i < 99; ++i) {
        Save(Detection(7, 5000 + i, "f", 8000 + i));
    }
    EXPECT_EQ(CountedRows(), 1000);
    m_listener->Clear();
    Save(Detection(7, 2, "n", 9000));
    EXPECT_EQ(CountedRows(), 901);
    EXPECT_EQ(removedIds(m_listener->Calls()), (std::vector<std::uint64_t>{static_cast<std::uint64_t>(m_f)}));
    EXPECT_EQ(TempRows(), 0);
}

// The trim's transaction runs in full auto-vacuum mode: the pages its rows held leave the file at
// the commit instead of waiting on the free list; the file is back in incremental mode after it.
TEST_F(SaveTest, ATrimGivesItsPagesBackToTheFileSystem) {
    Open();
    const std::string bulky(1500, 'd');
    for (std::uint32_t i = 0; i < 1000; ++i) {
        Save(Detection(9, 1, "p" + std::to_string(i), i, bulky));
    }
    ASSERT_EQ(Scalar("pragma freelist_count;"), 0);
    const std::int64_t pagesBefore = Scalar("pragma page_count;");
    Save(Detection(9, 1, "new", 5000));
    EXPECT_EQ(Scalar("select count(*) from detect;"), 901);
    EXPECT_EQ(Scalar("pragma freelist_count;"), 0);
    EXPECT_LT(Scalar("pragma page_count;"), pagesBefore);
    EXPECT_EQ(Scalar("pragma auto_vacuum;"), 2);
}

TEST_F(CapTest, AnOverestimatedCacheIsRecountedBeforeTrimming) {
    Save(Detection(7, 3, "b", 6000, "b3"));                                      // the cache says 1000
    Rows("update detect set type = 1 where id = " + std::to_string(m_a) + ";");  // 997 really
    Save(Detection(7, 1, "n", 7000));
    EXPECT_EQ(CountedRows(), 998);
    EXPECT_TRUE(removedIds(m_listener->Calls()).empty());
}

// The storage trusts its count at the cap only while nothing but its own new records raised it
// since it was last counted. Heuristic 11 is trimmed once (so the storage has counted it and
// looked for other writers) and refilled to 999 rows through new records; then a change leaves
// the count at 1000, and a new save follows. Where the change took a row out of the count, or
// added none, that save must count again and find the cap not reached; after a new record it
// trims as a count would have it.
TEST_F(SaveTest, TheCountAtTheCapIsTrustedOnlyWhileNoRowMayHaveLeftIt) {
    struct Case {
        const char* name;
        std::function<void(SaveTest&)> change;
        std::int64_t rowsAfter;  // counted rows after the new save
    };
    const auto approve = [](SaveTest& t) {
        return t.Scalar(
            "select d.id from detect d, object o, text t where d.srcObjId = o.id and o.pathId = t.id and "
            "t.text = 'r500';");
    };
    const std::vector<Case> cases{
        {"a new record", [](SaveTest& t) { t.Save(Detection(11, 1, "r2000", 2000)); }, 901},
        {"a repeat that adds no row", [](SaveTest& t) { t.Save(Detection(11, 1, "r500", 2000)); }, 1000},
        {"an approval through the storage",
         [&](SaveTest& t) {
             t.Save(Detection(11, 1, "r2000", 2000));
             std::uint64_t id = static_cast<std::uint64_t>(approve(t));
             ASSERT_EQ(t.m_storage->ApproveEventRecords(oxq::range_t<std::uint64_t>{&id, &id + 1}), 0u);
         },
         1000},
        {"an approval by another connection",
         [&](SaveTest& t) {
             t.Save(Detection(11, 1, "r2000", 2000));
             t.Rows("update detect set type = 1 where id = " + std::to_string(approve(t)) + ";");
         },
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_storage.reset();
        std::error_code ignored;
        std::filesystem::remove(FilePath(), ignored);
        Open();
        // 1000 rows, a trim to 900 by the 1001st, then 98 more: 999.
        for (std::uint32_t i = 0; i < 1099; ++i) {
            Save(Detection(11, 1, "r" + std::to_string(i), i));
        }
        ASSERT_EQ(countedRows(*this, 11), 999);
        c.change(*this);
        m_listener->Clear();
        Save(Detection(11, 1, "new", 9000));
        EXPECT_EQ(countedRows(*this, 11), c.rowsAfter);
        EXPECT_EQ(removedIds(m_listener->Calls()).size(), c.rowsAfter == 901 ? 100u : 0u);
    }
}

// Written straight into the file: heuristic 9 with `victims` records of the empty key but for the
// user (rows at 1 to 100, spread evenly), and one filler record with 900 newer rows.
class TrimOwnRecordTest : public SaveTest {
public:
    void Prefill(int victims) {
        BuildFile();
        std::string script =
            "insert into text values (0, ''); insert into text values (1, 'v'); insert into text values (2, "
            "'filler');"
            "insert into blob values (0, null);"
            "insert into object values (0, 0, 0); insert into object values (1, 2, 0);"
            "insert into process values (0, 0, 0);"
            "insert into detect values (100, 9, 0, 1, 0, 0, 0, 0, 1000, 1, 1);"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 900) "
            "insert into detectExt select 1000 + i, 100, 1000 + i, 100 + i, x'ff' from n;";
        for (int v = 0; v < victims; ++v) {
            const std::string id = std::to_string(v);
            script += "insert into blob values (" + std::to_string(10 + v) + ", x'0" + id + "');";
            script += "insert into detect values (" + id + ", 9, " + std::to_string(10 + v) +
                      ", 0, 0, 0, 0, 0, 1, 1, 1);";
        }
        script +=
            "with recursive n(i) as (select 0 union all select i + 1 from n where i < 99) "
            "insert into detectExt select i, i % " +
            std::to_string(victims) + ", i, i + 1, x'00' from n;";
        storage_test::Sqlite(FilePath()).Exec(script);
        Open();
    }
};

TEST_F(TrimOwnRecordTest, ASaveWhoseRecordIsTrimmedAwayMakesANewOne) {
    Prefill(1);
    zd::DetectInfo info = Detection(9, 5, "", 2000);
    info.userId = Bytes(std::string(1, '\0'));
    info.verdict = Text("v");
    Save(info);
    EXPECT_EQ(Scalar("select count(*) from detect where id = 0;"), 0);
    EXPECT_EQ(Rows("select id, count from detect where heurId = 9 and userId != 0 order by id;"),
              (std::vector<std::string>{"101|1"}));
    const Calls calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Kind::Added);
    EXPECT_EQ(calls[0].record->id, 101u);
    EXPECT_EQ(calls[1].kind, Kind::Removed);
    EXPECT_EQ(calls[1].id, 0u);
    EXPECT_EQ(TempRows(), 0);
}

TEST_F(TrimOwnRecordTest, AThrowingListenerStopsOnlyTheReporting) {
    Prefill(5);
    m_listener->ThrowOn(Kind::Removed, 2);
    EXPECT_EQ(m_storage->SaveDetectInfo(Detection(9, 1, "new", 2000)), 0u);
    Calls calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 3u);  // added, removed, removed (threw); three more never made
    EXPECT_EQ(calls[0].kind, Kind::Added);
    EXPECT_TRUE(calls[2].threw);
    bool traced = false;
    for (const auto& line : TakeLines()) {
        traced |=
            line.level == 500 &&
            line.text ==
                "zd\t`anonymous-namespace'::RemovedRecordsNotify\terror: event-log listener fails as told";
    }
    EXPECT_TRUE(traced);
    EXPECT_EQ(Scalar("select count(*) from detect where heurId = 9 and type = 0;"),
              2);  // filler and the new one
    EXPECT_EQ(TempRows(), 0);

    // A throwing added or updated report leaves the removed ones to be reported.
    m_listener->Clear();
    m_listener->ThrowOn(Kind::Updated, 1);
    EXPECT_EQ(m_storage->SaveDetectInfo(Detection(9, 2, "new", 2001)), 0u);
    calls = m_listener->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].threw);
    EXPECT_EQ(Scalar("select count from detect where id = 101;"), 2);
}

// A save of values seen before skips their look-ups; whatever removed their rows since (or never
// committed them) must make it look them up again, or it would name rows that are gone.
TEST_F(TrimOwnRecordTest, ValuesWhoseRowsWentAreSavedAnew) {
    struct Case {
        const char* name;
        // Between the first save of the detection and the next: removes every row that names its
        // values, or leaves that to the next save's own trim.
        std::function<void(TrimOwnRecordTest&, const zd::DetectInfo&)> between;
        bool trims;
    };
    const Case cases[] = {
        {"deleted by this storage",
         [](TrimOwnRecordTest& t, const zd::DetectInfo&) {
             EXPECT_EQ(t.m_storage->DeleteEventRecords(9), 0u);
         },
         false},
        {"deleted by another storage of the file",
         [](TrimOwnRecordTest& t, const zd::DetectInfo&) {
             zd::Storage other(t.FileName().c_str(), nullptr);
             EXPECT_EQ(other.DeleteEventRecords(9), 0u);
         },
         false},
        {"saved again in a save that was rolled back",
         [](TrimOwnRecordTest& t, const zd::DetectInfo& info) {
             EXPECT_EQ(t.m_storage->DeleteEventRecords(9), 0u);
             t.Save(Detection(9, 1, "another", 2500));
             const auto& db = zd::StorageTestAccess::Database(*t.m_storage);
             db->ExecuteScript(
                 u"create temp trigger refuse after insert on detectExt begin select raise(abort, "
                 u"'refused'); "
                 u"end;");
             EXPECT_EQ(t.m_storage->SaveDetectInfo(info), 0x8000004Bu);
             db->ExecuteScript(u"drop trigger temp.refuse;");
         },
         false},
        {"trimmed away by the next save itself", [](TrimOwnRecordTest&, const zd::DetectInfo&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_storage.reset();
        std::error_code ignored;
        std::filesystem::remove(FilePath(), ignored);
        // 999 rows of heuristic 9: one save short of the cap.
        Prefill(1);
        storage_test::Sqlite(FilePath()).Exec("delete from detectExt where id = 1900;");
        Open();
        // Heuristic 9's oldest row, and the only one that names these values.
        zd::DetectInfo info = Detection(9, 7, "only here", 0, "d", "only verdict");
        info.userId = Bytes("only user");
        info.srcObject.hash = Filled(32, 0x5A);
        info.dstProcess.path = Text("only process");
        Save(info);

        c.between(*this, info);
        if (!c.trims) {
            EXPECT_EQ(Scalar("select count(*) from text where text = 'only here';"), 0);
        }
        m_listener->Clear();
        info.timestamp = 3000;
        ASSERT_EQ(m_storage->SaveDetectInfo(info), 0u);
        if (c.trims) {
            EXPECT_EQ(removedIds(m_listener->Calls()).size(), 2u);  // its own record and the victim
        }
        EXPECT_EQ(Rows("select t.text, hex(b.blob), hex(u.blob), v.text, pt.text from detect d "
                       "join object o on o.id = d.srcObjId join text t on t.id = o.pathId "
                       "join blob b on b.id = o.hashId join blob u on u.id = d.userId "
                       "join text v on v.id = d.verdictId join process p on p.id = d.dstProcId "
                       "join text pt on pt.id = p.pathId where d.heurId = 9 and d.timestamp = 3000;"),
                  std::vector<std::string>{"only here|" + hex(std::string(32, '\x5A')) + "|" +
                                           hex("only user") + "|only verdict|only process"});
        EXPECT_TRUE(Rows("pragma foreign_key_check;").empty());
    }
}

// The hand-over: the previous main object's storage still saves while the next one has opened the
// file. Each takes its new rows' ids after the other's, whatever the other inserted since.
TEST_F(SaveTest, TwoStoragesOfOneFileSaveNewValuesInTurn) {
    Open();
    zd::Storage other(FileName().c_str(), nullptr);
    const auto detection = [](int n) {
        zd::DetectInfo info = Detection(static_cast<std::uint32_t>(n), 1, "path " + std::to_string(n),
                                        100 + n, "d", "verdict " + std::to_string(n));
        info.userId = Bytes("user " + std::to_string(n));
        info.dstProcess.path = Text("process " + std::to_string(n));
        return info;
    };
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        zd::Storage& saving = n % 2 == 1 ? *m_storage : other;
        EXPECT_EQ(saving.SaveDetectInfo(detection(n)), 0u);
    }
    EXPECT_EQ(Rows("select d.heurId, t.text, v.text, hex(u.blob), pt.text from detect d "
                   "join object o on o.id = d.srcObjId join text t on t.id = o.pathId "
                   "join text v on v.id = d.verdictId join blob u on u.id = d.userId "
                   "join process p on p.id = d.dstProcId join text pt on pt.id = p.pathId "
                   "join detectExt e on e.detectId = d.id order by d.heurId;"),
              (std::vector<std::string>{
                  "1|path 1|verdict 1|" + hex("user 1") + "|process 1",
                  "2|path 2|verdict 2|" + hex("user 2") + "|process 2",
                  "3|path 3|verdict 3|" + hex("user 3") + "|process 3",
                  "4|path 4|verdict 4|" + hex("user 4") + "|process 4",
                  "5|path 5|verdict 5|" + hex("user 5") + "|process 5",
                  "6|path 6|verdict 6|" + hex("user 6") + "|process 6",
              }));
    EXPECT_TRUE(Rows("pragma foreign_key_check;").empty());
}

// A failure injected into the storage's own connection, and taken out again.
struct Injection {
    const char* name;
    std::function<void(SaveTest&)> install;
    std::function<void(SaveTest&)> remove;
    const char* message;  // what the traced error says
};

int refuseCommit(void*) {
    return 1;
}

std::vector<Injection> injections() {
    return {
        {"commit refused", [](SaveTest& t) { sqlite3_commit_hook(t.Connection(), refuseCommit, nullptr); },
         [](SaveTest& t) { sqlite3_commit_hook(t.Connection(), nullptr, nullptr); }, "constraint failed"},
        {"detail row refused",
         [](SaveTest& t) {
             zd::StorageTestAccess::Database(*t.m_storage)
                 ->ExecuteScript(
                     u"create temp trigger refuse after insert on detectExt begin select raise(abort, "
                     u"'refused'); end;");
         },
         [](SaveTest& t) {
             zd::StorageTestAccess::Database(*t.m_storage)->ExecuteScript(u"drop trigger temp.refuse;");
         },
         "refused"},
    };
}

TEST_F(TrimOwnRecordTest, AFailedSaveIsRolledBackAndReportsNothing) {
    for (const Injection& injection : injections()) {
        SCOPED_TRACE(injection.name);
        // Closed first: Windows deletes no file that is still open.
        m_storage.reset();
        std::error_code ignored;
        std::filesystem::remove(FilePath(), ignored);
        Prefill(1);  // the save would trim
        const auto before = Rows("select * from detectExt order by id;");

        injection.install(*this);
        EXPECT_EQ(m_storage->SaveDetectInfo(Detection(9, 1, "new", 2000)), 0x8000004Bu);
        EXPECT_TRUE(m_listener->Calls().empty());
        EXPECT_EQ(Rows("select * from detectExt order by id;"), before);
        EXPECT_EQ(Scalar("select count(*) from detect;"), 2);
        EXPECT_EQ(TempRows(), 0);
        bool traced = false;
        for (const auto& line : TakeLines()) {
            traced |= line.level == 500 && line.text.find("zd\tzd::Storage::SaveDetectInfo\terror: ") == 0 &&
                      line.text.find(injection.message) != std::string::npos;
        }
        EXPECT_TRUE(traced);

        // Nothing stays locked or open: the next save goes through, and as the rollback brought
        // the detail rows back, it trims them as the failed one would have.
        injection.remove(*this);
        Save(Detection(9, 1, "new", 2001));
        const auto calls = m_listener->Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, Kind::Added);
        EXPECT_EQ(calls[1].kind, Kind::Removed);
        EXPECT_EQ(Scalar("select count(*) from detectExt;"), 901);
        m_listener->Clear();
    }
}

}  // namespace
