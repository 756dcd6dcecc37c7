/*
 * Runs saves and page reads against a SQLite log through prepared statements that are compiled
 * once when the log is opened and reused until it is closed. A save turns each text, blob and
 * object of a detection into a row id, asking the in-memory look-up first, then the file, and
 * inserting only when both miss. Those ids form the key that decides whether a record is added or
 * folded into an existing one. New ids come from counters read at opening, so rows inserted
 * meanwhile by another connection would go unnoticed. SQLite failures in running statements
 * surface as exceptions carrying the connection's message.
 */
#include "baseline.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "schema.h"

namespace zd_bench {

namespace {

namespace sql = zd::sql;

// Accepts the two good results of a step, row and done, besides ok, so one check serves prepare
// and step alike. The message belongs to the connection's latest call, so check before making
// another call on it.
void check(sqlite3* db, int result) {
    if (result != SQLITE_OK && result != SQLITE_ROW && result != SQLITE_DONE) {
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
}

// Reset and clear, as the storage does before every execution.
void rewind(sqlite3_stmt* statement) {
    sqlite3_clear_bindings(statement);
    sqlite3_reset(statement);
}

// An empty vector is stored as NULL, not as a zero-length blob. SQLITE_STATIC makes SQLite read
// the caller's memory without a copy, so `bytes` must stay alive and unchanged until the statement
// has been stepped.
void bindBlob(sqlite3_stmt* statement, int index, const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) {
        sqlite3_bind_null(statement, index);
    } else {
        sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    }
}

// Returns 0 when the query yields no row.
std::int64_t nextId(sqlite3* db, const char16_t* query) {
    sqlite3_stmt* statement = nullptr;
    check(db, sqlite3_prepare16_v2(db, query, -1, &statement, nullptr));
    std::int64_t id = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        id = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return id;
}

}  // namespace

// The order matters: each script may rely on what the ones before it created. The list is built at
// the first call and shared afterwards.
const std::vector<const char16_t*>& BuildScripts() {
    static const std::vector<const char16_t*> scripts{
        sql::BuildPragmas, sql::TextTable,      sql::BlobTable,        sql::ObjectTable, sql::ProcessTable,
        sql::DetectTable,  sql::DetectExtTable, sql::EjectedDataTable, sql::AddedIndexes};
    return scripts;
}

RawLog::RawLog(const std::string& path, bool create) : m_counted(Heuristics + 2, -1) {
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
        // The message lives in the connection, so it is copied before the close. A failed open can
        // still hand back a handle, which has to be closed too.
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        throw std::runtime_error("sqlite: " + message);
    }
    if (create) {
        for (const char16_t* script : BuildScripts()) {
            exec(script);
        }
    }
    exec(sql::OpeningPragmas);
    // As the storage opens a file: the added indexes and the clean-up's triggers, which a repeat
    // fires too.
    exec(sql::AddedIndexes);
    exec(sql::CleanUpCandidates);
    // Read after the scripts, since a query on a table that does not exist yet fails to compile.
    // The same holds for the statements prepared below.
    m_nextText = nextId(m_db, sql::TextNextId);
    m_nextBlob = nextId(m_db, sql::BlobNextId);
    m_nextObject = nextId(m_db, sql::ObjectNextId);
    m_nextProcess = nextId(m_db, sql::ProcessNextId);
    m_nextDetect = nextId(m_db, sql::DetectNextId);
    m_nextExt = nextId(m_db, sql::DetectExtNextId);

    m_begin = prepare(u"begin transaction;");
    m_commit = prepare(u"commit transaction;");
    m_textSelect = prepare(sql::TextSelectId);
    m_textInsert = prepare(sql::TextInsert);
    m_blobSelect = prepare(sql::BlobSelectId);
    m_blobSelectNull = prepare(sql::BlobSelectNullId);
    m_blobInsert = prepare(sql::BlobInsert);
    m_objectSelect = prepare(sql::ObjectSelectId);
    m_objectInsert = prepare(sql::ObjectInsert);
    m_processSelect = prepare(sql::ProcessSelectId);
    m_processInsert = prepare(sql::ProcessInsert);
    m_detectSelectByKey = prepare(sql::DetectSelectByKey);
    m_detectInsert = prepare(sql::DetectInsert);
    m_detectUpdate = prepare(sql::DetectUpdate);
    m_extSelectId = prepare(sql::DetectExtSelectId);
    m_extInsert = prepare(sql::DetectExtInsert);
    m_extUpdate = prepare(sql::DetectExtUpdate);
    m_extCountByHeur = prepare(sql::DetectExtCountByHeur);
    m_selectRecords = prepare(sql::DetectSelectRecords);
}

// Statements go first: sqlite3_close refuses with SQLITE_BUSY, and leaves the connection open,
// while any is not finalized.
RawLog::~RawLog() {
    for (sqlite3_stmt* statement : m_all) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(m_db);
}

// Hands the statement to m_all, which the destructor finalizes; the named members are only
// borrowed pointers. The persistent flag tells SQLite that the statement will be kept and reused
// for long.
sqlite3_stmt* RawLog::prepare(const char16_t* text) {
    sqlite3_stmt* statement = nullptr;
    check(m_db, sqlite3_prepare16_v3(m_db, text, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
    m_all.push_back(statement);
    return statement;
}

// SQLite compiles one statement per call and moves `rest` to the text after it. Each statement
// runs before the next is compiled, so a later one can refer to a table an earlier one created.
void RawLog::exec(const char16_t* script) {
    const void* rest = script;
    while (rest != nullptr && *static_cast<const char16_t*>(rest) != u'\0') {
        sqlite3_stmt* statement = nullptr;
        check(m_db, sqlite3_prepare16_v2(m_db, rest, -1, &statement, &rest));
        // Blank text or a comment at the end of a script compiles to no statement, without an
        // error.
        if (statement != nullptr) {
            const int result = sqlite3_step(statement);
            // Finalized before the check, so a failing step does not leak the statement; finalize
            // reports the same error again, which keeps the message right.
            sqlite3_finalize(statement);
            check(m_db, result);
        }
    }
}

void RawLog::Exec(const std::string& script) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the free, as the text is SQLite's own allocation. It may be null, hence
        // the fallback.
        const std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error("sqlite: " + text);
    }
}

void RawLog::step(sqlite3_stmt* statement) {
    check(m_db, sqlite3_step(statement));
}

bool RawLog::stepRow(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    check(m_db, result);
    return result == SQLITE_ROW;
}

std::int64_t RawLog::textId(const std::u16string& text) {
    // The key ends at the first null character, just as the binds with length -1 do, so look-up
    // and file agree: "a", null, "b" is both sought and stored as "a".
    const std::u16string_view key(text.c_str());
    if (const auto known = m_interned.FindText(key)) {
        return *known;
    }
    rewind(m_textSelect);
    sqlite3_bind_text16(m_textSelect, 1, text.c_str(), -1, SQLITE_STATIC);
    if (stepRow(m_textSelect)) {
        const std::int64_t id = sqlite3_column_int64(m_textSelect, 0);
        // The id has been read by now; the reset ends the select, which would otherwise stay open
        // on its row.
        rewind(m_textSelect);
        m_interned.AddText(key, id);
        return id;
    }
    const std::int64_t id = m_nextText;
    rewind(m_textInsert);
    sqlite3_bind_int64(m_textInsert, 1, id);
    sqlite3_bind_text16(m_textInsert, 2, text.c_str(), -1, SQLITE_STATIC);
    step(m_textInsert);
    // Advanced only once the insert has succeeded, so a failed one uses up no id.
    ++m_nextText;
    m_interned.AddText(key, id);
    return id;
}

std::int64_t RawLog::blobId(const std::vector<unsigned char>& bytes) {
    // Unlike a text key, this one carries its length, so zero bytes inside a hash count.
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto known = m_interned.FindBlob(key)) {
        return *known;
    }
    // In SQL nothing equals NULL, so the stored empty value needs a select of its own, which takes
    // no parameter.
    sqlite3_stmt* select = bytes.empty() ? m_blobSelectNull : m_blobSelect;
    rewind(select);
    if (!bytes.empty()) {
        bindBlob(select, 1, bytes);
    }
    if (stepRow(select)) {
        const std::int64_t id = sqlite3_column_int64(select, 0);
        rewind(select);
        m_interned.AddBlob(key, id);
        return id;
    }
    const std::int64_t id = m_nextBlob;
    rewind(m_blobInsert);
    sqlite3_bind_int64(m_blobInsert, 1, id);
    bindBlob(m_blobInsert, 2, bytes);
    step(m_blobInsert);
    ++m_nextBlob;
    m_interned.AddBlob(key, id);
    return id;
}

// Finds or adds a (path id, hash id) row. Objects and processes share the steps but pass their own
// statements, counter and look-up methods, so the same pair can have different ids as an object
// and as a process. Path and hash are resolved first because their ids are the key.
template <class Find, class Add>
std::int64_t RawLog::pairId(sqlite3_stmt* select, sqlite3_stmt* insert, std::int64_t& next,
                            const Object& object, Find find, Add add) {
    const std::int64_t pathId = textId(object.path);
    const std::int64_t hashId = blobId(object.hash);
    const zd::InternedIds::Pair key{pathId, hashId};
    if (const auto known = (m_interned.*find)(key)) {
        return *known;
    }
    rewind(select);
    sqlite3_bind_int64(select, 1, pathId);
    sqlite3_bind_int64(select, 2, hashId);
    if (stepRow(select)) {
        const std::int64_t id = sqlite3_column_int64(select, 0);
        rewind(select);
        (m_interned.*add)(key, id);
        return id;
    }
    const std::int64_t id = next;
    rewind(insert);
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, pathId);
    sqlite3_bind_int64(insert, 3, hashId);
    step(insert);
    ++next;
    (m_interned.*add)(key, id);
    return id;
}

// Expects an open transaction and leaves the commit to the caller, so one or many saves can share
// it. The look-ups come to 14: one user, four objects or processes with three each (path, hash,
// pair), and one verdict.
void RawLog::saveRows(const Detection& d) {
    // Valid heuristic ids run from 0 to Heuristics + 1; at() throws std::out_of_range for a larger
    // one. The reference stays good because the vector is never resized.
    std::int64_t& counted = m_counted.at(d.heurId);
    if (counted < 0) {
        rewind(m_extCountByHeur);
        sqlite3_bind_int64(m_extCountByHeur, 1, d.heurId);
        counted = stepRow(m_extCountByHeur) ? sqlite3_column_int64(m_extCountByHeur, 0) : 0;
        rewind(m_extCountByHeur);
    }

    const std::int64_t userId = blobId(d.userId);
    const auto objectId = [this](const Object& object) {
        return pairId(m_objectSelect, m_objectInsert, m_nextObject, object, &zd::InternedIds::FindObject,
                      &zd::InternedIds::AddObject);
    };
    const auto processId = [this](const Object& object) {
        return pairId(m_processSelect, m_processInsert, m_nextProcess, object, &zd::InternedIds::FindProcess,
                      &zd::InternedIds::AddProcess);
    };
    const std::int64_t srcObjId = objectId(d.srcObject);
    const std::int64_t dstObjId = objectId(d.dstObject);
    const std::int64_t srcProcId = processId(d.srcProcess);
    const std::int64_t dstProcId = processId(d.dstProcess);
    const std::int64_t verdictId = textId(d.verdict);

    std::int64_t recordId = 0;
    rewind(m_detectSelectByKey);
    // The verdict, the time stamp and the sub-id are not in the key, so detections that differ
    // only in those fold into one record.
    const std::int64_t key[] = {d.heurId, userId, srcObjId, dstObjId, srcProcId, dstProcId};
    for (int i = 0; i < 6; ++i) {
        sqlite3_bind_int64(m_detectSelectByKey, i + 1, key[i]);
    }
    if (stepRow(m_detectSelectByKey)) {
        recordId = sqlite3_column_int64(m_detectSelectByKey, 0);
        const std::int64_t type = sqlite3_column_int64(m_detectSelectByKey, 1);
        // A repeat adds one, so a stored 4 becomes 5. The type is written back as it was, while
        // time stamp and verdict take the new detection's values.
        const std::int64_t count = sqlite3_column_int64(m_detectSelectByKey, 2) + 1;
        rewind(m_detectSelectByKey);
        rewind(m_detectUpdate);
        const std::int64_t values[] = {type, static_cast<std::int64_t>(d.timestamp), verdictId, count,
                                       recordId};
        for (int i = 0; i < 5; ++i) {
            // SQLite numbers parameters from 1, the array from 0. The array's order must match the
            // parameters of the SQL text.
            sqlite3_bind_int64(m_detectUpdate, i + 1, values[i]);
        }
        step(m_detectUpdate);
    } else {
        recordId = m_nextDetect++;
        rewind(m_detectInsert);
        // A new record starts with type 0 and a count of 1.
        const std::int64_t values[] = {recordId,  d.heurId, userId,
                                       srcObjId,  dstObjId, srcProcId,
                                       dstProcId, 0,        static_cast<std::int64_t>(d.timestamp),
                                       verdictId, 1};
        for (int i = 0; i < 11; ++i) {
            sqlite3_bind_int64(m_detectInsert, i + 1, values[i]);
        }
        step(m_detectInsert);
    }

    // A record has a detail row per sub-id: the same sub-id again overwrites time stamp and data,
    // a new one adds a row under the same record.
    rewind(m_extSelectId);
    sqlite3_bind_int64(m_extSelectId, 1, recordId);
    sqlite3_bind_int64(m_extSelectId, 2, d.heurSubId);
    if (stepRow(m_extSelectId)) {
        const std::int64_t extId = sqlite3_column_int64(m_extSelectId, 0);
        rewind(m_extSelectId);
        rewind(m_extUpdate);
        sqlite3_bind_int64(m_extUpdate, 1, static_cast<std::int64_t>(d.timestamp));
        bindBlob(m_extUpdate, 2, d.data);
        sqlite3_bind_int64(m_extUpdate, 3, extId);
        step(m_extUpdate);
    } else {
        const std::int64_t extId = m_nextExt++;
        rewind(m_extInsert);
        sqlite3_bind_int64(m_extInsert, 1, extId);
        sqlite3_bind_int64(m_extInsert, 2, recordId);
        sqlite3_bind_int64(m_extInsert, 3, d.heurSubId);
        sqlite3_bind_int64(m_extInsert, 4, static_cast<std::int64_t>(d.timestamp));
        bindBlob(m_extInsert, 5, d.data);
        step(m_extInsert);
    }
    ++counted;
}

void RawLog::Save(const Detection& d) {
    // Begin and commit have no parameters and need no rewind: sqlite3_step restarts a statement
    // that has run to its end.
    step(m_begin);
    saveRows(d);
    step(m_commit);
}

void RawLog::Fill(std::uint64_t first, std::uint64_t count) {
    constexpr std::uint64_t Batch = 20000;
    // The inner loop advances `n`. With first = 0 and count = 50000 the transactions hold 20000,
    // 20000 and 10000 saves.
    for (std::uint64_t n = first; n < first + count;) {
        step(m_begin);
        for (std::uint64_t end = std::min(first + count, n + Batch); n < end; ++n) {
            saveRows(MakeDetection(n));
        }
        step(m_commit);
    }
}

void RawLog::FillCapped(std::uint64_t count, std::uint64_t perHeuristic) {
    constexpr std::uint64_t Batch = 20000;
    // With count = 100 and perHeuristic = 10 there are 10 heuristics, and n % 10 + 1 deals them
    // out as 1 to 10 in turn. The shares are equal only if count is a multiple of perHeuristic,
    // which must not be 0. The number of heuristics must also stay within the ids saveRows
    // accepts.
    const std::uint64_t heuristics = std::max<std::uint64_t>(1, count / perHeuristic);
    for (std::uint64_t n = 0; n < count;) {
        step(m_begin);
        for (std::uint64_t end = std::min(count, n + Batch); n < end; ++n) {
            saveRows(MakeDetection(n, 1 + static_cast<std::uint32_t>(n % heuristics)));
        }
        step(m_commit);
    }
}

std::size_t RawLog::Page(std::int64_t limit, std::int64_t offset) {
    rewind(m_selectRecords);
    sqlite3_bind_int64(m_selectRecords, 1, limit);
    sqlite3_bind_int64(m_selectRecords, 2, offset);
    std::size_t rows = 0;
    std::size_t bytes = 0;
    while (stepRow(m_selectRecords)) {
        // Integers: id, heurId, timestamp, count; texts: four paths and the verdict; blobs: the
        // user and four hashes.
        for (int column : {0, 1, 11, 13}) {
            bytes += static_cast<std::size_t>(sqlite3_column_int64(m_selectRecords, column) & 1);
        }
        for (int column : {3, 5, 7, 9, 12}) {
            // The text is fetched before its size, so any conversion to UTF-16 is done by then and
            // the size is that of the converted text. A NULL column adds nothing.
            if (sqlite3_column_text16(m_selectRecords, column) != nullptr) {
                bytes += static_cast<std::size_t>(sqlite3_column_bytes16(m_selectRecords, column));
            }
        }
        for (int column : {2, 4, 6, 8, 10}) {
            if (sqlite3_column_blob(m_selectRecords, column) != nullptr) {
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(m_selectRecords, column));
            }
        }
        ++rows;
    }
    // Ends the read, so the finished page holds nothing open during later saves.
    rewind(m_selectRecords);
    // Keeps the sum in use, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(bytes);
    return rows;
}

}  // namespace zd_bench
