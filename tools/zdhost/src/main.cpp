// zdhost: loads the component library as the host framework does and runs one command over a
// detection log on disk. Exit code 0 when the command did all it was asked and the library was
// left with no live object.

#include <platform/posix_path.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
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

// A drive path (Z:\tmp\zd, z:/tmp) or a long-path name (\\?\Z:\tmp): the forms a host hands over.
bool isWindowsPath(std::string_view text) {
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    return drive || text.rfind("\\\\?\\", 0) == 0;
}

// The directory --dir names, as a POSIX path: a Windows path through the component's own mapping
// (Z: is the root, no other drive exists), anything else as a POSIX path relative to here.
bool directoryOf(const std::string& option, std::filesystem::path& dir) {
    std::error_code failed;
    if (!isWindowsPath(option)) {
        dir = std::filesystem::absolute(option, failed);
        return !failed;
    }
    std::u16string windows;
    std::string native;
    if (!AppendUtf16(option, windows) ||
        zd::platform::ToNativePath(windows.c_str(), native) != ERROR_SUCCESS) {
        return false;
    }
    dir = native;
    return true;
}

int run(const Options& options) {
    std::FILE* const out = stdout;
    // Line by line, so notifications and stderr trace lines interleave in order.
    std::setvbuf(out, nullptr, _IOLBF, 0);

    std::error_code failed;
    std::filesystem::path dir;
    if (!options.dir.empty() && !directoryOf(options.dir, dir)) {
        std::fprintf(stderr, "zdhost: bad directory %s\n", options.dir.c_str());
        return 1;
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
