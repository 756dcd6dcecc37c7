// zdhost: loads the component library as the host framework does and runs one command over a
// detection log on disk. Exit code 0 when the command did all it was asked and the library was
// left with no live object.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "library.h"
#include "options.h"
#include "report.h"
#include "session.h"
#include "standin.h"
#include "text.h"

namespace {

using namespace zdhost;

int run(const Options& options) {
    std::FILE* const out = stdout;
    // Line by line, so notifications and stderr trace lines interleave in order.
    std::setvbuf(out, nullptr, _IOLBF, 0);

    std::error_code failed;
    std::filesystem::path dir;
    if (!options.dir.empty()) {
        dir = std::filesystem::absolute(options.dir, failed);
        if (failed) {
            std::fprintf(stderr, "zdhost: bad directory %s\n", options.dir.c_str());
            return 1;
        }
    }
    const std::filesystem::path dataRoot = DefaultDataRoot();
    const std::filesystem::path logFile = (dir.empty() ? dataRoot / "VxmrHist" : dir) / "zd.db";
    if (options.command == "list" && !std::filesystem::is_regular_file(logFile, failed)) {
        // Starting the component would create an empty log; list only reads one that exists.
        std::fprintf(stderr, "zdhost: no detection log at %s\n", logFile.c_str());
        return 1;
    }

    // The services outlive the library, and the library outlives the main object.
    StandIn host(dataRoot, options.trace);
    const Library library(options.library.empty() ? Library::DefaultPath() : options.library);
    if (!library.Loaded()) {
        std::fprintf(stderr, "zdhost: cannot load %s: %s\n", library.Path().c_str(), library.Error().c_str());
        return 1;
    }
    Report report(out);
    host.listener->SetHook([&report](const host::EventLogListener::Call& call) { report.OnLogCall(call); });
    host.states->SetHook(
        [&report](const host::StateListener::Change& change) { report.OnStateChange(change); });
    host.sender->SetHook([&report](const oxq::SerObjRef& object) { report.OnStatistics(object); });

    std::fprintf(out, "library: %s\n", library.Path().c_str());
    std::fprintf(out, "log: %s (%s)\n", Utf8(host::DrivePath(logFile)).c_str(), logFile.c_str());

    int code = 1;
    {
        Session session(library, host, out);
        if (session.Start(dir.empty() ? std::u16string() : host::DrivePath(dir))) {
            Context context{options, host, session, report, out};
            if (options.command == "demo") {
                code = RunDemo(context);
            } else if (options.command == "replay") {
                code = RunReplay(context);
            } else {
                code = RunList(context);
            }
        }
        if (session.Stop()) {
            std::fprintf(out, "released: the library has no live object\n");
        } else {
            code = 1;
        }
    }
    // Hooks hold the report; nothing may call them once the main object is gone.
    host.listener->SetHook({});
    host.states->SetHook({});
    host.sender->SetHook({});
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "zdhost: %s\n%s", error.c_str(), Usage());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage(), stdout);
        return 0;
    }
    return run(options);
}
