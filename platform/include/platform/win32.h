#pragma once
// The Win32 subset the component is written against. On Windows it is the system's own API; elsewhere
// this header declares our implementation of the same names over POSIX (platform/posix), with the
// Windows semantics the component relies on: Windows error numbers through GetLastError, `Z:` as the
// POSIX root, UTF-16 strings.

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min/std::max usable in every file that includes this one
#endif
#include <windows.h>

#else  // POSIX

#include <cstddef>
#include <cstdint>

// ---- basic types ------------------------------------------------------------------------------------

using BOOL = int;
using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using SIZE_T = std::size_t;
using WCHAR = char16_t;  // UTF-16 code unit, so component code passes const char16_t*
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using PDWORD = DWORD*;
using LPLONG = LONG*;
using PUCHAR = UCHAR*;
using HANDLE = void*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// ---- Windows error numbers (GetLastError) --------------------------------------------------------------

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_INVALID_SID = 1337;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// The calling thread's last error. Every function below that fails sets it; success leaves it alone
// unless noted.
DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;

// ---- threads and critical sections --------------------------------------------------------------------

// An id of the calling thread, unique among the live threads of the process.
DWORD GetCurrentThreadId() noexcept;

// Storage for a recursive mutex; valid between InitializeCriticalSection and DeleteCriticalSection.
// The owning thread may enter it again; each enter needs its leave.
struct CRITICAL_SECTION {
    alignas(alignof(std::max_align_t)) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept;
void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept;
void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept;
void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept;

// ---- semaphores, waits, handles -------------------------------------------------------------------

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// A process-local semaphore: 0 <= initialCount <= maximumCount, maximumCount > 0, else null with
// ERROR_INVALID_PARAMETER. Security attributes are accepted and ignored; named semaphores are not
// provided (null with ERROR_NOT_SUPPORTED). Success sets the last error to 0.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCWSTR name) noexcept;

// Adds releaseCount (> 0) to the count and wakes that many waiters; the previous count goes to
// *previousCount when it is not null. A count that would pass the maximum fails with
// ERROR_TOO_MANY_POSTS and changes nothing.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) noexcept;

// Waits until the semaphore's count is positive and takes one, or until milliseconds pass (INFINITE
// waits for ever, 0 only tests). WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE
// for a handle that is not an open semaphore. Nothing queues user APCs here, so alertable changes nothing.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) noexcept;

// Closes a handle. A handle that is not open (never was, or already closed) fails with
// ERROR_INVALID_HANDLE; handle values are never reused, so a second close is always detected. A thread
// still waiting on a closed semaphore keeps it alive until its wait ends.
BOOL CloseHandle(HANDLE handle) noexcept;

// ---- process heap ------------------------------------------------------------------------------------

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The process heap is the C heap, so blocks move freely between modules of the process. Its handle is
// the same value in every module that carries this layer.
HANDLE GetProcessHeap() noexcept;

// A block of at least bytes bytes (0 bytes gives a valid, distinct block), zeroed with HEAP_ZERO_MEMORY;
// null when memory is short (ERROR_NOT_ENOUGH_MEMORY) or heap is not the process heap
// (ERROR_INVALID_HANDLE).
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) noexcept;

// Frees a block of HeapAlloc; a null block is accepted and does nothing.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block) noexcept;

// ---- files and directories -----------------------------------------------------------------------------
// Paths: `Z:` is the POSIX root (Z:\tmp\zd is /tmp/zd), '\' and '/' both separate, the prefix \\?\ is
// accepted, a path without a drive is taken relative to the current directory (a leading separator to
// its root Z:\), "." and ".." are resolved on the text as Windows does (except after \\?\). Other drives
// and UNC paths do not exist (ERROR_PATH_NOT_FOUND); a name with <>:"|?* or control characters, or a
// lone surrogate, is ERROR_INVALID_NAME.

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;

// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_ARCHIVE for anything else; a symbolic link
// adds FILE_ATTRIBUTE_REPARSE_POINT and is a directory when its target is one. A missing object gives
// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when its parent is missing
// or is not a directory.
DWORD GetFileAttributesW(LPCWSTR path) noexcept;

// Creates one directory (the security attributes are ignored). FALSE with ERROR_ALREADY_EXISTS when the
// path exists, ERROR_PATH_NOT_FOUND when the parent is missing, ERROR_ACCESS_DENIED when refused.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) noexcept;

// Deletes a file (a symbolic link itself, not its target). FALSE with ERROR_FILE_NOT_FOUND when it is
// missing, ERROR_PATH_NOT_FOUND when its parent is, ERROR_ACCESS_DENIED for a directory (or a link to
// one) or when refused.
BOOL DeleteFileW(LPCWSTR path) noexcept;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;

// Renames a file, on the same volume. With MOVEFILE_REPLACE_EXISTING a file at `newName` is
// replaced; without it that is ERROR_ALREADY_EXISTS. FALSE with ERROR_FILE_NOT_FOUND when
// `existing` is missing, ERROR_PATH_NOT_FOUND when a parent is, ERROR_ACCESS_DENIED for a directory
// (at either name) or when refused. Other flags are not supported (ERROR_INVALID_PARAMETER).
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) noexcept;

// The current directory as Z:\... (Z:\ at the root). When bufferLength holds it with its terminator:
// writes it and returns its length without the terminator. Otherwise writes nothing and returns the
// length needed, terminator included. 0 on failure.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) noexcept;

// ---- security identifiers ----------------------------------------------------------------------------

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];  // big-endian 48-bit authority (5 for the NT authority)
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

// The binary layout of a security identifier; SubAuthorityCount sub-authorities follow the authority.
struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};
using PSID = void*;

// Revision 1 and at most 15 sub-authorities; a null SID is not valid.
BOOL IsValidSid(PSID sid) noexcept;

// TRUE when both are valid and equal over their length. Otherwise FALSE, with ERROR_INVALID_SID when
// either is not valid and 0 when they differ.
BOOL EqualSid(PSID first, PSID second) noexcept;

// 8 + 4 * SubAuthorityCount for a valid SID; 0 (ERROR_INVALID_SID) otherwise.
DWORD GetLengthSid(PSID sid) noexcept;

// Pointers into a valid SID; null with ERROR_INVALID_SID for an invalid SID or an index past the count.
PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid) noexcept;
PUCHAR GetSidSubAuthorityCount(PSID sid) noexcept;
PDWORD GetSidSubAuthority(PSID sid, DWORD index) noexcept;

// ---- text ------------------------------------------------------------------------------------------

// Lower-cases length units in place, locale-independently: ASCII, Latin-1, Latin Extended-A, basic
// Greek and Cyrillic capitals; other units are left as they are. Returns length (0 for a null buffer).
DWORD CharLowerBuffW(LPWSTR buffer, DWORD length) noexcept;

#endif  // POSIX
