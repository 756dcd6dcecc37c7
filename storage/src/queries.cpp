// The reading operations of the storage: counts, pages and by-id reads of the active records,
// the detection sum of a heuristic and its newest learning data.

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
#include <limits>
#include <optional>

#include "datasets.h"
#include "read_hold.h"
#include "records.h"
#include "schema.h"
#include "statement_use.h"
#include "temp_id_marks.h"
#include "write_transaction.h"

namespace zd {

namespace {

using vx::heuristic_detect_log::EventRecord;

constexpr char CountName[] = "zd::Storage::GetEventRecordsCount";
constexpr char IdsName[] = "zd::Storage::GetEventRecordIds";
constexpr char RecordsName[] = "zd::Storage::GetEventRecords";
constexpr char ByIdLEName[] = "zd::Storage::GetEventRecordsByIdBucketLE";
constexpr char ByIdGTName[] = "zd::Storage::GetEventRecordsByIdBucketGT";
constexpr char DetectCountName[] = "zd::Storage::GetDetectCount";
constexpr char LearningDataName[] = "zd::Storage::GetLearningData";

// What was asked for, cut to the slots that can take it.
std::uint64_t cutToSlots(std::uint64_t limit, std::size_t slots) noexcept {
    return limit < static_cast<std::uint64_t>(slots) ? limit : static_cast<std::uint64_t>(slots);
}

// SQLite reads a negative offset as none, so an offset beyond every record must not wrap when it
// is bound as a signed 64-bit value: the largest one still skips every row there can be.
std::int64_t boundOffset(std::uint64_t offset) noexcept {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(offset < largest ? offset : largest);
}

// Column 0 of the statement's only row, 0 without a row or for NULL.
std::uint64_t readCount(StatementUse& use, bool hasRow) {
    std::int64_t value = 0;
    if (hasRow) {
        value = use.Statement().GetInt64(0);
    }
    return static_cast<std::uint64_t>(value);
}

// Reads rows into the slots from the first on, until the rows or the slots end; answers how many
// slots it filled. The range itself is left as it is.
template <class T, class Read>
std::size_t fillSlots(StatementUse& use, bool hasRow, const oxq::range_t<T>& slots, Read read) {
    std::size_t filled = 0;
    for (T* slot = slots.first; hasRow && slot != slots.last; ++slot) {
        read(use.Statement(), *slot);
        ++filled;
        if (filled < slots.size()) {
            hasRow = use.Next();
        }
    }
    use.Finish();
    return filled;
}

// fillSlots, then the range's end moved back over the slots left over. The range keeps its length
// when reading throws.
template <class T, class Read>
void readRows(StatementUse& use, bool hasRow, oxq::range_t<T>& slots, Read read) {
    slots.truncate(fillSlots(use, hasRow, slots, read));
}

void readId(const db::Statement& statement, std::uint64_t& slot) {
    slot = static_cast<std::uint64_t>(statement.GetInt64(0));
}

void readRecord(const db::Statement& statement, EventRecord& slot) {
    records::ReadEventRecord(statement, slot);
}

}  // namespace

oxq::result_t Storage::GetEventRecordsCount(std::uint32_t heurId, std::uint64_t* count) {
    const oxq::check::Site site{CountName};
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, !count, oxq::results::InvalidArgument);
    try {
        ReadHold lock(m_lock, *m_db);
        DatasetDetect& d = *m_detect;
        std::uint64_t value = 0;
        if (heurId == 0) {
            StatementUse use(d.m_countActive);
            value = readCount(use, use.Execute());
            use.Finish();
        } else {
            StatementUse use(d.m_countActiveByHeur);
            value = readCount(use, use.Execute(heurId));
            use.Finish();
        }
        *count = value;
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(CountName)
}

oxq::result_t Storage::GetEventRecordIds(std::uint32_t heurId, std::uint64_t offset, std::uint64_t limit,
                                         oxq::range_t<std::uint64_t>& ids) {
    const oxq::check::Site site{IdsName};
    limit = cutToSlots(limit, ids.size());
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, limit == 0, oxq::results::InvalidArgument);
    try {
        ReadHold lock(m_lock, *m_db);
        DatasetDetect& d = *m_detect;
        if (heurId == 0) {
            StatementUse use(d.m_selectIds);
            readRows(use, use.Execute(limit, boundOffset(offset)), ids, readId);
        } else {
            StatementUse use(d.m_selectIdsByHeur);
            readRows(use, use.Execute(heurId, limit, boundOffset(offset)), ids, readId);
        }
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(IdsName)
}

oxq::result_t Storage::GetEventRecords(std::uint32_t heurId, std::uint64_t offset, std::uint64_t limit,
                                       oxq::range_t<EventRecord>& records) {
    const oxq::check::Site site{RecordsName};
    limit = cutToSlots(limit, records.size());
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, limit == 0, oxq::results::InvalidArgument);
    try {
        ReadHold lock(m_lock, *m_db);
        DatasetDetect& d = *m_detect;
        if (heurId == 0) {
            StatementUse use(d.m_selectRecords);
            readRows(use, use.Execute(limit, boundOffset(offset)), records, readRecord);
        } else {
            StatementUse use(d.m_selectRecordsByHeur);
            readRows(use, use.Execute(heurId, limit, boundOffset(offset)), records, readRecord);
        }
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(RecordsName)
}

oxq::result_t Storage::GetEventRecordsByIdBucketLE(const oxq::range_t<std::uint64_t>& ids,
                                                   oxq::range_t<EventRecord>& records) {
    const oxq::check::Site site{ByIdLEName};
    const std::uint64_t limit = cutToSlots(ids.size(), records.size());
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, limit == 0 || limit > RecordsBucketSize,
                  oxq::results::InvalidArgument);
    try {
        ReadHold lock(m_lock, *m_db);
        DatasetDetect& d = *m_detect;
        StatementUse use(d.m_selectRecordsByIds);
        db::Statement& statement = use.Statement();
        // Placeholders behind the ids stay NULL, which matches no record.
        statement.Reset();
        for (std::uint64_t i = 0; i < limit; ++i) {
            statement.BindInt64(static_cast<int>(i), static_cast<std::int64_t>(ids.first[i]));
        }
        readRows(use, statement.Step(), records, readRecord);
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(ByIdLEName)
}

oxq::result_t Storage::GetEventRecordsByIdBucketGT(const oxq::range_t<std::uint64_t>& ids,
                                                   oxq::range_t<EventRecord>& records) {
    const oxq::check::Site site{ByIdGTName};
    const std::uint64_t limit = cutToSlots(ids.size(), records.size());
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, limit == 0, oxq::results::InvalidArgument);
    try {
        // Every id goes in, not only `limit` of them: the limit oldest active records among all of
        // them are asked for.
        std::optional<TempIdMarks> marks;
        {
            WriteTransaction frame(m_lock, *m_db, db::Database::Writes::TemporaryOnly);
            marks.emplace(frame, *m_tempId, ids);
            frame.Commit();
            marks->Keep(m_lock, *m_db);
        }
        std::size_t filled = 0;
        {
            ReadHold lock(m_lock, *m_db);
            DatasetDetect& d = *m_detect;
            StatementUse use(d.m_selectRecordsByCookie);
            filled = fillSlots(use, use.Execute(marks->Cookie(), limit), records, readRecord);
        }
        // Until the marks are gone the read may still fail, and then the range keeps its length.
        marks->Drop();
        records.truncate(filled);
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(ByIdGTName)
}

oxq::result_t Storage::GetDetectCount(std::uint32_t heurId, std::uint64_t* count) {
    const oxq::check::Site site{DetectCountName};
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, !count, oxq::results::InvalidArgument);
    try {
        ReadHold lock(m_lock, *m_db);
        DatasetDetect& d = *m_detect;
        StatementUse use(d.m_sumCountActiveByHeur);
        // A heuristic without active records sums to NULL, which reads as 0.
        const std::uint64_t value = readCount(use, use.Execute(heurId));
        use.Finish();
        *count = value;
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(DetectCountName)
}

oxq::result_t Storage::GetLearningData(std::uint32_t heurId, std::uint32_t heurSubId,
                                       oxq::types::vector_t<unsigned char>& data) {
    try {
        ReadHold lock(m_lock, *m_db);
        bool found = false;
        {
            DatasetDetectExt& e = *m_detectExt;
            StatementUse use(e.m_selectLatestData);
            if (use.Execute(heurId, heurSubId)) {
                use.Statement().GetBlob(0, data);
                found = true;
            }
            use.Finish();
        }
        // Data kept from trimmed records counts only while no active record has any.
        if (!found) {
            DatasetEjectedData& j = *m_ejectedData;
            StatementUse use(j.m_selectData);
            if (use.Execute(heurId, heurSubId)) {
                use.Statement().GetBlob(0, data);
                found = true;
            }
            use.Finish();
        }
        return found ? oxq::results::NoError : oxq::results::NotFound;
    }
    OXQ_CATCH_RETURN(LearningDataName)
}

}  // namespace zd
