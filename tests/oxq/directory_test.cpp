#include <component/oxq/rtl/result.h>
#include <component/oxq/system/file/detail/filesystem_impl.h>
#include <component/oxq/system/file/filesystem.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "../platform/temp_dir.h"

namespace {

namespace results = oxq::results;
namespace fs = oxq::filesystem::detail;
namespace stdfs = std::filesystem;
using oxq::string16_t;
using zd::platform::test::ScopedCurrentDirectory;
using zd::platform::test::TempDir;

string16_t str(const std::u16string& text) {
    return string16_t(text.data(), static_cast<std::uint32_t>(text.size()));
}

std::u16string std16(const string16_t& text) {
    return std::u16string(text.data(), text.size());
}

bool isDirectory(const stdfs::path& path) {
    std::error_code ignored;
    return stdfs::is_directory(stdfs::symlink_status(path, ignored));
}

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directory(temp.Fs("existing"));
        std::ofstream(temp.Fs("existing/file.txt")) << "x";
        std::error_code error;
        stdfs::create_directory_symlink(temp.Fs("existing"), temp.Fs("link"), error);
        haveLink = !error;
    }

    // \\?\ and the Z:\ form of a path below the scratch directory, as CreateDirectoryRecursively
    // hands it on.
    std::u16string Long(const std::u16string& relative) const { return u"\\\\?\\" + temp.Win(relative); }

    TempDir temp;
    bool haveLink = false;
};

// The walk works in place on the caller's string; it must be whole again whatever the outcome.
TEST_F(DirectoryTest, WalkOutcomes) {
    struct Case {
        const char* name;
        std::u16string path;
        oxq::result_t expected;
        std::vector<const char*> directoriesAfter;  // below the scratch directory
        std::vector<const char*> absentAfter;
    };
    const Case cases[] = {
        {"missing levels are created", Long(u"a\\b\\c"), results::NoError, {"a", "a/b", "a/b/c"}, {}},
        {"only the missing level", Long(u"existing\\new"), results::NoError, {"existing/new"}, {}},
        {"an existing directory", Long(u"existing"), results::NoError, {"existing"}, {}},
        {"an existing directory, trailing separator",
         Long(u"existing\\"),
         results::NoError,
         {"existing"},
         {}},
        {"a file on the path",
         Long(u"existing\\file.txt\\sub"),
         results::InvalidPathName,
         {},
         {"existing/file.txt/sub"}},
        {"the path is a file", Long(u"existing\\file.txt"), results::InvalidPathName, {}, {}},
        // Not normalised, so its last component is empty and no shorter prefix is tried.
        {"long form with a trailing separator", Long(u"fresh\\"), results::PathNotFound, {}, {"fresh"}},
        {"a missing drive", u"\\\\?\\Q:\\x\\y", results::PathNotFound, {}, {}},
    };
    for (const Case& c : cases) {
        string16_t path = str(c.path);
        EXPECT_EQ(fs::CreateDirectoryRecursivelyImpl(path), c.expected) << c.name;
        EXPECT_EQ(std16(path), c.path) << c.name << ": the path is whole again";
        EXPECT_EQ(path.c_str()[path.size()], u'\0') << c.name;
        for (const char* directory : c.directoriesAfter) {
            EXPECT_TRUE(isDirectory(temp.Fs(directory))) << c.name << ": " << directory;
        }
        for (const char* absent : c.absentAfter) {
            std::error_code ignored;
            EXPECT_FALSE(stdfs::exists(temp.Fs(absent), ignored)) << c.name << ": " << absent;
        }
    }
}

// The POSIX layer separates at '/' and at repeated separators after \\?\ too; Windows takes the
// long form's text as it is, so there these are names with invalid characters.
TEST_F(DirectoryTest, LongFormSeparatorsOfThePosixLayer) {
#if defined(_WIN32)
    GTEST_SKIP() << "after \\\\?\\ Windows takes '/' and an empty component as part of a name";
#endif
    struct Case {
        const char* name;
        std::u16string path;
        oxq::result_t expected;
        std::vector<const char*> directoriesAfter;
    };
    const Case cases[] = {
        {"mixed separators", Long(u"m/n\\o"), results::NoError, {"m", "m/n", "m/n/o"}},
        {"long form with a repeated separator", Long(u"fresh\\\\x"), results::PathNotFound, {}},
    };
    for (const Case& c : cases) {
        string16_t path = str(c.path);
        EXPECT_EQ(fs::CreateDirectoryRecursivelyImpl(path), c.expected) << c.name;
        EXPECT_EQ(std16(path), c.path) << c.name << ": the path is whole again";
        for (const char* directory : c.directoriesAfter) {
            EXPECT_TRUE(isDirectory(temp.Fs(directory))) << c.name << ": " << directory;
        }
    }
    std::error_code ignored;
    EXPECT_FALSE(stdfs::exists(temp.Fs("fresh"), ignored));
}

// A directory link is the nearest kin of a junction: accepted as a parent, but as the directory
// itself it is not a plain directory, so the step down tries to create it and meets it.
TEST_F(DirectoryTest, DirectoryLink) {
    if (!haveLink) {
        GTEST_SKIP() << "directory links cannot be made here";
    }
    string16_t link = str(Long(u"link"));
    EXPECT_EQ(fs::CreateDirectoryRecursivelyImpl(link), results::AlreadyExists);
    EXPECT_EQ(std16(link), Long(u"link"));

    string16_t below = str(Long(u"link\\sub"));
    EXPECT_EQ(fs::CreateDirectoryRecursivelyImpl(below), results::NoError);
    EXPECT_TRUE(isDirectory(temp.Fs("existing/sub")));
}

// A relative name of which nothing exists: the walk ends at the path's start and creates every
// level from there.
TEST_F(DirectoryTest, RelativeNameWithoutExistingPart) {
    ScopedCurrentDirectory inside(temp.Fs());
    string16_t path = str(u"rel\\deeper");
    EXPECT_EQ(fs::CreateDirectoryRecursivelyImpl(path), results::NoError);
    EXPECT_EQ(std16(path), u"rel\\deeper");
    EXPECT_TRUE(isDirectory(temp.Fs("rel/deeper")));
}

TEST_F(DirectoryTest, CreateDirectoryRecursively) {
    struct Case {
        const char* name;
        std::u16string path;
        oxq::result_t expected;
        const char* directoryAfter;  // below the scratch directory, or null
    };
    const Case cases[] = {
        {"drive path with dots and slashes", temp.Win(u"p/./q/../r/"), results::NoError, "p/r"},
        {"existing", temp.Win(u"existing"), results::NoError, "existing"},
        {"a file on the path", temp.Win(u"existing\\file.txt\\sub"), results::InvalidPathName, nullptr},
        {"missing drive", u"Q:\\data\\x", results::PathNotFound, nullptr},
        {"relative to the current directory", u"rel\\x", results::NoError, "rel/x"},
    };
    ScopedCurrentDirectory inside(temp.Fs());
    for (const Case& c : cases) {
        const string16_t path = str(c.path);
        EXPECT_EQ(oxq::filesystem::CreateDirectoryRecursively(path), c.expected) << c.name;
        EXPECT_EQ(std16(path), c.path) << c.name;
        if (c.directoryAfter != nullptr) {
            EXPECT_TRUE(isDirectory(temp.Fs(c.directoryAfter))) << c.name;
        }
    }
    EXPECT_FALSE(stdfs::exists(temp.Fs("p/q"))) << "the dotted level is not created";
}

TEST_F(DirectoryTest, AttributesAndPlainDirectories) {
    DWORD attributes = 0xABCD;
    EXPECT_EQ(fs::GetFileAttributes(str(temp.Win(u"existing")).c_str(), attributes), results::NoError);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    attributes = 0xABCD;
    EXPECT_EQ(fs::GetFileAttributes(str(temp.Win(u"none")).c_str(), attributes), results::FileNotFound);
    EXPECT_EQ(attributes, 0xABCDu) << "untouched on failure";

    EXPECT_EQ(fs::IsPlainDirectory(str(temp.Win(u"existing")).c_str()), results::NoError);
    EXPECT_EQ(fs::IsPlainDirectory(str(temp.Win(u"existing\\file.txt")).c_str()), results::False);
    EXPECT_EQ(fs::IsPlainDirectory(str(temp.Win(u"none\\deeper")).c_str()), results::PathNotFound);
    if (haveLink) {
        EXPECT_EQ(fs::IsPlainDirectory(str(temp.Win(u"link")).c_str()), results::False);
    }
}

}  // namespace
