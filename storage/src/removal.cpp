// Removing detail rows from the log: the trim of a save and the two deletions. The newest data of
// each sub-id is kept, the rows go through temp.tmpId marks, and the clean-up then deletes what
// the removal left unnamed.

#include <db/database.h>
#include <db/execute_statement.h>
#include <db/statement.h>
#include <storage/storage.h>

#include <cstdint>

#include "datasets.h"
#include "records.h"
#include "schema.h"
#include "temp_id_marks.h"
#include "write_transaction.h"

namespace zd {

std::uint64_t Storage::RemoveRecords(WriteTransaction& frame, std::uint32_t heurId, std::uint64_t limit,
                                     RemovedRecordList& removed) {
    // The clean-up below may delete rows whose ids the saves know.
    m_interned.Clear();
    // The learning data of every sub-id survives the rows that go.
    (void)db::ExecuteStatement(*m_ejectedData->m_saveLatest, heurId);

    TempIdMarks marks(frame, *m_tempId);
    const std::uint64_t cookie = marks.Cookie();
    // One mark per detail row (temp.tmpId has no triggers), and the delete below takes each.
    // The connection's running count may wrap; the difference taken unsigned still holds.
    const auto changesBefore = static_cast<std::uint32_t>(m_db->TotalChanges());
    if (limit == AllRows) {
        (void)db::ExecuteStatement(*m_detectExt->m_markAllByHeur, cookie, heurId);
    } else {
        (void)db::ExecuteStatement(*m_detectExt->m_markOldestByHeur, cookie, heurId, limit);
    }
    const std::uint64_t rows = static_cast<std::uint32_t>(m_db->TotalChanges()) - changesBefore;

    db::Statement& marked = *m_tempId->m_selectByCookie;
    for (bool row = db::ExecuteStatement(marked, cookie); row; row = marked.Step()) {
        const auto type = static_cast<std::int32_t>(marked.GetInt64(2));
        if (type == static_cast<std::int32_t>(RecordState::Active)) {
            removed.push_back({static_cast<std::uint64_t>(marked.GetInt64(0)),
                               static_cast<std::uint32_t>(marked.GetInt64(1))});
        }
    }
    marked.Reset();

    (void)db::ExecuteStatement(*m_detectExt->m_deleteByCookie, cookie);
    marks.Drop();
    CleanUpAfterRemoval();
    return rows;
}

void Storage::CleanUpAfterRemoval() {
    // Over the rows this removal (or a replaced verdict before it) may have left unnamed only,
    // unless another connection of the file (the hand-over's other instance) committed since the
    // last clean-up: it notes what it leaves unnamed in a temporary table of its own, so then the
    // given script looks over whole tables once.
    const std::int64_t version = m_db->ExecuteScalar(sql::DataVersion);
    if (version != m_cleanedAtVersion) {
        m_db->ExecuteScript(sql::CleanUp);
    }
    m_db->ExecuteScript(sql::CleanUpCandidatesScript);
    m_cleanedAtVersion = version;
}

}  // namespace zd
