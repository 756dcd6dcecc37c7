/*
 * Prints one page of the active records, with a hint when more follow. RunList asks the session's
 * provider for the total, then for the page; a nonzero result is printed and ends the command with
 * exit code 1.
 */
#include <cinttypes>
#include <vector>

#include "commands.h"
#include "text.h"

namespace zdhost {

bool ActiveCount(Context& context, std::uint32_t heurId, std::uint64_t& count) {
    const oxq::result_t res = context.session.Provider().GetEventRecordsCount(heurId, &count);
    if (res != 0) {
        std::fprintf(context.out, "zdhost: GetEventRecordsCount failed: %s\n", CodeText(res).c_str());
        return false;
    }
    return true;
}

bool PrintPage(Context& context, std::uint32_t heurId, std::uint64_t offset, std::uint64_t limit,
               std::uint64_t& shown) {
    // `slots` owns the memory and `records` is a view that at first spans all `limit` slots. After
    // the call the view's size is taken as the number of records delivered, which may be smaller
    // than `limit`.
    std::vector<vx::heuristic_detect_log::EventRecord> slots(limit);
    oxq::range_t<vx::heuristic_detect_log::EventRecord> records{slots.data(), slots.data() + slots.size()};
    const oxq::result_t res = context.session.Provider().GetEventRecords(heurId, offset, limit, records);
    if (res != 0) {
        std::fprintf(context.out, "zdhost: GetEventRecords failed: %s\n", CodeText(res).c_str());
        return false;
    }
    PrintRecords(context.out, records.begin(), records.end());
    shown = records.size();
    return true;
}

int RunList(Context& context) {
    const Options& o = context.options;
    std::uint64_t total = 0;
    if (!ActiveCount(context, o.heur, total)) return 1;
    // Heuristic 0 stands for all of them, so the detection count is asked for only when one is
    // named.
    if (o.heur == 0) {
        std::fprintf(context.out, "active records: %" PRIu64 "\n", total);
    } else {
        std::uint64_t detections = 0;
        const oxq::result_t res = context.session.Provider().GetDetectCount(o.heur, &detections);
        if (res != 0) {
            std::fprintf(context.out, "zdhost: GetDetectCount failed: %s\n", CodeText(res).c_str());
            return 1;
        }
        std::fprintf(context.out, "active records of heuristic %u: %" PRIu64 " (%" PRIu64 " detections)\n",
                     o.heur, total, detections);
    }
    std::uint64_t shown = 0;
    if (!PrintPage(context, o.heur, o.offset, o.limit, shown)) return 1;
    // An empty page is a valid answer, so an offset past the end still exits with 0.
    if (shown == 0) {
        std::fprintf(context.out, "no records at offset %" PRIu64 "\n", o.offset);
        return 0;
    }
    // Positions are printed from 1: offset 20 with 20 shown of 45 gives "records 21-40 of 45". The
    // next page then starts at offset 40, shows 5, and prints no hint because 45 < 45 is false.
    std::fprintf(context.out, "records %" PRIu64 "-%" PRIu64 " of %" PRIu64 "\n", o.offset + 1,
                 o.offset + shown, total);
    if (o.offset + shown < total) {
        std::fprintf(context.out, "next page: --offset %" PRIu64 " --limit %" PRIu64 "\n", o.offset + shown,
                     o.limit);
    }
    return 0;
}

}  // namespace zdhost
