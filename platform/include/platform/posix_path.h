#pragma once
// Internals of the POSIX side of the Win32 layer, public so that tests pin them: the errno to Windows
// error mapping and the translation between Windows paths and native ones.

#if defined(_WIN32)
#error "posix_path.h belongs to the POSIX implementation of the Win32 layer"
#endif

#include <platform/win32.h>

#include <string>
#include <string_view>

namespace zd::platform {

// The Windows error number for errno value e, as a Windows call would report the same failure
// (ENOENT is "file not found" here; path-aware callers refine it with MissingPathError). 0 gives 0;
// an errno without a counterpart gives ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int e) noexcept;

// For a native path whose lookup found nothing: ERROR_FILE_NOT_FOUND when its parent is an existing
// directory (only the last component is missing), else ERROR_PATH_NOT_FOUND.
DWORD MissingPathError(const std::string& nativePath);

// Translates a NUL-terminated Windows path to the native UTF-8 path for the POSIX call. Returns
// ERROR_SUCCESS and sets native, or the Windows error the path gives: ERROR_INVALID_PARAMETER for a
// null path, ERROR_PATH_NOT_FOUND for an empty path, another drive than Z:, a UNC or device path,
// ERROR_INVALID_NAME for a forbidden character or a lone surrogate, or the error of reading the
// current directory. Without \\?\ the text is normalised as Windows does (empty, "." and ".."
// components resolved, never above the root); with it, it is only re-separated.
DWORD ToNativePath(const char16_t* path, std::string& native);

// Translates an absolute native path to its Windows form Z:\... (the root is Z:\). ERROR_INVALID_NAME
// when the path is not valid UTF-8 or not absolute.
DWORD ToWindowsPath(std::string_view native, std::u16string& path);

}  // namespace zd::platform
