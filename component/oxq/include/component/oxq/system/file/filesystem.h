#pragma once
// File-system functions of the framework.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/types.h>

namespace oxq::filesystem {

// Creates the directory `path` names together with its missing parents. The path is made
// absolute in its long form first (a relative one is taken from the current directory; UNC and
// \\?\ paths are used as they are). 0 when the directory exists or was created; otherwise the
// failure: 0x80010109 "Invalid path name" when a file stands on the path, 0x80010103 "Path not
// found" when not even the root exists, 0x80010105 "Already exists" for a level that exists but
// is not a plain directory (a junction), the code of a failed current directory, 0x80000041 when
// memory is short, or the mapped Windows error of a level that could not be created.
result_t CreateDirectoryRecursively(const string16_t& path) noexcept;

}  // namespace oxq::filesystem
