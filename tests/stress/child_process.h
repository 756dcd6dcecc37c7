#pragma once
// The crash child (child/crash_child.cpp) started from a test, by fork and exec so that its death
// or its kill leaves the test's process alone, and what it writes back.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace stress {

// The child with `args`, started; its process id.
inline pid_t startChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string path = ZD_CRASH_CHILD_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// How a child ended: its exit code, or -signal when a signal ended it.
inline int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

inline int runChild(const std::vector<std::string>& args) {
    return waitChild(startChild(args));
}

// The "name number" lines a child writes, up to the first line that is not one.
inline std::map<std::string, std::uint64_t> readCounts(const std::filesystem::path& file) {
    std::map<std::string, std::uint64_t> counts;
    std::ifstream in(file);
    std::string name;
    std::uint64_t n = 0;
    while (in >> name >> n) counts[name] = n;
    return counts;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace stress
