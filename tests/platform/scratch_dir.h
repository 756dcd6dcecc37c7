#pragma once
// A fresh scratch directory under /tmp for tests that name files both natively and as Z:\ paths.

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <platform/win32.h>
#else
#include <stdlib.h>
#endif

namespace zd::platform::test {

// Makes "/tmp/<prefix>-<unique>" and returns its name in that POSIX form, which under drive Z: is
// also its Windows name; empty when it cannot be made. Natively the name has no symbolic links.
inline std::string MakeScratchDirectory(const std::string& prefix) {
#if defined(_WIN32)
    // No mkdtemp: the process id and a count make the name unique among running tests.
    static std::atomic<unsigned> counter{0};
    const std::string name =
        "/tmp/" + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    std::error_code error;
    std::filesystem::remove_all(name, error);  // left by an earlier process of the same id
    return std::filesystem::create_directory(name, error) ? name : std::string();
#else
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(pattern, error);
    return error ? pattern : canonical.string();
#endif
}

}  // namespace zd::platform::test
