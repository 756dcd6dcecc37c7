#pragma once
// Record machinery shared by the storage's sources (internal to the storage): the small records
// that the operations hand between their steps, reading a log record from a row of the joined
// record selects, building one from a detection just saved, reporting removed records to the
// host's listener, and the calling thread's cookie for temp.tmpId.

#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/event_log.h>
#include <interfaces/event_records.h>
#include <interfaces/optional.h>
#include <interfaces/range.h>
#include <storage/storage.h>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>

namespace db {
class Database;
class Statement;
}  // namespace db

namespace zd {

// The outcome of saving the record row of one detection; read when the save is reported.
struct DetectSaveResult {
    std::int64_t id = 0;      // the `detect` row saved
    std::uint32_t count = 0;  // the record's count after the save
    bool isNew = false;       // a new record was inserted rather than a repeat folded in
};

// One record that left the active log (trimmed, deleted, approved or excluded); the re-check
// names the records it returns to the active log the same way.
struct RemovedRecord {
    std::uint64_t id = 0;
    std::uint32_t heurId = 0;
};

}  // namespace zd

namespace zd::records {

using EventObjectInfo = vx::heuristic_detect_log::EventObjectInfo;
using EventRecord = vx::heuristic_detect_log::EventRecord;
using OptionalInfo = oxq::optional_t<EventObjectInfo>;
using Hash = std::array<unsigned char, 32>;
using Listener = oxq::objptr_t<vx::heuristic_detect_log::IEventLogProviderEvents>;
// Record ids as the storage's own operations collect them.
using RecordIdList = std::list<std::uint64_t>;
// Record ids as the host hands them in.
using RecordIdRange = oxq::range_t<std::uint64_t>;

// The trace name of the reporting helper; the storage's free functions trace as members of an
// unnamed namespace.
inline constexpr char RemovedRecordsNotifyName[] = "`anonymous-namespace'::RemovedRecordsNotify";

// The calling thread's id, which tags every row this thread writes to temp.tmpId.
std::uint64_t CurrentCookie() noexcept;

// Steps the database's kept "rollback transaction;"; a failure (no transaction begun, a
// connection gone bad) is dropped without a trace.
void RollbackTransaction(db::Database& db) noexcept;

// Back to incremental auto-vacuum after a committed trimming change. The change is done by then:
// a failure here is traced under `traceName` and must neither fail the change nor keep its
// reports from the listener.
void RestoreIncrementalVacuum(db::Database& db, const char* traceName) noexcept;

// The bytes when there are exactly 32 of them, else 32 zero bytes: the hash of an info, whether
// built from a detection or read from the file.
Hash toHashSha256(std::span<const unsigned char> bytes) noexcept;

// True when the path is not empty or the hash is not all zero.
bool hasFileInfo(const oxq::string16_t& path, const Hash& hash) noexcept;

// Makes `info` present with the detection's path and hash (kept only when exactly 32 bytes) when
// either says something, else absent. Throws std::bad_alloc when the path cannot be copied.
void assignFileInfo(OptionalInfo& info, const DetectObjectInfo& source);

// The record as the listener hears of it, built from the save's outcome and the detection alone
// (nothing is read from the file). Throws std::bad_alloc.
EventRecord MakeEventRecord(const DetectSaveResult& result, const DetectInfo& detection);

// Reads the path and hash columns of the current row into `info`: the path (NULL is empty) and
// the hash by toHashSha256. True when the info counts as present on reading: a stored hash of
// exactly 32 bytes (even all zero), or a path that is not empty. (Built from a detection, an
// empty path with 32 zero bytes is absent: see hasFileInfo.) Throws db::Exception,
// std::bad_alloc.
bool ReadPathAndHash(const db::Statement& statement, int pathColumn, int hashColumn, EventObjectInfo& info);
// One object or process info of the current row, started from DefaultObjectInfo or
// DefaultProcessInfo; cleared when it does not count as present.
void ReadObjectInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info);
void ReadProcessInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info);

// Overwrites every field of `slot` from the current row of a joined record select (every
// sql::RecordColumn but the type). Throws db::Exception, std::bad_alloc.
void ReadEventRecord(const db::Statement& statement, EventRecord& slot);

// Reports each entry, in list order, as removed. Nothing without a listener. A listener call that
// throws is traced and ends the reporting; nothing reaches the caller.
void RemovedRecordsNotify(const Listener& notify, const RemovedRecordList& removed) noexcept;

}  // namespace zd::records
