// CreateDirectoryRecursively's walk on a scratch tree that holds a directory, a file and a
// symbolic link: a success means the whole path is a directory now; 0x80010109 means a file
// stands on the path; nothing is created outside the scratch tree.
#include <component/oxq/system/file/filesystem.h>
#include <platform/win32.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"

namespace {

std::u16string zName(const std::string& native) {
    std::u16string name = u"Z:";
    for (char c : native) {
        name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace stdfs = std::filesystem;
    static const std::string root = [] {
        std::string pattern =
            (stdfs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/zd-fuzz-dir-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    const std::string tree = root + "/t";
    std::error_code ignored;
    stdfs::remove_all(tree, ignored);
    stdfs::create_directories(tree + "/d/e");
    std::ofstream(tree + "/f") << "file";
    stdfs::create_directory_symlink(tree + "/d", tree + "/l", ignored);

    // Names stay below the tree: ".." appears only where a name came before it.
    fuzz::Input in(data, size);
    std::u16string relative;
    int depth = 0;
    const int parts = in.Byte() % 8;
    for (int i = 0; i < parts; ++i) {
        static const char16_t* const names[] = {u"d", u"e", u"f", u"l", u"n", u"m", u".", u"..", u""};
        const char16_t* part = names[in.Byte() % 9];
        if (std::u16string(part) == u"..") {
            if (depth == 0) {
                continue;
            }
            --depth;
        } else if (std::u16string(part) != u"." && *part != 0) {
            ++depth;
        }
        relative += part;
        relative += in.Byte() & 1 ? u"/" : u"\\";
    }
    if (!relative.empty() && in.Byte() & 1) {
        relative.pop_back();
    }
    const std::u16string full = zName(tree) + u"\\" + relative;
    const oxq::result_t rc = oxq::filesystem::CreateDirectoryRecursively(
        oxq::string16_t(full.c_str(), static_cast<std::uint32_t>(full.size())));
    if (rc == 0) {
        const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(full.c_str()));
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            std::abort();
        }
    }
    // Only the tree itself may have changed.
    for (const auto& entry : stdfs::directory_iterator(root)) {
        if (entry.path().filename() != "t") {
            std::abort();
        }
    }
    return 0;
}
