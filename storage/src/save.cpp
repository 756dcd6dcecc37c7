#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/trace.h>
#include <db/database.h>
#include <db/execute_statement.h>
#include <db/statement.h>
#include <storage/storage.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "datasets.h"
#include "records.h"
#include "schema.h"
#include "write_transaction.h"

namespace zd {

namespace {

constexpr char SaveTraceName[] = "zd::Storage::SaveDetectInfo";

// A heuristic keeps at most this many detail rows of its active and excluded records; reaching it
// trims the oldest down to TrimmedRecords, so that only one save in a hundred pays for a trim.
constexpr std::uint32_t MaxRecords = 1000;
constexpr std::uint32_t TrimmedRecords = 900;

// Column 0 of the row a select gave, which is reset at once so it holds no read.
std::int64_t takeId(db::Statement& select) {
    const std::int64_t id = select.GetInt64(0);
    select.Reset();
    return id;
}

std::int64_t GetTextId(Storage::DatasetText& texts, InternedIds& interned, const oxq::string16_t& text) {
    // Up to the terminator, as the statements bind it.
    const std::u16string_view key(text.c_str());
    if (const auto known = interned.FindText(key)) {
        return *known;
    }
    db::Statement& select = *texts.m_selectId;
    select.Reset();
    select.BindText(0, text.c_str());
    if (select.Step()) {
        const std::int64_t id = takeId(select);
        interned.AddText(key, id);
        return id;
    }
    const std::int64_t id = texts.m_nextId;
    db::Statement& insert = *texts.m_insert;
    insert.Reset();
    insert.BindInt64(0, id);
    insert.BindText(1, text.c_str());
    (void)insert.Step();
    ++texts.m_nextId;
    interned.AddText(key, id);
    return id;
}

// An empty byte string is stored as NULL, which `=` never matches, so it is looked up apart.
std::int64_t GetBlobId(Storage::DatasetBlob& blobs, InternedIds& interned,
                       const oxq::types::vector_t<unsigned char>& bytes) {
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto known = interned.FindBlob(key)) {
        return *known;
    }
    db::Statement& select = bytes.empty() ? *blobs.m_selectNullId : *blobs.m_selectId;
    const bool found = bytes.empty() ? db::ExecuteStatement(select) : db::ExecuteStatement(select, bytes);
    if (found) {
        const std::int64_t id = takeId(select);
        interned.AddBlob(key, id);
        return id;
    }
    const std::int64_t id = blobs.m_nextId;
    (void)db::ExecuteStatement(*blobs.m_insert, id, bytes);
    ++blobs.m_nextId;
    interned.AddBlob(key, id);
    return id;
}

// The id of the (path, hash) row in the object or process table; `find` and `add` are the
// matching table of `interned`.
template <class Dataset, class Find, class Add>
std::int64_t getPairId(Dataset& pairs, Storage::DatasetText& texts, Storage::DatasetBlob& blobs,
                       InternedIds& interned, const DetectObjectInfo& info, Find find, Add add) {
    const std::int64_t pathId = GetTextId(texts, interned, info.path);
    const std::int64_t hashId = GetBlobId(blobs, interned, info.hash);
    const InternedIds::Pair key{pathId, hashId};
    if (const auto known = (interned.*find)(key)) {
        return *known;
    }
    if (db::ExecuteStatement(*pairs.m_selectId, pathId, hashId)) {
        const std::int64_t id = takeId(*pairs.m_selectId);
        (interned.*add)(key, id);
        return id;
    }
    const std::int64_t id = pairs.m_nextId;
    (void)db::ExecuteStatement(*pairs.m_insert, id, pathId, hashId);
    ++pairs.m_nextId;
    (interned.*add)(key, id);
    return id;
}

}  // namespace

oxq::result_t Storage::SaveDetectInfo(const DetectInfo& info) {
    RemovedRecordList removed;
    DetectSaveResult result;
    try {
        WriteTransaction frame(m_lock, *m_db);
        // A trim or the save may change the cached count before a failure.
        frame.ForgetOnRollback(m_recordsCount, info.heurId);
        if (!m_interned.Begin(m_db->DataVersion())) {
            // Something committed since this storage's last save, or it made none yet; when that
            // was another connection, its rows count.
            (void)WrittenByOthers();
        }
        const auto cached = m_recordsCount.find(info.heurId);
        const bool counted = cached == m_recordsCount.end();
        std::uint32_t count = counted ? UpdateRecordsCount(info.heurId) : cached->second.rows;
        bool trimming = false;
        if (count >= MaxRecords) {
            // A count that only this storage's new records raised since it was taken is exact;
            // any other is counted again, as it may be too high. Another connection's commit was
            // looked for as the save began, and made every count inexact then.
            if (!counted && !cached->second.exact) {
                count = UpdateRecordsCount(info.heurId);
            }
            if (count >= MaxRecords) {
                // Pages freed by the trim go back to the file system at the commit.
                m_db->ExecuteScript(sql::AutoVacuumFull);
                trimming = true;
                // The trim removes exactly rows that the count counts, so no second count is needed.
                const std::uint64_t rows = RemoveRecords(frame, info.heurId, count - TrimmedRecords, removed);
                m_recordsCount[info.heurId].rows = count - static_cast<std::uint32_t>(rows);
            }
        }
        SaveDetectExt(info, result);
        RecordsCount& cache = m_recordsCount[info.heurId];
        ++cache.rows;
        // A new record brings exactly one detail row; a repeat, one or none.
        cache.exact = cache.exact && result.isNew;
        frame.Commit();
        m_interned.Settle(m_db->DataVersion());
        if (trimming) {
            records::RestoreIncrementalVacuum(*m_db, SaveTraceName);
        }
    }
    OXQ_CATCH_RETURN(SaveTraceName)

    // The lock is free: the listener may call back into the storage and sees the change.
    if (m_notify) {
        try {
            const records::EventRecord record = records::MakeEventRecord(result, info);
            OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Detail, SaveTraceName)
                << static_cast<const void*>(this) << ", isNew: " << result.isNew;
            if (result.isNew) {
                (void)m_notify->OnEventRecordAdded(record);
            } else {
                (void)m_notify->OnEventRecordUpdated(record);
            }
        } catch (...) {
            (void)vx::TraceAndTranslateException(SaveTraceName);
        }
    }
    records::RemovedRecordsNotify(m_notify, removed);
    return 0;
}

std::uint32_t Storage::UpdateRecordsCount(std::uint32_t heurId) {
    db::Statement& select = *m_detectExt->m_countByHeur;
    std::uint32_t count = 0;
    if (db::ExecuteStatement(select, heurId)) {
        count = static_cast<std::uint32_t>(takeId(select));
    }
    m_recordsCount[heurId] = {count, true};
    return count;
}

bool Storage::WrittenByOthers() {
    const std::int64_t version = m_db->ExecuteScalar(sql::DataVersion);
    if (version == m_dataVersion) {
        return false;
    }
    m_dataVersion = version;
    for (auto& entry : m_recordsCount) {
        entry.second.exact = false;
    }
    // Their new rows may hold the ids this storage would give next (two storages of one file in
    // the hand-over): the next ids come after theirs, and never go back.
    const auto takeNextId = [this](std::int64_t& next, const char16_t* query)
                                OXQ_REQUIRES(m_lock) { next = std::max(next, m_db->ExecuteScalar(query)); };
    takeNextId(m_text->m_nextId, sql::TextNextId);
    takeNextId(m_blob->m_nextId, sql::BlobNextId);
    takeNextId(m_object->m_nextId, sql::ObjectNextId);
    takeNextId(m_process->m_nextId, sql::ProcessNextId);
    takeNextId(m_detect->m_nextId, sql::DetectNextId);
    takeNextId(m_detectExt->m_nextId, sql::DetectExtNextId);
    return true;
}

std::int64_t Storage::GetObjectId(const DetectObjectInfo& info) {
    return getPairId(*m_object, *m_text, *m_blob, m_interned, info, &InternedIds::FindObject,
                     &InternedIds::AddObject);
}

std::int64_t Storage::GetProcessId(const DetectObjectInfo& info) {
    return getPairId(*m_process, *m_text, *m_blob, m_interned, info, &InternedIds::FindProcess,
                     &InternedIds::AddProcess);
}

std::int64_t Storage::SaveDetect(const DetectInfo& info, DetectSaveResult& result) {
    // The order fixes which ids new rows get.
    const std::int64_t userId = GetBlobId(*m_blob, m_interned, info.userId);
    const std::int64_t srcObjId = GetObjectId(info.srcObject);
    const std::int64_t dstObjId = GetObjectId(info.dstObject);
    const std::int64_t srcProcId = GetProcessId(info.srcProcess);
    const std::int64_t dstProcId = GetProcessId(info.dstProcess);
    const std::int64_t verdictId = GetTextId(*m_text, m_interned, info.verdict);

    db::Statement& select = *m_detect->m_selectByKey;
    if (db::ExecuteStatement(select, info.heurId, userId, srcObjId, dstObjId, srcProcId, dstProcId)) {
        const std::int64_t id = select.GetInt64(0);
        const std::int64_t type = select.GetInt64(1);
        std::int64_t count = select.GetInt64(2);
        select.Reset();
        ++count;
        // A repeat keeps the record's state: an approved or excluded record stays out of view.
        (void)db::ExecuteStatement(*m_detect->m_update, type, info.timestamp, verdictId, count, id);
        result = {id, static_cast<std::uint32_t>(count), false};
        return id;
    }

    const std::int64_t id = m_detect->m_nextId++;
    (void)db::ExecuteStatement(*m_detect->m_insert, id, info.heurId, userId, srcObjId, dstObjId, srcProcId,
                               dstProcId, static_cast<std::int32_t>(RecordState::Active), info.timestamp,
                               verdictId, std::int64_t{1});
    result = {id, 1, true};
    return id;
}

void Storage::SaveDetectExt(const DetectInfo& info, DetectSaveResult& result) {
    const std::int64_t recordId = SaveDetect(info, result);
    db::Statement& select = *m_detectExt->m_selectId;
    if (db::ExecuteStatement(select, recordId, info.heurSubId)) {
        const std::int64_t extId = takeId(select);
        (void)db::ExecuteStatement(*m_detectExt->m_update, info.timestamp, info.data, extId);
        return;
    }
    const std::int64_t extId = m_detectExt->m_nextId++;
    (void)db::ExecuteStatement(*m_detectExt->m_insert, extId, recordId, info.heurSubId, info.timestamp,
                               info.data);
}

}  // namespace zd
