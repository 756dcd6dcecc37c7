#pragma once
// A scratch directory for file tests, named both as a Z:\ path for the Win32 calls and as a path for
// std::filesystem, so the same tests run natively and under Wine.

#include <platform/win32.h>

#include <filesystem>
#include <string>
#include <string_view>

#if !defined(_WIN32)
#include <cstdlib>
#include <stdexcept>
#endif

namespace zd::platform::test {

// Component code hands the Win32 calls char16_t text; on Windows WCHAR is wchar_t of the same width.
inline const WCHAR* w(const std::u16string& text) {
    return reinterpret_cast<const WCHAR*>(text.c_str());
}

class TempDir {
public:
    TempDir() {
#if defined(_WIN32)
        static unsigned counter = 0;
        m_name = "zdplat-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        m_fs = std::filesystem::path(L"Z:\\tmp") / m_name;
        std::filesystem::create_directory(m_fs);
#else
        char pattern[] = "/tmp/zdplat-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_fs = pattern;
        m_name = m_fs.filename().string();
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_fs, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Z:\tmp\<name>, then '\' and relative when it is not empty.
    std::u16string Win(std::u16string_view relative = {}) const {
        std::u16string path = u"Z:\\tmp\\" + std::u16string(m_name.begin(), m_name.end());
        if (!relative.empty()) {
            path += u'\\';
            path += relative;
        }
        return path;
    }

    std::filesystem::path Fs(std::string_view relative = {}) const {
        return relative.empty() ? m_fs : m_fs / relative;
    }

private:
    std::string m_name;  // ASCII, so widening it unit by unit is exact
    std::filesystem::path m_fs;
};

// Changes the current directory for one scope.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& directory)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~ScopedCurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

}  // namespace zd::platform::test
