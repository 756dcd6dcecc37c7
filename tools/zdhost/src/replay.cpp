/*
 * Feeds a file of JSON lines through the library's save call and reports what came of them.
 * RunReplay parses each line that is not blank, saves it through the session's updater, counts the
 * answer in the report and clears what the host remembered. A malformed or refused line is printed
 * and the run goes on, but one such line is enough to make the exit code 1.
 */
#include <cinttypes>
#include <fstream>
#include <string>

#include "commands.h"
#include "detect_json.h"
#include "progress.h"
#include "text.h"

namespace zdhost {

namespace {

// The lines std::getline reads from `file`: a last line without its newline counts too.
std::uint64_t countLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t lines = 0;
    // Starting at a newline makes an empty file count as 0 lines. "a\nb" holds one newline and
    // ends in 'b', giving 2; "a\n" gives 1.
    char last = '\n';
    char buffer[1 << 16];
    // The last block is usually short and sets the fail state, so gcount decides whether there are
    // still bytes to count.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) lines += buffer[i] == '\n';
        last = buffer[got - 1];
    }
    return lines + (last != '\n');
}

// The per-line notices say what a person needs to fix the file.
void skipped(Context& context, std::uint64_t line, const std::string& why) {
    std::fprintf(context.out, "line %" PRIu64 ": skipped: %s\n", line, why.c_str());
}

}  // namespace

int RunReplay(Context& context) {
    std::ifstream in(context.options.file, std::ios::binary);
    if (!in) {
        std::fprintf(context.out, "zdhost: cannot open %s\n", context.options.file.c_str());
        return 1;
    }
    context.report.SetPhase(Phase::Save);
    // Counted only for a person watching a terminal that only the progress writes to.
    const bool watched = !context.options.trace && Progress::Watched(stderr, context.out);
    Progress progress(watched ? stderr : nullptr, "replay", watched ? countLines(context.options.file) : 0);
    std::uint64_t lineNumber = 0;
    std::uint64_t malformed = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Blank and malformed lines are stepped too, because countLines put them in the total.
        progress.Step(lineNumber);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;  // blank lines carry nothing
        zd::DetectInfo detect;
        std::string error;
        if (!DetectFromJson(line, detect, error)) {
            ++malformed;
            skipped(context, lineNumber, error);
            continue;
        }
        const oxq::result_t res = context.session.Updater().SaveDetectInfo(detect);
        context.report.Saved(res);
        if (res != 0) skipped(context, lineNumber, "the library refused it: " + CodeText(res));
        // Done after each save, since the services keep a copy of what they were told and a long
        // file would pile these up.
        context.host.Forget();
    }
    progress.Finish();
    // The loop ends the same way at the end of the file and on a read error; only bad() tells them
    // apart.
    if (in.bad()) {
        std::fprintf(context.out, "zdhost: reading %s failed after line %" PRIu64 "\n",
                     context.options.file.c_str(), lineNumber);
        return 1;
    }
    std::uint64_t active = 0;
    if (!ActiveCount(context, 0, active)) return 1;
    const Tally tally = context.report.Totals();
    std::fprintf(context.out, "lines %" PRIu64 ", malformed %" PRIu64 "\n", lineNumber, malformed);
    PrintSummary(context.out, tally, active);
    return malformed == 0 && tally.failed == 0 ? 0 : 1;
}

}  // namespace zdhost
