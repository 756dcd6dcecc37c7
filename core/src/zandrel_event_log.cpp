// The main object's event-log operations: one trace record through the object's own tracer, then
// the storage's answer to the same arguments. Checks, locks and the translation of exceptions all
// belong to the storage.

#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/zandrel.h>
#include <storage/storage.h>

#include <cstddef>
#include <cstdint>

namespace zd {

namespace {

using oxq::trace::levels::Detail;
using vx::heuristic_detect_log::EventRecord;

}  // namespace

// Answers NotInitialized until Verify has built the storage. The same test opens each operation
// below and comes before the trace, so a refused call leaves no trace record.
oxq::result_t Zandrel::GetEventRecordsCount(std::uint32_t heurId, std::uint64_t* count) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetEventRecordsCount")
        << static_cast<const void*>(this) << ", heurId: " << heurId;
    // `count` goes on as received, null included; nothing here writes to it.
    return m_storage->GetEventRecordsCount(heurId, count);
}

// Offset and count select a window of one heuristic's records, and the ids land in the caller's
// range. Neither number is compared with the size of that range here.
oxq::result_t Zandrel::GetEventRecordIds(std::uint32_t heurId, std::uint64_t offset, std::uint64_t count,
                                         oxq::range_t<std::uint64_t>& ids) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetEventRecordIds")
        << static_cast<const void*>(this) << ", heurId: " << heurId << ", offset: " << offset
        << ", count: " << count;
    return m_storage->GetEventRecordIds(heurId, offset, count, ids);
}

// Takes the same window arguments as GetEventRecordIds but fills whole records, which spares the
// caller a second call by id.
oxq::result_t Zandrel::GetEventRecords(std::uint32_t heurId, std::uint64_t offset, std::uint64_t count,
                                       oxq::range_t<EventRecord>& records) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetEventRecords")
        << static_cast<const void*>(this) << ", heurId: " << heurId << ", offset: " << offset
        << ", count: " << count;
    return m_storage->GetEventRecords(heurId, offset, count, records);
}

// Picks between two storage calls by how many records the request can yield, not by how many ids
// it names.
oxq::result_t Zandrel::GetEventRecordsById(const oxq::range_t<std::uint64_t>& ids,
                                           oxq::range_t<EventRecord>& records) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetEventRecordsById")
        << static_cast<const void*>(this) << ", size: " << ids.size();
    // What can be read at most decides: the fixed statement takes up to a bucket of ids without
    // writing anything. An empty request goes there too, and its check refuses it.
    const std::size_t slots = records.size();
    // The smaller of the two sizes: 500 ids with room for 10 records give 10, and so do 10 ids
    // with room for 500. No ids or no room gives 0.
    const std::size_t wanted = ids.size() < slots ? ids.size() : slots;
    // A request of exactly RecordsBucketSize still takes the fixed statement. Both ranges are
    // passed on whole, so the called method sees the original sizes and not `wanted`.
    if (wanted <= RecordsBucketSize) {
        return m_storage->GetEventRecordsByIdBucketLE(ids, records);
    }
    // Reached only when the ids and the record slots both exceed the bucket size.
    return m_storage->GetEventRecordsByIdBucketGT(ids, records);
}

// An empty id range is not filtered out here; it reaches the storage like any other.
oxq::result_t Zandrel::ApproveEventRecords(const oxq::range_t<std::uint64_t>& recordIds) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::ApproveEventRecords")
        << static_cast<const void*>(this) << ", size: " << recordIds.size();
    return m_storage->ApproveEventRecords(recordIds);
}

// Asks the storage for a detect count, a separate query from the event-record count above, though
// both are keyed by the heuristic id alone.
oxq::result_t Zandrel::GetDetectCount(std::uint32_t heurId, std::uint64_t* count) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetDetectCount")
        << static_cast<const void*>(this) << ", heurId: " << heurId;
    return m_storage->GetDetectCount(heurId, count);
}

oxq::result_t Zandrel::SaveDetectInfo(const DetectInfo& info) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    // Only the two ids and the verdict are traced. The verdict is given by pointer and length, so
    // the trace need not search for a terminator.
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::SaveDetectInfo")
        << static_cast<const void*>(this) << ", heurId: " << info.heurId << ", heurSubId: " << info.heurSubId
        << ", verdict: '" << oxq::trace::Utf16{info.verdict.data(), info.verdict.size()} << "'";
    return m_storage->SaveDetectInfo(info);
}

// The end of learning is carried out as a deletion: the storage is told to delete the event
// records of this heuristic id. No flag is set on the object, so calling this costs the caller
// those records.
oxq::result_t Zandrel::HeuristicLearningComplete(std::uint32_t heurId) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::HeuristicLearningComplete")
        << static_cast<const void*>(this) << ", heurId: " << heurId;
    return m_storage->DeleteEventRecords(heurId);
}

// Does not store the begin of the period on the object; it moves the period by having older
// records of this heuristic deleted. A timestamp of 4096 is traced as 0000000000001000, while the
// id before it stays decimal because the hex switch comes after it.
oxq::result_t Zandrel::SetHeuristicLearningPeriodBegin(std::uint32_t heurId,
                                                       std::uint64_t timestamp) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    // The time stamp alone in sixteen zero-filled hex digits; nothing follows it.
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::SetHeuristicLearningPeriodBegin")
        << static_cast<const void*>(this) << ", heurId: " << heurId << ", timestamp: " << oxq::trace::Hex
        << oxq::trace::SetWidth(16) << oxq::trace::SetFill{'0'} << timestamp << oxq::trace::Dec;
    // The result is that of the deletion, so a failure here means the older records may still be
    // there.
    return m_storage->DeleteEventRecordsOlderThanTimestamp(heurId, timestamp);
}

// Needs both ids, as learning data is looked up by heuristic and sub-id together. The bytes go
// into the caller's vector, and neither they nor their number are traced.
oxq::result_t Zandrel::GetLearningData(std::uint32_t heurId, std::uint32_t heurSubId,
                                       oxq::types::vector_t<unsigned char>& data) noexcept {
    if (!m_storage) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetLearningData")
        << static_cast<const void*>(this) << ", heurId: " << heurId << ", heurSubId: " << heurSubId;
    return m_storage->GetLearningData(heurId, heurSubId, data);
}

}  // namespace zd
