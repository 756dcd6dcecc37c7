/*
 * Gives the save path and the read path one shape for a record: rows are read into slots the
 * caller owns, while a saved detection is built into a new record. Both send the hash through
 * toHashSha256, but each has its own test for whether an info is present. The other helpers run
 * around a transaction and let no std::exception out, so they cannot change the outcome already
 * reached.
 */
#include "records.h"

#include <component/oxq/rtl/exception_translate.h>
#include <db/database.h>
#include <db/execute_statement.h>
#include <db/statement.h>
#include <platform/win32.h>
#include <storage/defaults.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <span>

#include "datasets.h"
#include "schema.h"

namespace zd::records {

namespace {

// The info is filled in place on a copy of `startFrom`, so a slot used before keeps nothing of its
// old info.
void readOptionalInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info,
                      const EventObjectInfo& startFrom) {
    EventObjectInfo& value = info.emplace(startFrom);
    if (!ReadPathAndHash(statement, pathColumn, hashColumn, value)) {
        info.reset();
    }
}

}  // namespace

// Windows may reuse the id of an ended thread, so the cookie tells apart only threads that run at
// the same time.
std::uint64_t CurrentCookie() noexcept {
    return static_cast<std::uint64_t>(GetCurrentThreadId());
}

void RollbackTransaction(db::Database& db) noexcept {
    try {
        db.RollbackTransaction();
    } catch (const std::exception&) {
        // Nothing to undo, or nothing more can be done about it.
    }
}

// SaveDetectInfo calls this only after its commit: the pages freed by a trim go back to the file
// system at that point, while full auto-vacuum is still on.
void RestoreIncrementalVacuum(db::Database& db, const char* traceName) noexcept {
    try {
        db.ExecuteScript(sql::AutoVacuumIncremental);
    } catch (...) {
        (void)vx::TraceAndTranslateException(traceName);
    }
}

Hash toHashSha256(std::span<const unsigned char> bytes) noexcept {
    Hash hash{};
    // The equal size also bounds the copy. A 20-byte hash gives 32 zero bytes, not a padded
    // prefix.
    if (bytes.size() == hash.size()) {
        std::copy(bytes.begin(), bytes.end(), hash.begin());
    }
    return hash;
}

bool hasFileInfo(const oxq::string16_t& path, const Hash& hash) noexcept {
    // Process infos are measured against this same default too.
    return !path.empty() || hash != DefaultObjectInfo.hashSha256;
}

void assignFileInfo(OptionalInfo& info, const DetectObjectInfo& source) {
    const Hash hash = toHashSha256(source.hash);
    // The converted hash is tested, so an empty path with a 20-byte hash leaves the info absent.
    if (!hasFileInfo(source.path, hash)) {
        info.reset();
        return;
    }
    if (!info) {
        info.emplace();
    }
    info->path = source.path;
    info->hashSha256 = hash;
}

EventRecord MakeEventRecord(const DetectSaveResult& result, const DetectInfo& detection) {
    EventRecord record;
    record.id = static_cast<std::uint64_t>(result.id);
    record.heurId = detection.heurId;
    record.userId = detection.userId;
    assignFileInfo(record.srcProcess, detection.srcProcess);
    assignFileInfo(record.dstProcess, detection.dstProcess);
    assignFileInfo(record.srcObject, detection.srcObject);
    assignFileInfo(record.dstObject, detection.dstObject);
    record.timestamp = detection.timestamp;
    record.verdictName = detection.verdict;
    // The count after the save: a repeat of a record stored with 4 reports 5.
    record.count = result.count;
    return record;
}

bool ReadPathAndHash(const db::Statement& statement, int pathColumn, int hashColumn, EventObjectInfo& info) {
    statement.GetText(pathColumn, info.path);
    const std::span<const unsigned char> hash = statement.GetBlob(hashColumn);
    info.hashSha256 = toHashSha256(hash);
    // The stored size is tested because the converted hash cannot tell 32 stored zero bytes from a
    // wrong length. With an empty path, the former is present and a 20-byte hash is absent.
    return hash.size() == info.hashSha256.size() || !info.path.empty();
}

void ReadObjectInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info) {
    readOptionalInfo(statement, pathColumn, hashColumn, info, DefaultObjectInfo);
}

void ReadProcessInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info) {
    readOptionalInfo(statement, pathColumn, hashColumn, info, DefaultProcessInfo);
}

// The statement must stand on a row. A throw midway leaves the slot partly overwritten.
void ReadEventRecord(const db::Statement& statement, EventRecord& slot) {
    using Column = sql::RecordColumn;
    slot.id = static_cast<std::uint64_t>(statement.GetInt64(Column::Id));
    slot.heurId = static_cast<std::uint32_t>(statement.GetInt64(Column::HeurId));
    statement.GetBlob(Column::UserId, slot.userId);
    ReadObjectInfo(statement, Column::SrcObjPath, Column::SrcObjHash, slot.srcObject);
    ReadObjectInfo(statement, Column::DstObjPath, Column::DstObjHash, slot.dstObject);
    ReadProcessInfo(statement, Column::SrcProcPath, Column::SrcProcHash, slot.srcProcess);
    ReadProcessInfo(statement, Column::DstProcPath, Column::DstProcHash, slot.dstProcess);
    slot.timestamp = static_cast<std::uint64_t>(statement.GetInt64(Column::Timestamp));
    statement.GetText(Column::VerdictName, slot.verdictName);
    slot.count = static_cast<std::uint32_t>(statement.GetInt64(Column::Count));
}

void RemovedRecordsNotify(const Listener& notify, const RemovedRecordList& removed) noexcept {
    if (!notify) {
        return;
    }
    // The try surrounds the whole loop, so a throw at the second of three records leaves the third
    // unreported, whereas a returned error is ignored and the loop goes on.
    try {
        for (const RemovedRecord& record : removed) {
            (void)notify->OnEventRecordRemoved(record.id, record.heurId);
        }
    } catch (...) {
        (void)vx::TraceAndTranslateException(RemovedRecordsNotifyName);
    }
}

}  // namespace zd::records
