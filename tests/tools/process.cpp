/*
 * Runs the program at ZDHOST_PATH for tests and picks its output apart. RunZdhost goes through a
 * shell and collects both streams together; RunZdhostOnTerminal forks by itself to give the
 * program a terminal as its standard error. Both fill an Output, which Summary and
 * LinesStartingWith search line by line, while TableIds takes the lines alone. TempDir provides a
 * directory that lasts as long as the object.
 */
#include "process.h"

#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zdtools {

namespace {

std::string quoted(const std::string& arg) {
    std::string out = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so that
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

Output RunZdhost(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment) {
    // env adds the variables for this one run; the rest of the test's environment is inherited.
    std::string command = "env";
    for (const auto& [name, value] : environment) command += " " + quoted(name + "=" + value);
    command += " " + quoted(ZDHOST_PATH);
    for (const std::string& arg : args) command += " " + quoted(arg);
    command += " 2>&1";
    Output out;
    FILE* const pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.text.append(buffer.data(), got);
    const int status = pclose(pipe);
    // The status is that of the shell, which hands on the program's exit code. If pclose fails or
    // the shell dies from a signal, exitCode keeps its initial value.
    if (status != -1 && WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
    std::istringstream split(out.text);
    for (std::string line; std::getline(split, line);) out.lines.push_back(line);
    return out;
}

// Keeps the streams apart: text receives what came over the terminal (standard error), lines what
// came through the pipe (standard output).
Output RunZdhostOnTerminal(const std::vector<std::string>& args) {
    Output out;
    int terminal = -1;
    int child = -1;
    int pipeEnds[2];
    if (openpty(&terminal, &child, nullptr, nullptr, nullptr) != 0) return out;
    if (pipe(pipeEnds) != 0) return out;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(child, STDERR_FILENO);
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(terminal);
        close(child);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv{const_cast<char*>(ZDHOST_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ZDHOST_PATH, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    // The parent must give up its copies of the child's ends, or the reads below would not see an
    // end after the child has exited.
    close(child);
    close(pipeEnds[1]);
    // Both read as they come, so that neither fills while the other is awaited; the terminal ends
    // with EIO once the child is gone.
    std::string piped;
    std::array<char, 4096> buffer;
    pollfd ends[2] = {{pipeEnds[0], POLLIN, 0}, {terminal, POLLIN, 0}};
    std::string* const into[2] = {&piped, &out.text};
    int open = 2;
    while (open > 0 && poll(ends, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) continue;
            const ssize_t got = read(ends[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                into[i]->append(buffer.data(), static_cast<std::size_t>(got));
                continue;
            }
            // poll skips negative descriptors, so a finished end no longer wakes the loop while
            // the other is still read.
            ends[i].fd = -1;
            --open;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    // Waits only after both ends are drained; a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
    close(terminal);
    std::istringstream split(piped);
    for (std::string line; std::getline(split, line);) out.lines.push_back(line);
    return out;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zd-tools-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, as a destructor must not
    // let an exception out.
    std::filesystem::remove_all(m_path, ignored);
}

std::map<std::string, std::uint64_t> Summary(const Output& output) {
    static const std::regex line(
        R"(^summary: saved (\d+) \(new (\d+), folded (\d+)\), failed (\d+), trimmed (\d+), approved (\d+), )"
        R"(deleted (\d+), excluded (\d+), state changes (\d+), statistics sent (\d+), active (\d+)$)");
    static const char* const names[] = {"saved",    "new",     "folded",   "failed",        "trimmed",
                                        "approved", "deleted", "excluded", "state changes", "statistics sent",
                                        "active"};
    std::map<std::string, std::uint64_t> numbers;
    for (const std::string& text : output.lines) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        // Group 0 is the whole match, hence i + 1; names must follow the order of the groups. From
        // "saved 5 (new 3, folded 2)" come saved = 5, new = 3 and folded = 2. Without a summary
        // line the map stays empty, and with several the last one wins.
        for (std::size_t i = 0; i < std::size(names); ++i) numbers[names[i]] = std::stoull(m[i + 1].str());
    }
    return numbers;
}

std::vector<std::uint64_t> TableIds(const std::vector<std::string>& lines) {
    // A record row: id, heuristic, count and time stamp, right-aligned numbers.
    static const std::regex row(R"(^ +(\d+) +\d+ +\d+ +\d+  .*)");
    std::vector<std::uint64_t> ids;
    for (const std::string& text : lines) {
        std::smatch m;
        // The whole line must fit: "  7  2  1  1700  x" gives 7, while a heading without numbers
        // is passed over.
        if (std::regex_match(text, m, row)) ids.push_back(std::stoull(m[1].str()));
    }
    return ids;
}

std::vector<std::string> LinesStartingWith(const Output& output, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& text : output.lines) {
        // A line shorter than the prefix does not match; an empty prefix matches every line.
        if (text.compare(0, prefix.size(), prefix) == 0) found.push_back(text);
    }
    return found;
}

}  // namespace zdtools
