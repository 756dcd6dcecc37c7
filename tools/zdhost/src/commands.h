#pragma once
// The commands, each over a started session, and the reads they share.

#include <cstdint>
#include <cstdio>

#include "options.h"
#include "report.h"
#include "session.h"
#include "standin.h"

namespace zdhost {

struct Context {
    const Options& options;
    StandIn& host;
    Session& session;
    Report& report;
    std::FILE* out;
};

// Each answers the process's exit code: 0 when everything went as asked.
int RunDemo(Context& context);
int RunReplay(Context& context);
int RunList(Context& context);

// The active records of `heurId` (0: all) as the library counts them; false after printing the
// code when it refuses.
bool ActiveCount(Context& context, std::uint32_t heurId, std::uint64_t& count);

// Reads and prints one page of active records; false after printing the code when the library
// refuses. `shown` receives the number of records printed.
bool PrintPage(Context& context, std::uint32_t heurId, std::uint64_t offset, std::uint64_t limit,
               std::uint64_t& shown);

}  // namespace zdhost
