#pragma once
// The command line: zdhost [--lib PATH] [--dir DIR] [--trace LEVEL] COMMAND [ARGUMENTS]
// with the commands demo, replay FILE and list [--heur N] [--offset N] [--limit N].

#include <cstdint>
#include <optional>
#include <string>

namespace zdhost {

inline constexpr std::uint64_t MaxPage = 10000;

struct Options {
    std::string command;  // "demo", "replay" or "list"
    std::string file;     // replay's input
    std::string library;  // empty: Library::DefaultPath()
    std::string dir;      // empty: the default directory under %DataRoot%
    std::optional<std::uint32_t> trace;
    std::uint32_t heur = 0;  // list: 0 = every heuristic
    std::uint64_t offset = 0;
    std::uint64_t limit = 20;
    bool help = false;
};

// Reads argv; false with `error` for an unknown option, a missing or malformed value, a missing
// or unknown command, a missing or extra argument, or list options given to another command.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The usage text.
const char* Usage();

}  // namespace zdhost
