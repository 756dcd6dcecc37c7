#pragma once
// File-system functions of the framework.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/types.h>

#include <cstdint>

namespace oxq::filesystem {

// '\\' and '/' both separate.
inline constexpr bool IsSeparator(char16_t unit) noexcept {
    return unit == u'\\' || unit == u'/';
}

// Not empty and the last unit separates.
bool EndsWithSeparator(const string16_t& path) noexcept;

// A path split at its last component, the file name, in UTF-16 units: the name starts behind the
// last separator ('\' or '/'), or behind "X:" when there is none. The directory is what comes
// before the name, less the one separator in front of it, which stays where it ends a root
// ("C:\" stays "C:\", "\name" keeps "\").
struct DirectoryAndName {
    std::uint32_t directoryLength;  // the directory is [0, directoryLength)
    std::uint32_t nameStart;        // the name is [nameStart, size)
};
DirectoryAndName SplitDirectoryAndName(const string16_t& path) noexcept;

// Creates the directory `path` names together with its missing parents. The path is made
// absolute in its long form first (a relative one is taken from the current directory; UNC and
// \\?\ paths are used as they are). 0 when the directory exists or was created; otherwise the
// failure: 0x80010109 "Invalid path name" when a file stands on the path, 0x80010103 "Path not
// found" when not even the root exists, 0x80010105 "Already exists" for a level that exists but
// is not a plain directory (a junction), the code of a failed current directory, 0x80000041 when
// memory is short, or the mapped Windows error of a level that could not be created.
result_t CreateDirectoryRecursively(const string16_t& path) noexcept;

}  // namespace oxq::filesystem
