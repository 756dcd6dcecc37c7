#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/result_code_exception.h>
#include <component/oxq/system/file/detail/filesystem_impl.h>
#include <gtest/gtest.h>
#include <host/allocator.h>
#include <host/ref.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace results = oxq::results;
namespace fs = oxq::filesystem::detail;
using oxq::string16_t;

// The length goes along with the pointer, so the text is not measured by its terminator.
string16_t str(const std::u16string& text) {
    return string16_t(text.data(), static_cast<std::uint32_t>(text.size()));
}

std::u16string std16(const string16_t& text) {
    return std::u16string(text.data(), text.size());
}

// UTF-16 as printable ASCII, for failure messages (every test text is ASCII).
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// ---- current-directory stand-ins; plain functions, as the Windows function type needs --------------

std::u16string g_currentDirectory;
// Buffer size offered by each call of fakeCurrentDirectory, in order. Its length also picks the
// next scripted answer, so it has to be cleared whenever a script is to start from its first
// entry.
std::vector<DWORD> g_askedSizes;
std::vector<DWORD> g_answers;  // scripted answers, then the GetCurrentDirectoryW rule

// GetCurrentDirectoryW over g_currentDirectory: the length when it fits with its terminator, else
// the size it needs. A scripted answer is returned as it is.
DWORD OXQ_WINAPI fakeCurrentDirectory(DWORD size, LPWSTR buffer) {
    g_askedSizes.push_back(size);
    // The call is already recorded here, so call n takes answer n-1 and leaves the buffer
    // unwritten. With the script {300}, the first call returns 300 and the second falls through to
    // the normal rule.
    if (g_askedSizes.size() <= g_answers.size()) {
        return g_answers[g_askedSizes.size() - 1];
    }
    const auto length = static_cast<DWORD>(g_currentDirectory.size());
    // Success returns the length without the terminator, failure the size with it. For "C:\work",
    // 7 units, a buffer of 8 gives 7 and a buffer of 7 gives 8.
    if (length + 1 > size) {
        return length + 1;
    }
    // Runs one step past the text, so that the last round writes the terminator.
    for (DWORD i = 0; i <= length; ++i) {
        buffer[i] = static_cast<WCHAR>(i < length ? g_currentDirectory[i] : 0);
    }
    return length;
}

// Zero is the failure return of GetCurrentDirectoryW, and the reason is left in the thread's last
// error. These calls are not recorded in g_askedSizes.
DWORD OXQ_WINAPI deniedCurrentDirectory(DWORD, LPWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

class CurrentDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        g_currentDirectory.clear();
        g_askedSizes.clear();
        g_answers.clear();
    }
};

// ---- separators, roots, components ---------------------------------------------------------------------

TEST(PathPredicates, SeparatorsAndDriveRoots) {
    EXPECT_TRUE(oxq::filesystem::IsSeparator(u'\\'));
    EXPECT_TRUE(oxq::filesystem::IsSeparator(u'/'));
    EXPECT_FALSE(oxq::filesystem::IsSeparator(u':'));

    struct Case {
        std::u16string text;
        bool endsWithSeparator;
        bool twoBackslashes;
        bool driveRoot;
    };
    const Case cases[] = {
        {u"", false, false, false},     {u"\\", true, false, false},         {u"\\\\", true, true, false},
        {u"//", true, false, false},  // only '\' counts for the two leading backslashes
        {u"\\/", true, false, false},   {u"\\\\?\\C:\\", true, true, false}, {u"C:", false, false, false},
        {u"C:\\", true, false, true},   {u"C:/a", false, false, true},       {u"C:a", false, false, false},
        {u"a\\b", false, false, false},
    };
    for (const Case& c : cases) {
        const string16_t s = str(c.text);
        EXPECT_EQ(oxq::filesystem::EndsWithSeparator(s), c.endsWithSeparator) << narrow(c.text);
        EXPECT_EQ(fs::StartsWithTwoBackslashes(s), c.twoBackslashes) << narrow(c.text);
        EXPECT_EQ(fs::IsDriveRoot(s.begin(), s.end()), c.driveRoot) << narrow(c.text);
    }
}

TEST(PathPredicates, ComponentPositions) {
    struct Case {
        std::u16string text;
        std::ptrdiff_t firstSeparator;
        std::ptrdiff_t lastComponentStart;
    };
    // Without a separator the first position is the end of the text, 4 for "name". The last
    // component starts behind the last separator of either kind, or behind the drive colon:
    // "a/b\c" gives 1 and 4, "C:name" gives 6 and 2.
    const Case cases[] = {
        {u"", 0, 0},       {u"name", 4, 0}, {u"C:name", 6, 2},  // after the drive
        {u"C:", 2, 2},     {u"a\\b", 1, 2}, {u"a/b\\c", 1, 4},
        {u"a\\b\\", 1, 4},  // trailing separator: an empty last component at the end
        {u"\\", 0, 1},
    };
    for (const Case& c : cases) {
        const char16_t* const first = c.text.data();
        const char16_t* const last = first + c.text.size();
        EXPECT_EQ(fs::FindFirstSeparator(first, last) - first, c.firstSeparator) << narrow(c.text);
        EXPECT_EQ(fs::FindLastComponentStart(first, last) - first, c.lastComponentStart) << narrow(c.text);
    }
}

TEST(PathPredicates, SplitDirectoryAndName) {
    struct Case {
        std::u16string text;
        std::u16string directory;
        std::u16string name;
    };
    const Case cases[] = {
        {u"C:\\dir\\app.exe", u"C:\\dir", u"app.exe"},
        {u"C:\\app.exe", u"C:\\", u"app.exe"},  // a root keeps its separator
        {u"\\app.exe", u"\\", u"app.exe"},
        {u"/a/b", u"/a", u"b"},
        {u"C:app.exe", u"C:", u"app.exe"},  // behind the drive
        {u"C:", u"C:", u""},
        {u"app.exe", u"", u"app.exe"},
        {u"dir\\", u"dir", u""},
        {u"a\\\\b", u"a\\", u"b"},  // only the separator in front of the name goes
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        const string16_t path = str(c.text);
        const oxq::filesystem::DirectoryAndName split = oxq::filesystem::SplitDirectoryAndName(path);
        EXPECT_EQ(c.text.substr(0, split.directoryLength), c.directory) << narrow(c.text);
        EXPECT_EQ(c.text.substr(split.nameStart), c.name) << narrow(c.text);
    }
}

TEST(PathPredicates, SkipRoot) {
    struct Case {
        std::u16string text;
        std::u16string root;
    };
    // A drive root includes its separator, while a share root stops before the next one. One
    // leading separator alone is no root, but two of either kind start a server and share. Behind
    // "\\?\UNC" the server and share still belong to the root, so "\\?\UNC\server\share\dir" is
    // cut before "\dir".
    const Case cases[] = {
        {u"", u""},
        {u"a\\b", u""},
        {u"C:a", u""},
        {u"\\name", u""},
        {u"\\", u""},
        {u"C:\\a\\b", u"C:\\"},
        {u"C:/a", u"C:/"},
        {u"\\\\server", u"\\\\server"},
        {u"\\\\server\\share", u"\\\\server\\share"},
        {u"\\\\server\\share\\dir", u"\\\\server\\share"},
        {u"//server/share/dir", u"//server/share"},
        {u"\\\\?\\C:\\a", u"\\\\?\\C:\\"},
        {u"\\\\?\\C:", u"\\\\?\\C:"},
        {u"\\\\.\\pipe\\name", u"\\\\.\\pipe"},
        {u"\\\\?\\Volume{1}\\a", u"\\\\?\\Volume{1}"},
        {u"\\\\?\\UNC\\server\\share\\dir", u"\\\\?\\UNC\\server\\share"},
        {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
        {u"\\\\?\\UNC\\server", u"\\\\?\\UNC\\server"},
        {u"\\\\?\\UNC", u"\\\\?\\UNC"},
        {u"\\\\?\\UNCx\\y", u"\\\\?\\UNC"},
        {u"\\\\?\\unc\\server\\share", u"\\\\?\\unc"},  // only capital UNC is the UNC form
    };
    for (const Case& c : cases) {
        const char16_t* const first = c.text.data();
        // SkipRoot returns the end of the root, so a text without one gives back `first` and the
        // string built below is empty.
        const char16_t* const end = fs::SkipRoot(first, first + c.text.size());
        EXPECT_EQ(std::u16string(first, end), c.root) << narrow(c.text);
    }
}

// ---- composing and normalising ------------------------------------------------------------------------

TEST(PathText, AppendPath) {
    struct Case {
        std::u16string base;
        std::u16string other;
        std::u16string expected;
    };
    // A backslash is put in only between two non-empty texts, and only when the base does not
    // already end with a separator of either kind.
    const Case cases[] = {
        {u"C:\\work", u"sub", u"C:\\work\\sub"},
        {u"C:\\work\\", u"sub", u"C:\\work\\sub"},
        {u"C:\\work/", u"sub", u"C:\\work/sub"},
        {u"", u"sub", u"sub"},
        {u"C:\\work", u"", u"C:\\work"},
        {u"C:\\work", u"\\sub", u"C:\\work\\\\sub"},  // left to Normalize
    };
    for (const Case& c : cases) {
        string16_t base = str(c.base);
        fs::AppendPath(base, str(c.other));
        EXPECT_EQ(std16(base), c.expected) << narrow(c.base) << " + " << narrow(c.other);
    }
}

TEST(PathText, CollapseDotsPacksAgainstTheEnd) {
    struct Case {
        std::u16string text;
        std::u16string expected;
    };
    // A leading separator decides what happens to a ".." that has nothing left to remove. In
    // "\x\..\.." the second one is dropped and "\" remains; in "a\..\..\b" it is kept and gives
    // "..\b". Slashes come out as backslashes, and a trailing separator behind a name disappears.
    const Case cases[] = {
        {u"\\a\\.\\b\\..\\c", u"\\a\\c"},
        {u"\\x\\..\\..", u"\\"},
        {u"a\\..\\..\\b", u"..\\b"},
        {u"\\a\\\\b\\", u"\\a\\b"},
        {u"", u""},
        {u"a", u"a"},
        {u"a/b", u"a\\b"},
        {u".\\a", u".\\a"},  // a leading "." stays as a name
        {u"a\\.", u"a"},
        {u"..\\..", u"..\\.."},
        {u"a\\..", u""},
        {u"\\..", u"\\"},
        {u"a:", u"a:"},  // behind a root a drive-like name is a name
        {u"x\\a:b\\..\\c:", u"x\\c:"},
    };
    for (const Case& c : cases) {
        // CollapseDots writes into the range it reads, so each case works on its own copy.
        std::u16string text = c.text;
        char16_t* const first = text.data();
        char16_t* const last = first + text.size();
        char16_t* const kept = fs::CollapseDots(first, last);
        // Stops the test before the next line would build a string from memory in front of the
        // buffer.
        ASSERT_LE(first, kept) << narrow(c.text);
        EXPECT_EQ(std::u16string(kept, last), c.expected) << narrow(c.text);
    }
}

TEST(PathText, Normalize) {
    struct Case {
        std::u16string text;
        std::u16string expected;
    };
    // The root is kept out of the collapsing, so ".." cannot climb above it: "\\server\share\.."
    // ends as "\\server\share\". For "C:/a/./b/../c/" the dot goes, "b" and ".." cancel out, the
    // slashes turn into backslashes and the last one is cut, giving "C:\a\c".
    const Case cases[] = {
        {u"", u""},
        {u"C:", u"C:"},
        {u"C:\\", u"C:\\"},
        {u"C:/a/./b/../c/", u"C:\\a\\c"},
        {u"C:\\..\\x", u"C:\\x"},
        {u"a\\..\\..\\b", u"..\\b"},
        {u"\\\\?\\C:\\", u"\\\\?\\C:\\"},
        {u"\\\\?\\C:\\a\\.\\..\\b\\", u"\\\\?\\C:\\b"},
        {u"\\\\?\\C:\\..\\..", u"\\\\?\\C:\\"},
        {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
        {u"\\\\server\\share\\..", u"\\\\server\\share\\"},
        {u"\\\\?\\UNC\\srv\\shr\\x\\.\\y", u"\\\\?\\UNC\\srv\\shr\\x\\y"},
        {u"\\\\server", u"\\\\server"},
        {u"C:a\\..\\b\\.", u"C:b"},  // drive-relative: the drive stays in front
        {u"a:b", u"a:b"},
        {u"::.", u"::."},
        {u"..\\x\\..\\::.", u"..\\::."},
    };
    for (const Case& c : cases) {
        string16_t path = str(c.text);
        fs::Normalize(path);
        EXPECT_EQ(std16(path), c.expected) << narrow(c.text);
    }
}

// ---- absolute long paths and the current directory ------------------------------------------------------

TEST_F(CurrentDirectory, MakeAbsoluteLongPath) {
    struct Case {
        std::u16string current;  // empty: the current directory must not be asked
        std::u16string path;
        std::u16string expected;
    };
    // Three routes are covered. A path with a drive root is normalised and prefixed with "\\?\";
    // one that starts with two backslashes comes back unchanged, dots included; anything else is
    // joined to the current directory first. Surplus ".." stop at the root, so "..\..\..\x" in
    // "C:\work" gives "\\?\C:\x". Even "\name" is joined to the whole current directory, not to
    // its drive.
    const Case cases[] = {
        {u"", u"C:/a/./b/../c/", u"\\\\?\\C:\\a\\c"},
        {u"", u"C:\\", u"\\\\?\\C:\\"},
        {u"", u"\\\\server\\share\\a\\..\\b\\", u"\\\\server\\share\\a\\..\\b\\"},  // as it is
        {u"", u"\\\\?\\C:\\a\\..\\b", u"\\\\?\\C:\\a\\..\\b"},
        {u"C:\\work", u"sub\\dir", u"\\\\?\\C:\\work\\sub\\dir"},
        {u"C:\\work\\", u"sub\\dir", u"\\\\?\\C:\\work\\sub\\dir"},
        {u"C:\\work\\deep", u"..\\x", u"\\\\?\\C:\\work\\x"},
        {u"C:\\work", u"..\\..\\..\\x", u"\\\\?\\C:\\x"},
        {u"C:\\work", u"\\name", u"\\\\?\\C:\\work\\name"},
        {u"C:\\work", u"", u"\\\\?\\C:\\work"},
        {u"\\\\?\\C:\\long", u"x", u"\\\\?\\C:\\long\\x"},
        {u"\\\\.\\device", u"x", u"\\\\.\\device\\x"},
        // A UNC current directory takes the UNC long form; the share is its root.
        {u"\\\\server\\share\\dir", u"sub", u"\\\\?\\UNC\\server\\share\\dir\\sub"},
        {u"\\\\server\\share\\dir", u"..\\..\\x", u"\\\\?\\UNC\\server\\share\\x"},
        {u"\\\\server\\share", u"\\name", u"\\\\?\\UNC\\server\\share\\name"},
        {u"\\\\?\\UNC\\server\\share", u"x", u"\\\\?\\UNC\\server\\share\\x"},
    };
    for (const Case& c : cases) {
        g_currentDirectory = c.current;
        // The fixture clears the sizes once per test, not per case, and the last check of the loop
        // needs the calls of this case alone.
        g_askedSizes.clear();
        const string16_t result = fs::MakeAbsoluteLongPath(str(c.path), &fakeCurrentDirectory);
        EXPECT_EQ(std16(result), c.expected) << narrow(c.path) << " in " << narrow(c.current);
        // Works in both directions: an absolute path must not ask for the current directory, and a
        // relative one must.
        EXPECT_EQ(g_askedSizes.empty(), c.current.empty()) << narrow(c.path) << " in " << narrow(c.current);
    }
}

TEST_F(CurrentDirectory, GrowingBufferFollowsTheAskedSize) {
    g_currentDirectory = u"C:\\work";
    // "C:\work" would fit in the first 260 units, so the scripted 300 forces a second round, which
    // has to offer exactly the size asked for.
    g_answers = {300};
    string16_t out = str(u"old");
    ASSERT_EQ(fs::CallWithGrowingBuffer(out, &fakeCurrentDirectory), results::NoError);
    EXPECT_EQ(g_askedSizes, (std::vector<DWORD>{260, 300}));
    EXPECT_EQ(std16(out), u"C:\\work");

    // A directory longer than the first buffer: the second call gets the size the first asked.
    g_answers.clear();
    g_askedSizes.clear();
    // 3 units of "C:\" and 400 of "d" make 403; with the terminator the first call asks for 404.
    g_currentDirectory = u"C:\\" + std::u16string(400, u'd');
    ASSERT_EQ(fs::CallWithGrowingBuffer(out, &fakeCurrentDirectory), results::NoError);
    EXPECT_EQ(g_askedSizes, (std::vector<DWORD>{260, 404}));
    EXPECT_EQ(std16(out), g_currentDirectory);
}

TEST_F(CurrentDirectory, GrowingBufferFailures) {
    string16_t out = str(u"untouched");

    // Every answer is one more than the size just offered, so no buffer is ever large enough. The
    // fifth call offers 264, is told 265, and the loop gives up.
    g_answers = {261, 262, 263, 264, 265};
    EXPECT_EQ(fs::CallWithGrowingBuffer(out, &fakeCurrentDirectory), results::BufferTooSmall);
    EXPECT_EQ(g_askedSizes, (std::vector<DWORD>{260, 261, 262, 263, 264})) << "five calls at most";
    EXPECT_EQ(std16(out), u"untouched");

    EXPECT_EQ(fs::CallWithGrowingBuffer(out, &deniedCurrentDirectory), results::AccessDenied);
    EXPECT_EQ(std16(out), u"untouched");

    // A function that fails without leaving an error number still fails.
    g_askedSizes.clear();
    g_answers = {0};
    // deniedCurrentDirectory has just set ERROR_ACCESS_DENIED on this thread. Resetting it makes
    // the zero return arrive without a reason, which must not be taken for success.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(fs::CallWithGrowingBuffer(out, &fakeCurrentDirectory), results::UnspecifiedPlatformError);
    EXPECT_EQ(std16(out), u"untouched");
}

TEST_F(CurrentDirectory, FailureThrowsAndBecomesTheResult) {
    string16_t out;
    try {
        // Unlike CallWithGrowingBuffer, which returns the code, this form throws it, together with
        // the file and line checked below.
        fs::GetCurrentDirectory(out, &deniedCurrentDirectory);
        ADD_FAILURE() << "no exception";
    } catch (const oxq::ResultCodeException& e) {
        EXPECT_EQ(e.Result(), results::AccessDenied);
        EXPECT_STREQ(e.File(), "component/oxq/include/component/oxq/system/file/detail/filesystem_impl.h");
        EXPECT_EQ(e.Line(), 224u);
    }

    // The same failure reaches the caller as a value here. The ASSERT keeps Error() from being
    // read when the result holds a path instead.
    const fs::PathResult failed = fs::TryMakeAbsoluteLongPath(str(u"relative"), &deniedCurrentDirectory);
    ASSERT_TRUE(failed.IsError());
    EXPECT_EQ(failed.Error(), results::AccessDenied);

    g_currentDirectory = u"C:\\work";
    const fs::PathResult made = fs::TryMakeAbsoluteLongPath(str(u"relative"), &fakeCurrentDirectory);
    ASSERT_FALSE(made.IsError());
    EXPECT_EQ(std16(made.Path()), u"\\\\?\\C:\\work\\relative");
}

// Strings of the long path take their buffers from the allocator of the path they start from.
TEST_F(CurrentDirectory, MemoryFailuresBecomeOutOfMemory) {
    auto allocator = host::make<host::Allocator>();
    const oxq::Allocator<char16_t> failing(allocator.get());
    const std::u16string longName = u"C:\\" + std::u16string(40, u'n');  // beyond the inline buffer
    const string16_t path(longName.data(), static_cast<std::uint32_t>(longName.size()), failing);

    // Switched on only after `path` exists, because its 43 units need a heap buffer of their own
    // from the same allocator.
    allocator->FailAllocation(1, true);
    const fs::PathResult made = fs::TryMakeAbsoluteLongPath(path, &fakeCurrentDirectory);
    ASSERT_TRUE(made.IsError());
    EXPECT_EQ(made.Error(), results::OutOfMemory);

    // `out` carries the failing allocator, so making room for the first call already fails. The
    // path above was absolute and asked for no directory, which is why g_askedSizes must still be
    // empty.
    string16_t out(failing);
    g_currentDirectory = u"C:\\work";
    EXPECT_EQ(fs::CallWithGrowingBuffer(out, &fakeCurrentDirectory), results::OutOfMemory);
    EXPECT_TRUE(g_askedSizes.empty()) << "no call without a buffer";
    allocator->StopFailing();
}

TEST(CurrentDirectoryOfTheProcess, IsAbsolute) {
    string16_t current;
    fs::GetCurrentDirectory(current);
    // Three units is the shortest drive root, "C:\". The test has to run from a directory on a
    // drive letter, since a current directory with two leading backslashes is no drive root.
    ASSERT_GE(current.size(), 3u);
    EXPECT_TRUE(fs::IsDriveRoot(current.begin(), current.end())) << narrow(std16(current));
}

// ---- the in-place terminator
// -------------------------------------------------------------------------------

TEST(PathText, ScopedTerminatorCutsAndRestores) {
    string16_t path = str(u"a\\b\\c");
    char16_t* const start = path.data();
    {
        // Set writes a terminator into the path's own buffer and remembers the unit it covers. The
        // checks through c_str() stop at that cut, while std16 goes by the stored size and so
        // shows whether the covered unit came back.
        fs::ScopedTerminator terminator(path);
        EXPECT_EQ(terminator.Position(), start + 5);
        terminator.Set(start + 3);
        EXPECT_EQ(std::u16string(path.c_str()), u"a\\b");
        terminator.Set(start + 1);  // undoes the first cut before making this one
        EXPECT_EQ(std::u16string(path.c_str()), u"a");
        // Undo puts the covered unit back and returns where the cut was, so a caller can go on
        // from that position.
        EXPECT_EQ(terminator.Undo(), start + 1);
        EXPECT_EQ(std16(path), u"a\\b\\c");
        EXPECT_EQ(terminator.Undo(), start + 5) << "no cut: the end";
        terminator.Set(start + 5);  // at the end: no cut at all
        EXPECT_EQ(std::u16string(path.c_str()), u"a\\b\\c");
        // This cut is left standing on purpose: the destructor has to restore the first unit.
        terminator.Set(start);
        EXPECT_EQ(std::u16string(path.c_str()), u"");
    }
    EXPECT_EQ(std16(path), u"a\\b\\c") << "whole again after the scope";
}

}  // namespace
