// File attributes, directory creation, deletion and the current directory through Z:\ paths.

#include <gtest/gtest.h>
#include <platform/win32.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wine.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace zd::platform::test {
namespace {

// Runs GetFileAttributesW, CreateDirectoryW, DeleteFileW, MoveFileExW and GetCurrentDirectoryW
// against real entries in a scratch directory. A test passes the name from m_temp.Win to the call,
// then checks the result on disk through the m_temp.Fs name of the same entry. Where an error
// number is checked, the last error is first set to Untouched, so a call that fails without
// reporting a reason cannot pass on a leftover value. Cases that need symbolic links, POSIX
// permissions or a missing drive C: are left out on Windows.
constexpr DWORD Untouched = 0xDEADBEEF;

// Each test gets a new fixture and so its own directory; one test may delete or move entries that
// another relies on.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_temp.Fs("dir"));
        // The single byte matters: MoveFileReplacesOnlyWhenAsked tells this file from a two-byte
        // one by its size. The temporary stream closes, and so flushes, at the end of the
        // statement.
        std::ofstream(m_temp.Fs("file")) << "x";
#if !defined(_WIN32)
        std::filesystem::create_directory_symlink(m_temp.Fs("dir"), m_temp.Fs("dirlink"));
        std::filesystem::create_symlink(m_temp.Fs("file"), m_temp.Fs("filelink"));
        // Nothing creates "gone", so this link has no target.
        std::filesystem::create_symlink(m_temp.Fs("gone"), m_temp.Fs("dangling"));
#endif
    }

    TempDir m_temp;
};

// Links are described themselves, not followed: the reparse flag is joined by the directory flag
// for a link to a directory and by the archive flag otherwise, even when the target is missing.
// Among the errors, an absent last component gives ERROR_FILE_NOT_FOUND, while a parent that is
// absent or is a file gives ERROR_PATH_NOT_FOUND.
TEST_F(FileTest, GetFileAttributesReportsKindOrTheMissingPart) {
    const struct {
        std::u16string path;
        DWORD attributes;
        DWORD error;  // when attributes is INVALID_FILE_ATTRIBUTES
        bool posixOnly;
        const char* label;
    } cases[] = {
        {m_temp.Win(u"dir"), FILE_ATTRIBUTE_DIRECTORY, 0, false, "directory"},
        {m_temp.Win(u"dir\\"), FILE_ATTRIBUTE_DIRECTORY, 0, false, "directory with a trailing separator"},
        {u"\\\\?\\" + m_temp.Win(u"dir"), FILE_ATTRIBUTE_DIRECTORY, 0, false, "directory through \\\\?\\"},
        {u"Z:\\", FILE_ATTRIBUTE_DIRECTORY, 0, false, "root"},
        {m_temp.Win(u"file"), FILE_ATTRIBUTE_ARCHIVE, 0, false, "file"},
        {m_temp.Win(u"dirlink"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0, true,
         "link to a directory"},
        {m_temp.Win(u"filelink"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 0, true,
         "link to a file"},
        {m_temp.Win(u"dangling"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 0, true,
         "dangling link"},
        {m_temp.Win(u"missing"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, false,
         "missing last component"},
        {m_temp.Win(u"missing\\x"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, false, "missing parent"},
        {m_temp.Win(u"file\\x"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, false, "parent is a file"},
        {u"C:\\", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, true, "other drive"},
        {m_temp.Win(u"a?b"), INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME, false, "invalid name"},
    };
    for (const auto& c : cases) {
#if defined(_WIN32)
        // SetUp makes no links on Windows, and a drive C: normally exists there, so these rows
        // would not hold.
        if (c.posixOnly) {
            continue;
        }
#endif
        // A copy, because the table is const and the root row needs one more flag under Wine.
        DWORD attributes = c.attributes;
        if (c.path == u"Z:\\" && RunningUnderWine()) {
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;  // Wine's drive Z: is a link to /
        }
        SetLastError(Untouched);
        EXPECT_EQ(GetFileAttributesW(w(c.path)), attributes) << c.label;
        // Rows that succeed carry 0 as a filler in error, which is not compared.
        if (c.attributes == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(GetLastError(), c.error) << c.label;
        }
    }
}

TEST_F(FileTest, CreateDirectoryMakesOneLevel) {
    // "new" has to exist before "new/inner" is tried, since a call does not create missing
    // parents.
    ASSERT_TRUE(CreateDirectoryW(w(m_temp.Win(u"new")), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(m_temp.Fs("new")));
    ASSERT_TRUE(CreateDirectoryW(w(m_temp.Win(u"new/inner")), nullptr)) << "forward slash separates";
    EXPECT_TRUE(std::filesystem::is_directory(m_temp.Fs("new/inner")));

    const struct {
        std::u16string path;
        DWORD error;
        const char* label;
    } failures[] = {
        {m_temp.Win(u"dir"), ERROR_ALREADY_EXISTS, "existing directory"},
        {m_temp.Win(u"file"), ERROR_ALREADY_EXISTS, "existing file"},
        {m_temp.Win(u"missing\\x"), ERROR_PATH_NOT_FOUND, "missing parent"},
        {m_temp.Win(u"file\\x"), ERROR_PATH_NOT_FOUND, "parent is a file"},
    };
    for (const auto& c : failures) {
        SetLastError(Untouched);
        EXPECT_FALSE(CreateDirectoryW(w(c.path), nullptr)) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
}

#if !defined(_WIN32)
TEST_F(FileTest, CreateDirectoryRefusedIsAccessDenied) {
    std::filesystem::create_directory(m_temp.Fs("locked"));
    // Without write permission on "locked", no entry can be added to it.
    std::filesystem::permissions(m_temp.Fs("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A user such as root passes this check despite the mode, and the refusal below would then not
    // happen.
    if (::access(m_temp.Fs("locked").c_str(), W_OK) == 0) {
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    SetLastError(Untouched);
    EXPECT_FALSE(CreateDirectoryW(w(m_temp.Win(u"locked\\x")), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Write permission is restored before TempDir removes the tree, which would need it if
    // something had been created inside.
    std::filesystem::permissions(m_temp.Fs("locked"), std::filesystem::perms::owner_all);
}
#endif

TEST_F(FileTest, DeleteFileRemovesFilesOnly) {
    // This deletion also sets up the first failure row, which deletes the same name again.
    ASSERT_TRUE(DeleteFileW(w(m_temp.Win(u"file"))));
    EXPECT_FALSE(std::filesystem::exists(m_temp.Fs("file")));

    const struct {
        std::u16string path;
        DWORD error;
        const char* label;
    } failures[] = {
        {m_temp.Win(u"file"), ERROR_FILE_NOT_FOUND, "already deleted"},
        {m_temp.Win(u"missing\\x"), ERROR_PATH_NOT_FOUND, "missing parent"},
        {m_temp.Win(u"dir"), ERROR_ACCESS_DENIED, "directory"},
    };
    for (const auto& c : failures) {
        SetLastError(Untouched);
        EXPECT_FALSE(DeleteFileW(w(c.path))) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_temp.Fs("dir")));
}

TEST_F(FileTest, MoveFileReplacesOnlyWhenAsked) {
    // Two bytes against the one in "file": the size of "other" shows whose content it holds after
    // each move.
    std::ofstream(m_temp.Fs("other")) << "yz";
    SetLastError(Untouched);
    EXPECT_FALSE(MoveFileExW(w(m_temp.Win(u"file")), w(m_temp.Win(u"other")), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(std::filesystem::file_size(m_temp.Fs("other")), 2u) << "kept without the flag";

    ASSERT_TRUE(MoveFileExW(w(m_temp.Win(u"file")), w(m_temp.Win(u"other")), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(std::filesystem::exists(m_temp.Fs("file")));
    EXPECT_EQ(std::filesystem::file_size(m_temp.Fs("other")), 1u) << "replaced by the moved file";

    // The flag permits a replacement but does not demand one. This move also takes "other" away,
    // which makes the next call fail on a missing source.
    ASSERT_TRUE(MoveFileExW(w(m_temp.Win(u"other")), w(m_temp.Win(u"new")), MOVEFILE_REPLACE_EXISTING))
        << "no file at the new name";
    SetLastError(Untouched);
    EXPECT_FALSE(MoveFileExW(w(m_temp.Win(u"other")), w(m_temp.Win(u"again")), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

#if !defined(_WIN32)
TEST_F(FileTest, DeleteFileOnLinksRemovesTheLinkNotTheTarget) {
    ASSERT_TRUE(DeleteFileW(w(m_temp.Win(u"filelink"))));
    // is_symlink looks at the link itself, whereas exists would follow it.
    EXPECT_FALSE(std::filesystem::is_symlink(m_temp.Fs("filelink")));
    EXPECT_TRUE(std::filesystem::exists(m_temp.Fs("file")));

    SetLastError(Untouched);
    EXPECT_FALSE(DeleteFileW(w(m_temp.Win(u"dirlink")))) << "a directory link is not a file";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::is_symlink(m_temp.Fs("dirlink")));
}
#endif

// The result has two meanings. For a path of 20 units, a buffer of 20 is too small and yields 21,
// the size needed; a buffer of 21 fits and yields 20, the length written without the terminator.
TEST_F(FileTest, GetCurrentDirectoryCountsTheTerminatorOnlyWhenTooSmall) {
    // Being local, this restores the previous directory before the fixture removes the one it
    // entered.
    ScopedCurrentDirectory cwd(m_temp.Fs("dir"));
    const std::u16string expected = m_temp.Win(u"dir");
    const auto length = static_cast<DWORD>(expected.size());

    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), length + 1) << "size query";

    // The '#' filling and the spare units reveal a write into a short buffer or beyond the
    // terminator.
    std::vector<WCHAR> buffer(length + 8, WCHAR('#'));
    EXPECT_EQ(GetCurrentDirectoryW(length, buffer.data()), length + 1) << "no room for the terminator";
    EXPECT_EQ(buffer[0], WCHAR('#')) << "nothing written when too small";

    EXPECT_EQ(GetCurrentDirectoryW(length + 1, buffer.data()), length) << "exact fit";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data())), expected);
    EXPECT_EQ(buffer[length], WCHAR(0));
    EXPECT_EQ(buffer[length + 1], WCHAR('#')) << "nothing written past the terminator";
}

#if !defined(_WIN32)
TEST(GetCurrentDirectory, RootIsDriveZ) {
    ScopedCurrentDirectory cwd("/");
    WCHAR buffer[8] = {};
    // The root keeps its trailing backslash, so the length is 3, unlike "dir" above, whose path
    // ends without one.
    ASSERT_EQ(GetCurrentDirectoryW(8, buffer), 3u);
    EXPECT_EQ(std::u16string(buffer), u"Z:\\");
}
#endif

}  // namespace
}  // namespace zd::platform::test
