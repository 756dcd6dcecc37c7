// The POSIX side's own mappings: errno to Windows errors, Windows paths to native ones and back.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <platform/posix_path.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace zd::platform {
namespace {

// Pins down the translation layer between POSIX and Windows conventions: errno values become
// Windows error numbers, Windows paths become native UTF-8 paths, and native paths become UTF-16
// paths on drive Z:. The tests are tables that call the conversion functions directly. Both path
// functions return an error number and deliver text through an output argument, which must stay
// unchanged on failure. Relative input also depends on the process's current directory, so that
// case sets up its own.
TEST(ErrorFromErrno, MapsToTheWindowsNumbers) {
    // Several errno values may share one Windows error, so the mapping cannot be reversed. POSIX
    // reports ENOENT for a missing parent as well as a missing last component, and this function
    // sees the number alone, so it answers ERROR_FILE_NOT_FOUND for both. The EPIPE row shows the
    // fallback for a value without a counterpart.
    const struct {
        int e;
        DWORD expected;
        const char* label;
    } cases[] = {
        {0, ERROR_SUCCESS, "0"},
        {ENOENT, ERROR_FILE_NOT_FOUND, "ENOENT"},
        {ENOTDIR, ERROR_PATH_NOT_FOUND, "ENOTDIR"},
        {EACCES, ERROR_ACCESS_DENIED, "EACCES"},
        {EPERM, ERROR_ACCESS_DENIED, "EPERM"},
        {EISDIR, ERROR_ACCESS_DENIED, "EISDIR"},
        {EROFS, ERROR_WRITE_PROTECT, "EROFS"},
        {EBADF, ERROR_INVALID_HANDLE, "EBADF"},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, "ENOMEM"},
        {EBUSY, ERROR_SHARING_VIOLATION, "EBUSY"},
        {ETXTBSY, ERROR_SHARING_VIOLATION, "ETXTBSY"},
        {EEXIST, ERROR_ALREADY_EXISTS, "EEXIST"},
        {EINVAL, ERROR_INVALID_PARAMETER, "EINVAL"},
        {ENOSPC, ERROR_DISK_FULL, "ENOSPC"},
        {EDQUOT, ERROR_DISK_FULL, "EDQUOT"},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, "ENAMETOOLONG"},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, "ENOTEMPTY"},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME, "ELOOP"},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES, "EMFILE"},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES, "ENFILE"},
        {EXDEV, ERROR_NOT_SAME_DEVICE, "EXDEV"},
        {ENOSYS, ERROR_NOT_SUPPORTED, "ENOSYS"},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED, "EOPNOTSUPP"},
        {ETIMEDOUT, ERROR_TIMEOUT, "ETIMEDOUT"},
        {EPIPE, ERROR_GEN_FAILURE, "EPIPE (no counterpart)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorFromErrno(c.e), c.expected) << c.label;
    }
}

TEST(ToNativePath, MapsAbsoluteWindowsPaths) {
    // Dots are resolved as text for ordinary paths: in "Z:\tmp\a\..\b\.\c\\" the ".." removes "a",
    // while "." and the empty components vanish, leaving "/tmp/b/c". Behind "\\?\" the "." stays.
    // A well-formed path that drive Z: cannot reach gives ERROR_PATH_NOT_FOUND; a forbidden
    // character or an unpaired surrogate gives ERROR_INVALID_NAME. The surrogate pair D83D DE00 is
    // U+1F600, which becomes the four bytes F0 9F 98 80.
    const struct {
        const char16_t* path;
        DWORD error;
        const char* native;  // when error is 0
        const char* label;
    } cases[] = {
        {u"Z:\\tmp\\zd", 0, "/tmp/zd", "drive Z is the root"},
        {u"z:/tmp/zd", 0, "/tmp/zd", "lower-case drive, forward slashes"},
        {u"Z:\\tmp/mixed\\sep", 0, "/tmp/mixed/sep", "mixed separators"},
        {u"Z:\\", 0, "/", "the root itself"},
        {u"Z:/", 0, "/", "the root with a slash"},
        {u"\\tmp\\zd", 0, "/tmp/zd", "rooted on the current drive"},
        {u"\\\\?\\Z:\\tmp", 0, "/tmp", "long-path prefix"},
        {u"\\\\?\\Z:\\", 0, "/", "long-path root"},
        {u"\\\\?\\Z:\\tmp\\.\\x", 0, "/tmp/./x", "long-path text is not normalised"},
        {u"Z:\\tmp\\a\\..\\b\\.\\c\\\\", 0, "/tmp/b/c", "dots and empty components resolved"},
        {u"Z:\\..\\..\\tmp", 0, "/tmp", "nothing goes above the root"},
        {u"Z:\\tmp\\...\\x", 0, "/tmp/.../x", "three dots are a name"},
        {u"Z:\\caf\u00E9\\\u4E2D", 0, "/caf\xC3\xA9/\xE4\xB8\xAD", "two- and three-byte UTF-8"},
        {u"Z:\\\xD83D\xDE00", 0, "/\xF0\x9F\x98\x80", "surrogate pair"},
        {nullptr, ERROR_INVALID_PARAMETER, nullptr, "null"},
        {u"", ERROR_PATH_NOT_FOUND, nullptr, "empty"},
        {u"C:\\tmp", ERROR_PATH_NOT_FOUND, nullptr, "other drive"},
        {u"c:/", ERROR_PATH_NOT_FOUND, nullptr, "other drive root"},
        {u"\\\\?\\C:\\tmp", ERROR_PATH_NOT_FOUND, nullptr, "other drive behind the prefix"},
        {u"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND, nullptr, "UNC"},
        {u"//server/share", ERROR_PATH_NOT_FOUND, nullptr, "UNC with slashes"},
        {u"\\\\.\\pipe\\x", ERROR_PATH_NOT_FOUND, nullptr, "device namespace"},
        {u"\\\\?\\UNC\\server\\share", ERROR_PATH_NOT_FOUND, nullptr, "long-path UNC"},
        {u"\\\\?\\", ERROR_PATH_NOT_FOUND, nullptr, "prefix alone"},
        {u"\\\\?\\Z:tmp", ERROR_INVALID_NAME, nullptr, "drive-relative behind the prefix"},
        {u"Z:\\tmp\\a?b", ERROR_INVALID_NAME, nullptr, "question mark"},
        {u"Z:\\tmp\\a*", ERROR_INVALID_NAME, nullptr, "star"},
        {u"Z:\\tmp\\a:b", ERROR_INVALID_NAME, nullptr, "colon inside a name"},
        {u"Z:\\tmp\\a<b>|\"", ERROR_INVALID_NAME, nullptr, "angle brackets, bar, quote"},
        {u"Z:\\tmp\\a\x01", ERROR_INVALID_NAME, nullptr, "control character"},
        {u"Z:\\tmp\\\xD800x", ERROR_INVALID_NAME, nullptr, "lone high surrogate"},
        {u"Z:\\tmp\\\xD800", ERROR_INVALID_NAME, nullptr, "high surrogate at the end"},
        {u"Z:\\tmp\\\xDC00", ERROR_INVALID_NAME, nullptr, "lone low surrogate"},
    };
    for (const auto& c : cases) {
        // The marker proves the output contract: a refused path must leave the caller's string
        // alone, neither cleared nor partly filled.
        std::string native = "untouched";
        EXPECT_EQ(ToNativePath(c.path, native), c.error) << c.label;
        // The native column is null in failing rows, so it may be used only when the expected
        // error is 0.
        EXPECT_EQ(native, c.error == 0 ? c.native : "untouched") << c.label;
    }
}

// Covers input whose result depends on the current directory, which is why the expected values are
// built at run time from the temporary directory's name.
TEST(ToNativePath, ResolvesRelativePathsAgainstTheCurrentDirectory) {
    test::TempDir temp;
    std::filesystem::create_directory(temp.Fs("cwd"));
    // The current directory belongs to the whole process, so tests running at the same time in
    // other threads would see this change.
    test::ScopedCurrentDirectory cwd(temp.Fs("cwd"));
    // The base is the parent of "cwd", which gives "..\other" somewhere to land: base + "/other".
    const std::string base = temp.Fs().string();
    // "Z:sub" has a drive but no separator after it, so it is relative to the current directory on
    // Z:, unlike "Z:\sub". "Z:" alone therefore names the current directory, not the root.
    const struct {
        const char16_t* path;
        std::string native;
        const char* label;
    } cases[] = {
        {u"sub\\dir", base + "/cwd/sub/dir", "plain relative"},
        {u"sub/./x/..", base + "/cwd/sub", "relative with dots"},
        {u"..\\other", base + "/other", "up one level"},
        {u".", base + "/cwd", "the current directory"},
        {u"Z:sub", base + "/cwd/sub", "drive-relative on Z"},
        {u"Z:", base + "/cwd", "drive alone"},
    };
    for (const auto& c : cases) {
        std::string native;
        // ASSERT stops at the first failure, since the string compared next has meaning only after
        // success.
        ASSERT_EQ(ToNativePath(c.path, native), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(native, c.native) << c.label;
    }
}

TEST(ToWindowsPath, SpellsNativePathsOnDriveZ) {
    // Malformed UTF-8 is refused, not replaced. C0 80 is a two-byte spelling of U+0000, ED A0 80
    // encodes the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last code
    // point. Empty and relative names are refused too, because only an absolute native path has a
    // place on drive Z:.
    const struct {
        const char* native;
        DWORD error;
        const char16_t* path;  // when error is 0
        const char* label;
    } cases[] = {
        {"/", 0, u"Z:\\", "root"},
        {"/tmp/zd", 0, u"Z:\\tmp\\zd", "plain"},
        {"/caf\xC3\xA9/\xE4\xB8\xAD", 0, u"Z:\\caf\u00E9\\\u4E2D", "two- and three-byte UTF-8"},
        {"/\xF0\x9F\x98\x80", 0, u"Z:\\\xD83D\xDE00", "four bytes become a surrogate pair"},
        {"", ERROR_INVALID_NAME, nullptr, "empty"},
        {"tmp/zd", ERROR_INVALID_NAME, nullptr, "relative"},
        {"/\xC3", ERROR_INVALID_NAME, nullptr, "truncated sequence"},
        {"/\xC3x", ERROR_INVALID_NAME, nullptr, "bad trail byte"},
        {"/\x80", ERROR_INVALID_NAME, nullptr, "stray trail byte"},
        {"/\xC0\x80", ERROR_INVALID_NAME, nullptr, "overlong two bytes"},
        {"/\xE0\x80\x80", ERROR_INVALID_NAME, nullptr, "overlong three bytes"},
        {"/\xF0\x80\x80\x80", ERROR_INVALID_NAME, nullptr, "overlong four bytes"},
        {"/\xED\xA0\x80", ERROR_INVALID_NAME, nullptr, "encoded surrogate"},
        {"/\xF4\x90\x80\x80", ERROR_INVALID_NAME, nullptr, "past U+10FFFF"},
    };
    for (const auto& c : cases) {
        // As with ToNativePath, the old text must survive a failed conversion, including one that
        // fails after the leading slash was accepted.
        std::u16string path = u"untouched";
        EXPECT_EQ(ToWindowsPath(c.native, path), c.error) << c.label;
        EXPECT_EQ(path, c.error == 0 ? c.path : u"untouched") << c.label;
    }
}

}  // namespace
}  // namespace zd::platform

#endif  // !_WIN32
