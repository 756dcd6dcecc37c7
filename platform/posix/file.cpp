// File attributes, directory creation, file deletion and the current directory.

#include <platform/posix_path.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace {

using zd::platform::ErrorFromErrno;
using zd::platform::MissingPathError;
using zd::platform::ToNativePath;

// Runs body (which answers a Windows error, 0 for success) and turns a memory shortage into
// ERROR_NOT_ENOUGH_MEMORY, since none of these functions may throw.
template <class Body>
DWORD guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

// The Windows error of a failed call on native, refining "not found" to "path not found" where a
// parent is missing, as Windows does.
DWORD pathError(int e, const std::string& native) {
    return e == ENOENT ? MissingPathError(native) : ErrorFromErrno(e);
}

bool isDirectoryLink(const std::string& native, const struct stat& linkInfo) {
    struct stat target {};
    return S_ISLNK(linkInfo.st_mode) && ::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR path) noexcept {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    const DWORD error = guarded([&] {
        std::string native;
        if (const DWORD e = ToNativePath(path, native); e != ERROR_SUCCESS) {
            return e;
        }
        struct stat info {};
        if (::lstat(native.c_str(), &info) != 0) {
            return pathError(errno, native);
        }
        if (S_ISDIR(info.st_mode)) {
            attributes = FILE_ATTRIBUTE_DIRECTORY;
        } else if (S_ISLNK(info.st_mode)) {
            // The nearest kin of a junction or a file symbolic link: the link itself is reported.
            attributes = FILE_ATTRIBUTE_REPARSE_POINT |
                         (isDirectoryLink(native, info) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
        } else {
            attributes = FILE_ATTRIBUTE_ARCHIVE;
        }
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES /*attributes*/) noexcept {
    const DWORD error = guarded([&] {
        std::string native;
        if (const DWORD e = ToNativePath(path, native); e != ERROR_SUCCESS) {
            return e;
        }
        if (::mkdir(native.c_str(), 0777) != 0) {
            // Windows reports a missing parent as "path not found" even though only one level is absent.
            return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
        }
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) noexcept {
    const DWORD error = guarded([&] {
        std::string native;
        if (const DWORD e = ToNativePath(path, native); e != ERROR_SUCCESS) {
            return e;
        }
        struct stat info {};
        if (::lstat(native.c_str(), &info) != 0) {
            return pathError(errno, native);
        }
        // Directories, and links that Windows would show as directories, are not files to delete.
        if (S_ISDIR(info.st_mode) || isDirectoryLink(native, info)) {
            return ERROR_ACCESS_DENIED;
        }
        if (::unlink(native.c_str()) != 0) {
            return pathError(errno, native);
        }
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) noexcept {
    const DWORD error = guarded([&] {
        if ((flags & ~MOVEFILE_REPLACE_EXISTING) != 0) {
            return ERROR_INVALID_PARAMETER;
        }
        std::string from;
        std::string to;
        if (const DWORD e = ToNativePath(existing, from); e != ERROR_SUCCESS) {
            return e;
        }
        if (const DWORD e = ToNativePath(newName, to); e != ERROR_SUCCESS) {
            return e;
        }
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) {
            return pathError(errno, from);
        }
        if (S_ISDIR(info.st_mode)) {
            return ERROR_ACCESS_DENIED;
        }
        struct stat target {};
        if (::lstat(to.c_str(), &target) == 0) {
            if (S_ISDIR(target.st_mode)) {
                return ERROR_ACCESS_DENIED;
            }
            if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
                return ERROR_ALREADY_EXISTS;
            }
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return pathError(errno, to);
        }
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) noexcept {
    DWORD result = 0;
    const DWORD error = guarded([&] {
        std::string native;
        if (const DWORD e = ToNativePath(u".", native); e != ERROR_SUCCESS) {
            return e;
        }
        std::u16string path;
        if (const DWORD e = zd::platform::ToWindowsPath(native, path); e != ERROR_SUCCESS) {
            return e;
        }
        if (path.size() >= 0xFFFFFFFF) {
            return ERROR_FILENAME_EXCED_RANGE;
        }
        const auto length = static_cast<DWORD>(path.size());
        if (buffer == nullptr || bufferLength <= length) {
            result = length + 1;  // room needed, terminator included
            return ERROR_SUCCESS;
        }
        path.copy(buffer, path.size());
        buffer[length] = u'\0';
        result = length;
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return result;
}
