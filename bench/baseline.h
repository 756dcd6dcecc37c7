#pragma once
// The floor for this schema: the file built and opened with the storage's own scripts and
// pragmas, and a save and a page run as the same statement executions the storage runs, through
// bare sqlite3_* calls with no framework, no lock and no record built. The SQL texts come from
// storage/src/schema.h, so the two cannot drift apart.

#include <storage/interned_ids.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zd_bench {

// The scripts that build a new file, in order, as the storage runs them.
const std::vector<const char16_t*>& BuildScripts();

class RawLog {
public:
    // Opens `path`; with `create` builds an empty log first, as the storage builds a new file.
    // Throws std::runtime_error with SQLite's message.
    RawLog(const std::string& path, bool create);
    ~RawLog();
    RawLog(const RawLog&) = delete;
    RawLog& operator=(const RawLog&) = delete;

    // One transaction with the statement runs of a save: the fourteen lookups with an insert for
    // each value not yet stored, the keyed select and the record's update or insert, the detail
    // row's select and update or insert. A heuristic's detail rows are counted at its first save,
    // as the storage counts them for its cap; the cap itself is not applied.
    void Save(const Detection& d);
    // Detections first .. first + count - 1 (MakeDetection), in transactions of many saves: the
    // fast way to build a large log with exactly the rows the storage would write.
    void Fill(std::uint64_t first, std::uint64_t count);
    // Detections 0 .. count - 1 spread over count / PerHeuristic heuristics (1, 2, ...) in turn,
    // so each ends with exactly PerHeuristic detail rows: every heuristic at its cap.
    void FillCapped(std::uint64_t count, std::uint64_t perHeuristic);
    // The joined select of a page of active records (all heuristics), every column read as the
    // storage reads it into a record, without copying. Returns the rows read.
    std::size_t Page(std::int64_t limit, std::int64_t offset);

    // A script of the bench's own on this connection (UTF-8).
    void Exec(const std::string& script);

private:
    sqlite3_stmt* prepare(const char16_t* sql);
    void exec(const char16_t* script);
    void step(sqlite3_stmt* statement);
    bool stepRow(sqlite3_stmt* statement);
    std::int64_t textId(const std::u16string& text);
    std::int64_t blobId(const std::vector<unsigned char>& bytes);
    template <class Find, class Add>
    std::int64_t pairId(sqlite3_stmt* select, sqlite3_stmt* insert, std::int64_t& nextId,
                        const Object& object, Find find, Add add);
    void saveRows(const Detection& d);

    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_all;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_textSelect = nullptr;
    sqlite3_stmt* m_textInsert = nullptr;
    sqlite3_stmt* m_blobSelect = nullptr;
    sqlite3_stmt* m_blobSelectNull = nullptr;
    sqlite3_stmt* m_blobInsert = nullptr;
    sqlite3_stmt* m_objectSelect = nullptr;
    sqlite3_stmt* m_objectInsert = nullptr;
    sqlite3_stmt* m_processSelect = nullptr;
    sqlite3_stmt* m_processInsert = nullptr;
    sqlite3_stmt* m_detectSelectByKey = nullptr;
    sqlite3_stmt* m_detectInsert = nullptr;
    sqlite3_stmt* m_detectUpdate = nullptr;
    sqlite3_stmt* m_extSelectId = nullptr;
    sqlite3_stmt* m_extInsert = nullptr;
    sqlite3_stmt* m_extUpdate = nullptr;
    sqlite3_stmt* m_extCountByHeur = nullptr;
    sqlite3_stmt* m_selectRecords = nullptr;
    std::int64_t m_nextText = 0;
    std::int64_t m_nextBlob = 0;
    std::int64_t m_nextObject = 0;
    std::int64_t m_nextProcess = 0;
    std::int64_t m_nextDetect = 0;
    std::int64_t m_nextExt = 0;
    // The storage's look-up of the values its saves have seen. The floor never removes a row and
    // stops at its first failure, so its ids never go stale and need no checking.
    zd::InternedIds m_interned;
    // Detail rows per heuristic id, once counted; -1 while not.
    std::vector<std::int64_t> m_counted;
};

}  // namespace zd_bench
