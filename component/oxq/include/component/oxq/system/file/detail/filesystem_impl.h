#pragma once
// The path work behind CreateDirectoryRecursively and SplitDirectoryAndName: roots, the long-path
// form, collapsing "." and "..", the current directory, and the in-place directory walk. Positions
// count UTF-16 units; a range is a first and a last position. '\' and '/' both separate
// (IsSeparator, filesystem.h); every separator written is '\'.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/types.h>
#include <component/oxq/system/file/filesystem.h>
#include <platform/win32.h>

#include <cstdint>
#include <utility>

#if defined(_WIN32)
// The calling convention of the Windows functions whose address is passed around.
#define OXQ_WINAPI WINAPI
// windows.h maps these names to its own functions; here they name ours.
#undef GetCurrentDirectory
#undef GetFileAttributes
#else
#define OXQ_WINAPI
#endif

namespace oxq::filesystem::detail {

// A Windows function that fills a buffer of `size` units and answers the length written (without
// terminator), the size it needs (terminator included) when the buffer is short, or 0 on failure.
using LengthFunction = DWORD(OXQ_WINAPI*)(DWORD size, LPWSTR buffer);

// The source position that a failed current directory reports: fixed values, the same in every
// build.
inline constexpr char CurrentDirectoryFailureFile[] =
    "component/oxq/include/component/oxq/system/file/detail/filesystem_impl.h";
inline constexpr std::uint32_t CurrentDirectoryFailureLine = 224;

// The long-path prefix \\?\ .
inline constexpr char16_t LongPathPrefix[] = u"\\\\?\\";
inline constexpr std::uint32_t LongPathPrefixLength = 4;

// ---- separators and roots ---------------------------------------------------------------------------

// At least two units, both '\' (a '/' does not count here): UNC, long-path and device paths.
bool StartsWithTwoBackslashes(const string16_t& path) noexcept;

// At least three units, ':' second and a separator third (X:\ or X:/).
bool IsDriveRoot(const char16_t* first, const char16_t* last) noexcept;

// The first separator of the range, or last.
const char16_t* FindFirstSeparator(const char16_t* first, const char16_t* last) noexcept;
char16_t* FindFirstSeparator(char16_t* first, char16_t* last) noexcept;

// Just after the last separator. Without a separator: first + 2 when ':' is the second unit (X:name),
// else first.
const char16_t* FindLastComponentStart(const char16_t* first, const char16_t* last) noexcept;
char16_t* FindLastComponentStart(char16_t* first, char16_t* last) noexcept;

// The end of the root: X:\ (3 units); \\server\share up to the separator after the share;
// \\?\X:\ ; \\?\UNC\server\share; \\?\ or \\.\ up to the next separator; a whole text that is all
// root (\\server). A relative path, \name and X:name have none (first).
const char16_t* SkipRoot(const char16_t* first, const char16_t* last) noexcept;

// ---- composing and normalising ------------------------------------------------------------------------

// Appends `other` to `base` with one '\' between them when base is not empty and does not end with
// a separator; an empty `other` changes nothing. Throws what the string throws.
void AppendPath(string16_t& base, const string16_t& other);

// Rewrites [first, last) in place: empty components and "." are dropped (a "." at first stays, as
// a name), each ".." removes the name before it. The kept text is packed against last, joined by
// '\', and its start is returned. Under a leading separator nothing goes above it ("\x\..\.." is
// "\"); without one, surplus ".." are kept in front ("a\..\..\b" is "..\b").
char16_t* CollapseDots(char16_t* first, char16_t* last) noexcept;

// Collapses the text behind the root: X: and the \\ roots of SkipRoot keep their form (the rest of
// a \\ path keeps its leading separator); "X:" alone is left as it is. Throws what the string throws.
void Normalize(string16_t& path);

// ---- absolute long paths and the current directory ------------------------------------------------------

// Fills `out` with what `function` writes, growing the buffer from 260 units as the function asks,
// in at most 5 calls. 0 on success; the mapped GetLastError when the function answers 0 (never a
// success code); 0x80000041 (0x8000004B) when the buffer cannot be made; 0x80000044 "Buffer too
// small" when the fifth call still asks for more. `out` changes only on success.
result_t CallWithGrowingBuffer(string16_t& out, LengthFunction function) noexcept;

// The current directory, through `function` (GetCurrentDirectoryW unless a test gives another).
// A failure throws oxq::ResultCodeException at CurrentDirectoryFailureFile and
// CurrentDirectoryFailureLine with its code and an empty message.
void GetCurrentDirectory(string16_t& out, LengthFunction function = &::GetCurrentDirectoryW);

// The absolute long form of `path`: a path starting with two backslashes unchanged; X:\... as
// \\?\X:\... normalised; anything else appended to the current directory (given the \\?\ prefix
// unless it has \\?\ or \\.\ already; a UNC one, \\server\share, as \\?\UNC\server\share) and
// normalised. Throws on a failed current directory and on memory failures.
string16_t MakeAbsoluteLongPath(const string16_t& path,
                                LengthFunction currentDirectory = &::GetCurrentDirectoryW);

// A path or the result code of the failure that prevented it.
class PathResult {
public:
    explicit PathResult(string16_t&& path) noexcept : m_isError(false), m_path(std::move(path)) {}
    explicit PathResult(result_t error) noexcept : m_isError(true), m_error(error) {}
    PathResult(PathResult&& other) noexcept;
    PathResult(const PathResult&) = delete;
    PathResult& operator=(const PathResult&) = delete;
    PathResult& operator=(PathResult&&) = delete;
    // Destroys the path only when it holds one.
    ~PathResult();

    bool IsError() const noexcept { return m_isError; }
    // Only when IsError() is false.
    string16_t& Path() noexcept { return m_path; }
    const string16_t& Path() const noexcept { return m_path; }
    // Only when IsError() is true.
    result_t Error() const noexcept { return m_error; }

private:
    bool m_isError;
    union {
        string16_t m_path;
        result_t m_error;
    };
};

// MakeAbsoluteLongPath with any exception turned into its code (silent oxq::ExceptionToResult):
// a failed current directory gives its own code, a memory failure 0x80000041.
PathResult TryMakeAbsoluteLongPath(const string16_t& path,
                                   LengthFunction currentDirectory = &::GetCurrentDirectoryW) noexcept;

// ---- attributes and the directory walk -------------------------------------------------------------------

// GetFileAttributesW of the NUL-terminated `path`: 0 and the attributes, or the mapped
// GetLastError, never a success code (attributes untouched).
result_t GetFileAttributes(const char16_t* path, DWORD& attributes) noexcept;

// 0 for a plain directory; 1 for a reparse point (a junction, a link) or anything not a
// directory; the failure of GetFileAttributes otherwise.
result_t IsPlainDirectory(const char16_t* path) noexcept;

// Cuts a path short in place by writing a terminator, so the Windows calls see a prefix without a
// copy, and puts the overwritten unit back on every way out.
class ScopedTerminator {
public:
    explicit ScopedTerminator(string16_t& path) noexcept;
    // Undoes the cut: the path is whole again.
    ~ScopedTerminator() { (void)Undo(); }
    ScopedTerminator(const ScopedTerminator&) = delete;
    ScopedTerminator& operator=(const ScopedTerminator&) = delete;

    // Undoes the previous cut, then ends the path's text at `position` (a position within the
    // path; its end means no cut).
    void Set(char16_t* position) noexcept;
    // Puts the saved unit back and answers the position of the cut it undid (the path's end when
    // there was none).
    char16_t* Undo() noexcept;
    // Where the text now ends.
    char16_t* Position() const noexcept { return m_cut; }

private:
    char16_t* m_end;
    char16_t* m_cut;
    char16_t m_saved = 0;
};

// Creates the directory `path` names with every missing parent, working in place on `path`, which
// is whole again afterwards. Walks up to the deepest existing prefix, which must be a directory (a
// directory reparse point is accepted), then goes down from its end, the whole path when all of it
// exists: each level that is not a plain directory is created, so a path that is itself a
// directory reparse point (a junction) answers 0x80010105. 0 when the directory exists or was
// created; 0x80010103 when not even a root exists or a component is empty (an unnormalised
// trailing or repeated separator); 0x80010109 when the existing prefix is not a directory; else
// the first failure met.
result_t CreateDirectoryRecursivelyImpl(string16_t& path) noexcept;

}  // namespace oxq::filesystem::detail
