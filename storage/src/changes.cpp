// The changing operations of the storage besides saving: approvals, the two deletions and the
// re-check of the log against the host's exclusion rules, with the type updates by id list that
// the approval and the re-check share.

#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <db/database.h>
#include <db/execute_statement.h>
#include <db/statement.h>
#include <storage/storage.h>

#include <cstdint>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datasets.h"
#include "read_hold.h"
#include "records.h"
#include "schema.h"
#include "statement_use.h"
#include "temp_id_marks.h"
#include "write_transaction.h"

namespace zd {

namespace {

using exclude::zandrel::ExcludeCheckInfo;
using records::RecordIdList;
using records::RecordIdRange;

constexpr char ApproveName[] = "zd::Storage::ApproveEventRecords";
constexpr char DeleteName[] = "zd::Storage::DeleteEventRecords";
constexpr char DeleteOlderName[] = "zd::Storage::DeleteEventRecordsOlderThanTimestamp";
constexpr char UpdateByExcludesName[] = "zd::Storage::UpdateByExcludes";
constexpr char UpdateTypeByIdsBucketLEName[] = "`anonymous-namespace'::updateTypeByIdsBucketLE";

constexpr auto Active = static_cast<std::int64_t>(RecordState::Active);
constexpr auto Approved = static_cast<std::int64_t>(RecordState::Approved);
constexpr auto Excluded = static_cast<std::int64_t>(RecordState::Excluded);

// Sets the type of one to RecordsBucketSize records through the ten-id statement; the
// placeholders behind the ids stay NULL and match nothing.
template <class Ids>
void updateTypeByIdsBucketLE(Storage::DatasetDetect& detect, const Ids& ids, std::int64_t type) {
    const std::size_t count = ids.size();
    OXQ_THROW_IF(oxq::check::Site{UpdateTypeByIdsBucketLEName}, count == 0 || count > RecordsBucketSize);
    db::Statement& statement = *detect.m_updateTypeByIds;
    statement.Reset();
    statement.BindInt64(0, type);
    int index = 1;
    for (const std::uint64_t id : ids) {
        statement.BindInt64(index++, static_cast<std::int64_t>(id));
    }
    statement.Step();
    statement.Reset();
}

// Sets the type of every listed record; longer lists pass through temp.tmpId under the calling
// thread's cookie and leave no row of it there. Inside `frame`.
template <class Ids>
void updateTypeByIds(WriteTransaction& frame, Storage::DatasetDetect& detect, Storage::DatasetTempId& tempId,
                     const Ids& ids, std::int64_t type) {
    if (ids.empty()) {
        return;
    }
    if (ids.size() <= RecordsBucketSize) {
        updateTypeByIdsBucketLE(detect, ids, type);
        return;
    }
    TempIdMarks marks(frame, tempId, ids);
    db::ExecuteStatement(*detect.m_updateTypeByCookie, type, marks.Cookie());
    detect.m_updateTypeByCookie->Reset();
    marks.Drop();
}

// The active records among the ids, each once, appended to `removed`. Runs inside the writing
// frame, so what it finds is exactly what the update that follows takes out of the active log.
void collectActive(WriteTransaction& frame, Storage::DatasetDetect& detect, Storage::DatasetTempId& tempId,
                   const RecordIdRange& ids, RemovedRecordList& removed) {
    const auto append = [&removed](StatementUse& use, bool hasRow) {
        std::unordered_set<std::uint64_t> seen;
        for (; hasRow; hasRow = use.Next()) {
            const std::int64_t id = use.Statement().GetInt64(0);
            const std::int64_t heurId = use.Statement().GetInt64(1);
            // The temporary table gives an id listed twice twice; its record leaves once.
            if (seen.insert(static_cast<std::uint64_t>(id)).second) {
                removed.push_back({static_cast<std::uint64_t>(id), static_cast<std::uint32_t>(heurId)});
            }
        }
        use.Finish();
    };
    if (ids.size() <= RecordsBucketSize) {
        StatementUse use(detect.m_selectIdHeurByIds);
        use.Statement().Reset();
        int index = 0;
        for (const std::uint64_t id : ids) {
            use.Statement().BindInt64(index++, static_cast<std::int64_t>(id));
        }
        append(use, use.Statement().Step());
        return;
    }
    TempIdMarks marks(frame, tempId, ids);
    {
        StatementUse use(detect.m_selectIdHeurByCookie);
        append(use, use.Execute(marks.Cookie()));
    }
    marks.Drop();
}

// One row of the re-check scan: every field of the info, the record's id and its type. The
// excluder's infos are always there, present or not.
void ReadExcludeCheckInfo(const db::Statement& statement, ExcludeCheckInfo& info, std::uint64_t& id,
                          std::int64_t& type) {
    using Column = sql::RecordColumn;
    id = static_cast<std::uint64_t>(statement.GetInt64(Column::Id));
    info.heurId = static_cast<std::uint32_t>(statement.GetInt64(Column::HeurId));
    statement.GetBlob(Column::UserId, info.userId);
    (void)records::ReadPathAndHash(statement, Column::SrcObjPath, Column::SrcObjHash, info.srcObject);
    (void)records::ReadPathAndHash(statement, Column::DstObjPath, Column::DstObjHash, info.dstObject);
    (void)records::ReadPathAndHash(statement, Column::SrcProcPath, Column::SrcProcHash, info.srcProcess);
    (void)records::ReadPathAndHash(statement, Column::DstProcPath, Column::DstProcHash, info.dstProcess);
    type = static_cast<std::int32_t>(statement.GetInt64(Column::Type));
}

// Drops the moves whose record is no longer in the state that the scan saw: reads the current
// type of every active and excluded record (a record approved or deleted meanwhile has none).
// Under the exclusive lock.
void keepUnchanged(Storage::DatasetDetect& detect, std::vector<RemovedRecord>& toActive,
                   std::vector<RemovedRecord>& toExcluded) {
    std::unordered_map<std::uint64_t, std::int64_t> types;
    {
        StatementUse use(detect.m_selectCheckRecords);
        for (bool row = use.Execute(); row; row = use.Next()) {
            types.emplace(static_cast<std::uint64_t>(use.Statement().GetInt64(sql::RecordColumn::Id)),
                          use.Statement().GetInt64(sql::RecordColumn::Type));
        }
        use.Finish();
    }
    const auto keepIn = [&types](std::vector<RemovedRecord>& moves, std::int64_t seenType) {
        std::erase_if(moves, [&](const RemovedRecord& move) {
            const auto found = types.find(move.id);
            return found == types.end() || found->second != seenType;
        });
    };
    keepIn(toActive, Excluded);
    keepIn(toExcluded, Active);
}

}  // namespace

oxq::result_t Storage::ApproveEventRecords(const oxq::range_t<std::uint64_t>& recordIds) {
    const oxq::check::Site site{ApproveName};
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, recordIds.empty(), oxq::results::InvalidArgument);
    return ChangeAndReport(m_notify, ApproveName, [&](RemovedRecordList& removed) {
        // The records that leave the active log are found under the same exclusive hold as the
        // update, so that a writer in between can neither make a report wrong nor double it.
        WriteTransaction frame(m_lock, *m_db);
        collectActive(frame, *m_detect, *m_tempId, recordIds, removed);
        updateTypeByIds(frame, *m_detect, *m_tempId, recordIds, Approved);
        // Approved records' detail rows leave the counts toward the cap; the records' heuristics
        // are not all known here (excluded ones are not collected).
        for (auto& entry : m_recordsCount) {
            entry.second.exact = false;
        }
        frame.Commit();
    });
}

oxq::result_t Storage::DeleteEventRecords(std::uint32_t heurId) {
    return ChangeAndReport(m_notify, DeleteName, [&](RemovedRecordList& removed) {
        WriteTransaction frame(m_lock, *m_db);
        frame.ForgetOnRollback(m_recordsCount, heurId);
        // Full auto-vacuum for this commit only, so that the freed pages go back to the system.
        m_db->ExecuteScript(sql::AutoVacuumFull);
        (void)RemoveRecords(frame, heurId, AllRows, removed);
        m_recordsCount.erase(heurId);
        frame.Commit();
        records::RestoreIncrementalVacuum(*m_db, DeleteName);
    });
}

oxq::result_t Storage::DeleteEventRecordsOlderThanTimestamp(std::uint32_t heurId, std::uint64_t timestamp) {
    return ChangeAndReport(m_notify, DeleteOlderName, [&](RemovedRecordList& removed) {
        WriteTransaction frame(m_lock, *m_db);
        frame.ForgetOnRollback(m_recordsCount, heurId);
        db::Statement& count = *m_detectExt->m_countByHeurBefore;
        std::int64_t rows = 0;
        if (db::ExecuteStatement(count, heurId, timestamp)) {
            rows = count.GetInt64(0);
        }
        count.Reset();
        const auto n = static_cast<std::int32_t>(rows);
        if (n <= 0) {
            frame.Commit();
            return;
        }
        m_db->ExecuteScript(sql::AutoVacuumFull);
        // The n oldest rows of the heuristic's active and excluded records are exactly those
        // older than the time stamp.
        (void)RemoveRecords(frame, heurId, static_cast<std::uint64_t>(n), removed);
        (void)UpdateRecordsCount(heurId);
        frame.Commit();
        records::RestoreIncrementalVacuum(*m_db, DeleteOlderName);
    });
}

oxq::result_t Storage::UpdateByExcludes(exclude::zandrel::IExcluder* excluder) {
    const oxq::check::Site site{UpdateByExcludesName};
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, !excluder, oxq::results::InvalidArgument);

    // The scan: records to make active (found excluded) and to make excluded (found active); the
    // latter leave the active log.
    std::vector<RemovedRecord> toActive;
    std::vector<RemovedRecord> toExcluded;
    int changesAtScan = 0;
    std::uint32_t versionAtScan = 0;
    try {
        ReadHold lock(m_lock, *m_db);
        DatasetDetect& d = *m_detect;
        StatementUse use(d.m_selectCheckRecords);
        ExcludeCheckInfo ei;
        // Cleared once: the excluder sets it on every successful call.
        bool checkRes = false;
        for (bool row = use.Execute(); row; row = use.Next()) {
            std::uint64_t id = 0;
            std::int64_t type = 0;
            ReadExcludeCheckInfo(use.Statement(), ei, id, type);
            OXQ_THROW_IF_FAILED(site, oxq::trace::levels::Error, excluder->CheckDetect(ei, checkRes));
            const std::int64_t newType = checkRes ? Excluded : Active;
            if (newType != type) {
                (newType == Active ? toActive : toExcluded).push_back({id, ei.heurId});
            }
        }
        use.Finish();
        // Rows changed on the connection so far, by any statement of any operation. The count
        // moves only under the exclusive lock, so two equal readings around a gap without the
        // lock mean that nobody wrote in between.
        changesAtScan = m_db->TotalChanges();
        // Another connection's commits (the hand-over's other instance) move the file's version.
        versionAtScan = m_db->DataVersion();
    }
    OXQ_CATCH_RETURN(UpdateByExcludesName)

    return ChangeAndReport(m_notify, UpdateByExcludesName, [&](RemovedRecordList& removed) {
        WriteTransaction frame(m_lock, *m_db);
        // A writer that ran between the scan and this hold may have approved, deleted, excluded
        // or returned records; only those still in the state the scan saw move, so that no
        // approval is undone and no record is reported twice.
        if (m_db->TotalChanges() != changesAtScan || m_db->DataVersion() != versionAtScan) {
            keepUnchanged(*m_detect, toActive, toExcluded);
        }
        RecordIdList activeIds;
        for (const RemovedRecord& move : toActive) {
            activeIds.push_back(move.id);
        }
        RecordIdList excludedIds;
        for (const RemovedRecord& move : toExcluded) {
            excludedIds.push_back(move.id);
            removed.push_back(move);
        }
        updateTypeByIds(frame, *m_detect, *m_tempId, activeIds, Active);
        updateTypeByIds(frame, *m_detect, *m_tempId, excludedIds, Excluded);
        frame.Commit();
    });
}

}  // namespace zd
