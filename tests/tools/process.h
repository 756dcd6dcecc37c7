#pragma once
// Runs zdhost as a child process and reads what it printed, and a temporary directory per test.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zdtools {

struct Output {
    int exitCode = -1;  // -1: killed by a signal or not started
    std::string text;   // stdout and stderr together
    std::vector<std::string> lines;
};

// zdhost with `args`; `environment` entries are set for the child only.
Output RunZdhost(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment = {});

// zdhost with `args`, its standard error a terminal and its standard output a pipe; `text` is
// what the terminal showed, `lines` what went to the pipe.
Output RunZdhostOnTerminal(const std::vector<std::string>& args);

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// The numbers of the summary line, by name ("saved", "new", "folded", ..., "active"); empty when
// the output has no summary line.
std::map<std::string, std::uint64_t> Summary(const Output& output);

// The id column of every record row of the tables printed, in order.
std::vector<std::uint64_t> TableIds(const std::vector<std::string>& lines);

// The lines that start with `prefix`.
std::vector<std::string> LinesStartingWith(const Output& output, const std::string& prefix);

}  // namespace zdtools
