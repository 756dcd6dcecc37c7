#pragma once
// The event-log interfaces: those the host calls on the main object to construct, read, fill and
// trim the detection log, and the host's listener that hears of every change of the active log.
// Every slot returns a result code; no exception crosses them.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/event_records.h>
#include <interfaces/range.h>

#include <cstdint>

namespace vx::heuristic_detect_log {

struct IEventLogProviderConstruct : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xF6CC9EFD;
    // Takes the database directory from `settings`; null is an invalid argument.
    virtual oxq::result_t OXQ_STDCALL
    Construct(const EventLogProviderSettings* settings) noexcept = 0;  // slot 3

protected:
    ~IEventLogProviderConstruct() = default;
};

// Queries over the active records and their approval. heurId 0 means every heuristic where a
// query allows it. An output range is filled from its first slot and its end moved back over the
// slots left unfilled; on failure it keeps its length.
struct IEventLogProvider : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xF083A666;
    virtual oxq::result_t OXQ_STDCALL GetEventRecordsCount(std::uint32_t heurId,
                                                           std::uint64_t* count) noexcept = 0;  // slot 3
    // `count` is the number of ids asked for, cut to the number of slots.
    virtual oxq::result_t OXQ_STDCALL
    GetEventRecordIds(std::uint32_t heurId, std::uint64_t offset, std::uint64_t count,
                      oxq::range_t<std::uint64_t>& ids) noexcept = 0;  // slot 4
    virtual oxq::result_t OXQ_STDCALL
    GetEventRecords(std::uint32_t heurId, std::uint64_t offset, std::uint64_t count,
                    oxq::range_t<EventRecord>& records) noexcept = 0;  // slot 5
    // The active records among `ids`.
    virtual oxq::result_t OXQ_STDCALL
    GetEventRecordsById(const oxq::range_t<std::uint64_t>& ids,
                        oxq::range_t<EventRecord>& records) noexcept = 0;  // slot 6
    virtual oxq::result_t OXQ_STDCALL
    ApproveEventRecords(const oxq::range_t<std::uint64_t>& recordIds) noexcept = 0;  // slot 7
    // The sum of the counts of the heuristic's active records.
    virtual oxq::result_t OXQ_STDCALL GetDetectCount(std::uint32_t heurId,
                                                     std::uint64_t* count) noexcept = 0;  // slot 8

protected:
    ~IEventLogProvider() = default;
};

// The host's listener of the log. The component ignores every result; a record passed by
// reference lives only for the call.
struct IEventLogProviderEvents : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x3FC9BE08;
    virtual oxq::result_t OXQ_STDCALL OnEventRecordAdded(const EventRecord& record) = 0;    // slot 3
    virtual oxq::result_t OXQ_STDCALL OnEventRecordUpdated(const EventRecord& record) = 0;  // slot 4
    // An active record left the active log (trimmed, deleted, approved or excluded).
    virtual oxq::result_t OXQ_STDCALL OnEventRecordRemoved(std::uint64_t id,
                                                           std::uint32_t heurId) = 0;  // slot 5

protected:
    ~IEventLogProviderEvents() = default;
};

}  // namespace vx::heuristic_detect_log

namespace zd {

struct IEventLogUpdater : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x9AFC9B14;
    virtual oxq::result_t OXQ_STDCALL SaveDetectInfo(const DetectInfo& info) noexcept = 0;  // slot 3
    // The heuristic's learning is complete: every record of it is deleted.
    virtual oxq::result_t OXQ_STDCALL HeuristicLearningComplete(std::uint32_t heurId) noexcept = 0;  // slot 4
    // Detail rows of the heuristic older than `timestamp` (in the records' units) are deleted.
    virtual oxq::result_t OXQ_STDCALL
    SetHeuristicLearningPeriodBegin(std::uint32_t heurId,
                                    std::uint64_t timestamp) noexcept = 0;  // slot 5

protected:
    ~IEventLogUpdater() = default;
};

struct IEventLogRequester : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x8946EBE2;
    // The newest extended data of the pair into `data`; "Not found" when there is none.
    virtual oxq::result_t OXQ_STDCALL
    GetLearningData(std::uint32_t heurId, std::uint32_t heurSubId,
                    oxq::types::vector_t<unsigned char>& data) noexcept = 0;  // slot 3

protected:
    ~IEventLogRequester() = default;
};

}  // namespace zd
