/*
 * Forwards each measured operation in a single call to the baseline log, the storage or an
 * interface of the main object, picked by the type of the first argument. Work added in these
 * bodies would enter the counts, so building arguments and checking results stay with the caller.
 */
#include "measured.h"

namespace zd_bench::measured {

[[gnu::noinline]] void Save(RawLog& log, const Detection& d) {
    log.Save(d);
}

[[gnu::noinline]] std::size_t Page(RawLog& log, std::int64_t limit) {
    return log.Page(limit, 0);
}

[[gnu::noinline]] oxq::result_t Save(zd::Storage& storage, const zd::DetectInfo& info) {
    return storage.SaveDetectInfo(info);
}

// Passes the same zeros as the provider overload, so for an equal `count` both ask for the same
// page.
[[gnu::noinline]] oxq::result_t Page(zd::Storage& storage, std::uint64_t count,
                                     oxq::range_t<EventRecord>& records) {
    return storage.GetEventRecords(0, 0, count, records);
}

[[gnu::noinline]] oxq::result_t ById(zd::Storage& storage, bool bucket,
                                     const oxq::range_t<std::uint64_t>& ids,
                                     oxq::range_t<EventRecord>& records) {
    return bucket ? storage.GetEventRecordsByIdBucketLE(ids, records)
                  : storage.GetEventRecordsByIdBucketGT(ids, records);
}

[[gnu::noinline]] oxq::result_t Save(zd::IEventLogUpdater& updater, const zd::DetectInfo& info) {
    return updater.SaveDetectInfo(info);
}

[[gnu::noinline]] oxq::result_t Page(vx::heuristic_detect_log::IEventLogProvider& provider,
                                     std::uint64_t count, oxq::range_t<EventRecord>& records) {
    return provider.GetEventRecords(0, 0, count, records);
}

// Has no `bucket` flag: unlike with the storage overload, the caller cannot choose between the two
// reads.
[[gnu::noinline]] oxq::result_t ById(vx::heuristic_detect_log::IEventLogProvider& provider,
                                     const oxq::range_t<std::uint64_t>& ids,
                                     oxq::range_t<EventRecord>& records) {
    return provider.GetEventRecordsById(ids, records);
}

}  // namespace zd_bench::measured
