#include "records.h"
#include "read_hold.h"

#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/system/sync/critical_section.h>
#include <db/database.h>
#include <db/execute_statement.h>
#include <db/statement.h>
#include <platform/win32.h>
#include <storage/datasets.h>
#include <storage/defaults.h>
#include <storage/schema.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

namespace zd::records {

namespace {

void readOptionalInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info,
                      const EventObjectInfo& startFrom) {
    EventObjectInfo& value = info.emplace(startFrom);
    if (!ReadPathAndHash(statement, pathColumn, hashColumn, value)) {
        info.reset();
    }
}

// Appends an entry for each row: column 0 the record id, column 1 its heuristic.
void collectIdHeur(db::Statement& statement, RemovedRecordList& removed) {
    while (statement.Step()) {
        std::int64_t id = 0;
        std::int64_t heurId = 0;
        statement.GetInt64(0, id);
        statement.GetInt64(1, heurId);
        removed.push_back({static_cast<std::uint64_t>(id), static_cast<std::uint32_t>(heurId)});
    }
    statement.Reset();
}

template <class Ids>
void fillTempIds(Storage::DatasetTempId& tempId, const Ids& ids, std::uint64_t cookie) {
    db::ExecuteStatement(*tempId.m_deleteByCookie, cookie);
    for (const std::uint64_t id : ids) {
        db::ExecuteStatement(*tempId.m_insert, cookie, id);
    }
}

template <class Ids>
void getRemovedRecords(oxq::RwLock& lock, const std::shared_ptr<db::Database>& db, Storage::DatasetDetect& detect,
                       Storage::DatasetTempId& tempId, const Ids& ids, RemovedRecordList& removed) noexcept {
    const std::size_t count = static_cast<std::size_t>(std::distance(ids.begin(), ids.end()));
    if (count == 0) {
        return;
    }

    if (count <= RecordsBucketSize) {
        try {
            ReadHold guard(lock, *db);
            db::Statement& select = *detect.m_selectIdHeurByIds;
            oxq::CriticalSectionGuard turn(detect.m_selectIdHeurByIdsTurn);
            select.Reset();
            int index = 0;
            for (const std::uint64_t id : ids) {
                select.BindInt64(index++, static_cast<std::int64_t>(id));
            }
            collectIdHeur(select, removed);
            return;
        } catch (const std::exception&) {
            // The temporary table answers the same question another way.
            (void)vx::TraceAndTranslateException(GetRemovedRecordsName);
        }
    }

    const std::uint64_t cookie = CurrentCookie();
    try {
        {
            oxq::ExclusiveLockGuard guard(lock);
            try {
                db->BeginTransaction();
                fillTempIds(tempId, ids, cookie);
                db->CommitTransaction();
            } catch (...) {
                RollbackTransaction(*db);
                throw;
            }
        }
        // The marks are now in the table: they go again even when the select fails, or a later
        // operation of this thread that lists its marks would find them.
        std::exception_ptr failure;
        try {
            ReadHold guard(lock, *db);
            db::Statement& select = *detect.m_selectIdHeurByCookie;
            oxq::CriticalSectionGuard turn(detect.m_selectIdHeurByCookieTurn);
            select.Reset();
            select.BindInt64(0, static_cast<std::int64_t>(cookie));
            collectIdHeur(select, removed);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        {
            oxq::ExclusiveLockGuard guard(lock);
            // Outside a transaction: one that a failed rollback left open would take the delete.
            db->SettleRollback();
            db::ExecuteStatement(*tempId.m_deleteByCookie, cookie);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const std::exception&) {
        (void)vx::TraceAndTranslateException(GetRemovedRecordsName);
    } catch (...) {
        (void)vx::TraceAndTranslateException(GetRemovedRecordsName);
    }
}

}  // namespace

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

void RestoreIncrementalVacuum(db::Database& db, const char* traceName) noexcept {
    try {
        db.ExecuteScript(sql::AutoVacuumIncremental);
    } catch (...) {
        (void)vx::TraceAndTranslateException(traceName);
    }
}

Hash toHashSha256(const oxq::types::vector_t<unsigned char>& bytes) noexcept {
    Hash hash{};
    if (bytes.size() == hash.size()) {
        std::copy(bytes.begin(), bytes.end(), hash.begin());
    }
    return hash;
}

bool hasFileInfo(const oxq::string16_t& path, const Hash& hash) noexcept {
    return !path.empty() || hash != DefaultObjectInfo.hashSha256;
}

void assignFileInfo(OptionalInfo& info, const DetectObjectInfo& source) {
    const Hash hash = toHashSha256(source.hash);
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
    record.count = result.count;
    return record;
}

bool ReadPathAndHash(const db::Statement& statement, int pathColumn, int hashColumn, EventObjectInfo& info) {
    statement.GetText(pathColumn, info.path);
    db::ByteRange hash;
    statement.GetBlob(hashColumn, hash);
    if (hash.size() == info.hashSha256.size()) {
        std::memcpy(info.hashSha256.data(), hash.first, info.hashSha256.size());
        return true;
    }
    return !info.path.empty();
}

void ReadObjectInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info) {
    readOptionalInfo(statement, pathColumn, hashColumn, info, DefaultObjectInfo);
}

void ReadProcessInfo(const db::Statement& statement, int pathColumn, int hashColumn, OptionalInfo& info) {
    readOptionalInfo(statement, pathColumn, hashColumn, info, DefaultProcessInfo);
}

void ReadEventRecord(const db::Statement& statement, EventRecord& slot) {
    std::int64_t value = 0;
    statement.GetInt64(0, value);
    slot.id = static_cast<std::uint64_t>(value);
    statement.GetInt64(1, value);
    slot.heurId = static_cast<std::uint32_t>(value);
    statement.GetBlob(2, slot.userId);
    ReadObjectInfo(statement, 3, 4, slot.srcObject);
    ReadObjectInfo(statement, 5, 6, slot.dstObject);
    ReadProcessInfo(statement, 7, 8, slot.srcProcess);
    ReadProcessInfo(statement, 9, 10, slot.dstProcess);
    statement.GetInt64(11, value);
    slot.timestamp = static_cast<std::uint64_t>(value);
    statement.GetText(12, slot.verdictName);
    statement.GetInt64(13, value);
    slot.count = static_cast<std::uint32_t>(value);
}

void RemovedRecordsNotify(const Listener& notify, const RemovedRecordList& removed) noexcept {
    if (!notify) {
        return;
    }
    try {
        for (const RemovedRecord& record : removed) {
            (void)notify->OnEventRecordRemoved(record.id, record.heurId);
        }
    } catch (...) {
        (void)vx::TraceAndTranslateException(RemovedRecordsNotifyName);
    }
}

void GetRemovedRecords(oxq::RwLock& lock, const std::shared_ptr<db::Database>& db, Storage::DatasetDetect& detect,
                       Storage::DatasetTempId& tempId, const RecordIdList& ids, RemovedRecordList& removed) noexcept {
    getRemovedRecords(lock, db, detect, tempId, ids, removed);
}

void GetRemovedRecords(oxq::RwLock& lock, const std::shared_ptr<db::Database>& db, Storage::DatasetDetect& detect,
                       Storage::DatasetTempId& tempId, const RecordIdRange& ids, RemovedRecordList& removed) noexcept {
    getRemovedRecords(lock, db, detect, tempId, ids, removed);
}

void FillTempIds(Storage::DatasetTempId& tempId, const RecordIdList& ids, std::uint64_t cookie) {
    fillTempIds(tempId, ids, cookie);
}

void FillTempIds(Storage::DatasetTempId& tempId, const RecordIdRange& ids, std::uint64_t cookie) {
    fillTempIds(tempId, ids, cookie);
}

}  // namespace zd::records
