/*
 * Turns the command line into an Options value and holds the usage text. One pass over argv takes
 * each option with its value and collects the other words as positional arguments. The command,
 * its argument count and the page options are checked after that pass, so options may stand before
 * or after the command. The caller's Options is assigned only on success.
 */
#include "options.h"

#include <string_view>
#include <vector>

#include "text.h"

namespace zdhost {

const char* Usage() {
    return "usage: zdhost [--lib PATH] [--dir DIR] [--trace LEVEL] COMMAND\n"
           "commands:\n"
           "  demo                  a scripted session over the log\n"
           "  replay FILE           save the detections of a JSON Lines file\n"
           "  list [--heur N] [--offset N] [--limit N]\n"
           "                        one page of the active records of an existing log\n"
           "options:\n"
           "  --lib PATH            the library to load (default: beside zdhost, else the built one)\n"
           "  --dir DIR             the database directory, POSIX or Z:\\ (default: %DataRoot%/VxmrHist/)\n"
           "  --trace LEVEL         print trace lines at and below LEVEL (300, 500, 700, 800) to stderr\n";
}

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    Options parsed;
    std::vector<std::string> positional;
    bool pageOption = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after a help request, so a malformed option later on the line still
            // fails.
            parsed.help = true;
            continue;
        }
        // Only a double dash marks an option here; a word such as "-x" counts as positional and is
        // then checked as a command or argument.
        if (arg.substr(0, 2) != "--") {
            positional.emplace_back(arg);
            continue;
        }
        // Each option from here on takes a value, so this test can come before the name is known:
        // an unknown option in last place is reported as lacking a value.
        if (i + 1 >= argc) {
            error = "option " + std::string(arg) + " needs a value";
            return false;
        }
        // The next word is consumed whatever it looks like, so in "--lib --help" the second word
        // is the library path.
        const std::string_view value = argv[++i];
        std::uint64_t number = 0;
        const auto numeric = [&](std::uint64_t max) {
            if (ParseUnsigned(value, max, number)) return true;
            error = "option " + std::string(arg) + " needs a number from 0 to " + std::to_string(max);
            return false;
        };
        if (arg == "--lib") {
            parsed.library = value;
        } else if (arg == "--dir") {
            parsed.dir = value;
        } else if (arg == "--trace") {
            if (!numeric(0xFFFFFFFFu)) return false;
            parsed.trace = static_cast<std::uint32_t>(number);
        } else if (arg == "--heur") {
            if (!numeric(0xFFFFFFFFu)) return false;
            parsed.heur = static_cast<std::uint32_t>(number);
            pageOption = true;
        } else if (arg == "--offset") {
            if (!numeric(UINT64_MAX)) return false;
            parsed.offset = number;
            pageOption = true;
        } else if (arg == "--limit") {
            if (!numeric(MaxPage)) return false;
            // The shared range check starts at 0, but a page must hold at least one record.
            if (number == 0) {
                error = "option --limit needs a number from 1 to " + std::to_string(MaxPage);
                return false;
            }
            parsed.limit = number;
            pageOption = true;
        } else {
            error = "unknown option " + std::string(arg);
            return false;
        }
        // An empty `dir` means the default directory, so an empty value must be refused here or it
        // would silently select the default log.
        if (arg == "--dir" && value.empty()) {
            error = "option --dir needs a directory";
            return false;
        }
    }
    // Help needs no command, so it is settled before the positional checks.
    if (parsed.help) {
        options = parsed;
        return true;
    }
    if (positional.empty()) {
        error = "no command given";
        return false;
    }
    parsed.command = positional[0];
    // The count includes the command itself: "replay FILE" is two words, the others are one.
    const std::size_t wanted = parsed.command == "replay" ? 2 : 1;
    if (parsed.command != "demo" && parsed.command != "replay" && parsed.command != "list") {
        error = "unknown command " + parsed.command;
        return false;
    }
    // At least one word is present by now, so only replay can fall short.
    if (positional.size() < wanted) {
        error = "replay needs a file";
        return false;
    }
    if (positional.size() > wanted) {
        // Indexing by `wanted` names the first extra word: "list a b" reports "a".
        error = "unexpected argument " + positional[wanted];
        return false;
    }
    if (wanted == 2) parsed.file = positional[1];
    // A flag is needed because the values cannot tell: "--offset 0" equals the default, yet it is
    // refused with demo or replay.
    if (pageOption && parsed.command != "list") {
        error = "--heur, --offset and --limit belong to list";
        return false;
    }
    options = parsed;
    return true;
}

}  // namespace zdhost
