#pragma once
// The operations a case measures, each in a function of its own that is never inlined, so that
// an instruction count can take exactly these calls and nothing of a case's set-up
// (bench/callgrind.sh: valgrind --tool=callgrind --toggle-collect='zd_bench::measured::*').
// Each answers what the operation answers.

#include <interfaces/event_log.h>
#include <interfaces/event_records.h>
#include <interfaces/range.h>
#include <storage/storage.h>

#include <cstddef>
#include <cstdint>

#include "baseline.h"

namespace zd_bench::measured {

using vx::heuristic_detect_log::EventRecord;

// The floor's save and page (RawLog).
void Save(RawLog& log, const Detection& d);
std::size_t Page(RawLog& log, std::int64_t limit);

// The storage's save, page of all heuristics at offset 0, and by-id read (the fixed statement
// when `bucket`, else through the temporary id table).
oxq::result_t Save(zd::Storage& storage, const zd::DetectInfo& info);
oxq::result_t Page(zd::Storage& storage, std::uint64_t count, oxq::range_t<EventRecord>& records);
oxq::result_t ById(zd::Storage& storage, bool bucket, const oxq::range_t<std::uint64_t>& ids,
                   oxq::range_t<EventRecord>& records);

// The same through the main object's interfaces, as a host calls them.
oxq::result_t Save(zd::IEventLogUpdater& updater, const zd::DetectInfo& info);
oxq::result_t Page(vx::heuristic_detect_log::IEventLogProvider& provider, std::uint64_t count,
                   oxq::range_t<EventRecord>& records);
oxq::result_t ById(vx::heuristic_detect_log::IEventLogProvider& provider,
                   const oxq::range_t<std::uint64_t>& ids, oxq::range_t<EventRecord>& records);

}  // namespace zd_bench::measured
