#pragma once
// Named result codes, their English texts, and the translation of Windows error numbers.

#include <component/oxq/rtl/types.h>

namespace oxq {

namespace results {

// General codes (facility 0).
inline constexpr result_t NoError = 0x00000000;
inline constexpr result_t False = 0x00000001;
inline constexpr result_t InterfaceNotSupported = 0x80000001;
inline constexpr result_t Unexpected = 0x80000040;
inline constexpr result_t OutOfMemory = 0x80000041;
inline constexpr result_t NotSupported = 0x80000042;
inline constexpr result_t NotImplemented = 0x80000043;
inline constexpr result_t BufferTooSmall = 0x80000044;
inline constexpr result_t AccessDenied = 0x80000045;
inline constexpr result_t InvalidArgument = 0x80000046;
inline constexpr result_t NotMatched = 0x8000004A;
inline constexpr result_t UnspecifiedError = 0x8000004B;
inline constexpr result_t NotFound = 0x8000004C;
inline constexpr result_t Found = 0x8000004D;
inline constexpr result_t Locked = 0x8000004F;
inline constexpr result_t NotLocked = 0x80000050;
inline constexpr result_t OperationCancelled = 0x80000051;
inline constexpr result_t MethodNotFound = 0x80000057;
inline constexpr result_t StackIsEmpty = 0x80000058;
inline constexpr result_t MediaError = 0x80000059;
inline constexpr result_t InvalidSignature = 0x8000005A;
inline constexpr result_t InvalidVersion = 0x8000005B;
inline constexpr result_t InvalidSize = 0x8000005C;
inline constexpr result_t InvalidType = 0x8000005D;
inline constexpr result_t InvalidIndex = 0x8000005E;
inline constexpr result_t OutOfSpace = 0x80000062;
inline constexpr result_t NotReady = 0x80000063;
inline constexpr result_t LessThan = 0x80000064;
inline constexpr result_t MoreThan = 0x80000065;
inline constexpr result_t Prohibited = 0x80000066;
inline constexpr result_t AlreadyDone = 0x80000067;
inline constexpr result_t NeedReboot = 0x80000068;
inline constexpr result_t BasesCorrupted = 0x80000069;
inline constexpr result_t InvalidState = 0x8000006A;
inline constexpr result_t NotInitialized = 0x8000006B;
inline constexpr result_t InsufficientResources = 0x8000006C;
inline constexpr result_t InvalidResult = 0x80000071;
inline constexpr result_t UnknownException = 0x80000072;
// The three contract violations; they have no text of their own.
inline constexpr result_t RequireViolation = 0x80000073;
inline constexpr result_t InvariantViolation = 0x80000074;
inline constexpr result_t EnsureViolation = 0x80000075;
inline constexpr result_t MetaInformationNotFound = 0x80000076;
inline constexpr result_t ClassNotFound = 0x80000100;
inline constexpr result_t SettingsAreRequired = 0x80000101;
inline constexpr result_t UnexpectedSettings = 0x80000102;
inline constexpr result_t WrongSettingsType = 0x80000103;
inline constexpr result_t PropertyNotFound = 0x80000180;
inline constexpr result_t OperationTimeout = 0x80000221;

// Platform codes (facility 1).
inline constexpr result_t UnspecifiedPlatformError = 0x80010100;
inline constexpr result_t InvalidHandle = 0x80010101;
inline constexpr result_t FileNotFound = 0x80010102;
inline constexpr result_t PathNotFound = 0x80010103;
inline constexpr result_t SharingViolation = 0x80010104;
inline constexpr result_t AlreadyExists = 0x80010105;
inline constexpr result_t WaitAbandoned = 0x80010106;
inline constexpr result_t SymbolNotFound = 0x80010107;
inline constexpr result_t SxsIncorrect = 0x80010108;
inline constexpr result_t InvalidPathName = 0x80010109;
inline constexpr result_t AnonymousLevelToken = 0x80010110;
inline constexpr result_t PasswordInvalid = 0x80010111;
inline constexpr result_t ModuleNotFound = 0x80010112;
inline constexpr result_t SystemImageBadSignature = 0x80010113;
inline constexpr result_t CloudFileRequestAborted = 0x80010114;
inline constexpr result_t MemoryMappingFailed = 0x80010115;

// Facility 7: a Windows error number without a code of its own, in the low 16 bits.
inline constexpr result_t Win32Facility = 0x80070000;

}  // namespace results

// Text of a general code; "Unknown result code" for any code outside the general table.
// Never null; the text is a static constant the caller does not free.
const char16_t* GetResultCodeText(result_t code) noexcept;

// Text of a platform code; "Unknown platform result code" for any code outside the platform table.
// Never null; the text is a static constant the caller does not free.
const char16_t* GetPlatformResultCodeText(result_t code) noexcept;

// True when a code's text lives in the platform table: facility 1, whatever the top bit.
inline constexpr bool IsPlatformResultCode(result_t code) noexcept {
    return (code & 0x7FFF0000u) == 0x00010000u;
}

// Text of any code, from the table that IsPlatformResultCode chooses.
const char16_t* GetAnyResultCodeText(result_t code) noexcept;

// Result code of a Windows error number (as GetLastError gives it) or of a Windows error wrapped
// in an HRESULT. Unlisted numbers below 0x10000 keep their number under facility 7; other success
// values give 0; other failures give UnspecifiedPlatformError.
result_t ResultFromWin32Error(std::uint32_t value) noexcept;

}  // namespace oxq
