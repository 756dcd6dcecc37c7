// Per-thread last error and the errno to Windows error mapping.

#include <platform/posix_path.h>

#include <cerrno>

namespace {

// Holds one error code per thread, which SetLastError overwrites and GetLastError reads without
// clearing. ErrorFromErrno is separate from that slot: it only translates an errno value and
// returns the result, so the caller decides whether to store it.
thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() noexcept {
    return t_lastError;
}

void SetLastError(DWORD error) noexcept {
    t_lastError = error;
}

namespace zd::platform {

DWORD ErrorFromErrno(int e) noexcept {
    switch (e) {
        case 0:
            return ERROR_SUCCESS;
        // ENOENT does not tell whether the last name or a parent is absent; MissingPathError looks
        // at the parent to tell them apart.
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;  // a prefix of the path is not a directory
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;  // Windows refuses file operations on a directory so
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ENOSYS:
        // On Linux ENOTSUP has the same value as EOPNOTSUPP, so a further case for it would not
        // compile there.
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        // An unlisted errno still gives a nonzero error, so a failed call is not taken for a
        // success.
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace zd::platform
