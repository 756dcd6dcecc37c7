/*
 * Gives result codes a readable text and turns Windows error values into result codes. The texts
 * lie in two tables sorted by code, one for general and one for platform codes, and a binary
 * search with a fallback text serves both. The conversion first tries the numbers that have a code
 * of their own, then wraps other small numbers, and only then reads the value as an HRESULT. The
 * texts are literals, so callers must not free them.
 */
#include <component/oxq/rtl/result.h>

#include <algorithm>
#include <iterator>

namespace oxq {

namespace {

struct CodeText {
    result_t code;
    const char16_t* text;
};

// Sorted by code for the binary search below.
constexpr CodeText GeneralTexts[] = {
    {0x00000000, u"No error"},
    {0x00000001, u"False"},
    {0x80000001, u"Interface not supported"},
    {0x80000040, u"Unexpected"},
    {0x80000041, u"Out of memory"},
    {0x80000042, u"Not supported"},
    {0x80000043, u"Not implemented"},
    {0x80000044, u"Buffer too small"},
    {0x80000045, u"Access denied"},
    {0x80000046, u"Invalid argument"},
    {0x8000004A, u"Not matched"},
    {0x8000004B, u"Unspecified error"},
    {0x8000004C, u"Not found"},
    {0x8000004D, u"Found"},
    {0x8000004F, u"Locked"},
    {0x80000050, u"Not locked"},
    {0x80000051, u"Operation cancelled"},
    {0x80000057, u"Method not found"},
    {0x80000058, u"Stack is empty"},
    {0x80000059, u"Media error"},
    {0x8000005A, u"Invalid signature"},
    {0x8000005B, u"Invalid version"},
    {0x8000005C, u"Invalid size"},
    {0x8000005D, u"Invalid type"},
    {0x8000005E, u"Invalid index"},
    {0x80000062, u"Out of space"},
    {0x80000063, u"Not ready"},
    {0x80000064, u"Less than"},
    {0x80000065, u"More than"},
    {0x80000066, u"Prohibited"},
    {0x80000067, u"Already done"},
    {0x80000068, u"Need reboot"},
    {0x80000069, u"Bases corrupted"},
    {0x8000006A, u"Invalid state"},
    {0x8000006B, u"Not initialized"},
    {0x8000006C, u"Insufficient resources"},
    {0x80000071, u"Invalid result"},
    {0x80000072, u"Unknown exception"},
    {0x80000076, u"Meta information not found"},
    {0x80000100, u"Class not found"},
    {0x80000101, u"Settings are required"},
    {0x80000102, u"Unexpected settings"},
    {0x80000103, u"Wrong settings type"},
    {0x80000180, u"Property not found"},
    {0x80000221, u"Operation timeout"},
};

// A new entry has to go to the place its code demands. The codes are hexadecimal, so 0x80010110
// comes after 0x80010109 with six unused values between them.
constexpr CodeText PlatformTexts[] = {
    {0x80010100, u"Unspecified platform error"},
    {0x80010101, u"Invalid handle"},
    {0x80010102, u"File not found"},
    {0x80010103, u"Path not found"},
    {0x80010104, u"Sharing violation"},
    {0x80010105, u"Already exists"},
    {0x80010106, u"Wait abandoned"},
    {0x80010107, u"Symbol not found"},
    {0x80010108, u"Sxs is incorrect"},
    {0x80010109, u"Invalid path name"},
    {0x80010110, u"Cannot open an anonymous level security token"},
    {0x80010111, u"Password is invalid"},
    {0x80010112, u"Module not found"},
    {0x80010113, u"System image bad signature"},
    {0x80010114, u"Cloud file request aborted"},
    {0x80010115, u"Memory mapping failed"},
};

// Runs at compile time: an entry out of order stops the build, where the binary search would
// otherwise miss codes without a sign. Equal neighbours pass the check, and the search would then
// return the first of them.
constexpr bool sortedByCode(const CodeText* first, const CodeText* last) {
    return std::is_sorted(first, last, [](const CodeText& a, const CodeText& b) { return a.code < b.code; });
}
static_assert(sortedByCode(std::begin(GeneralTexts), std::end(GeneralTexts)));
static_assert(sortedByCode(std::begin(PlatformTexts), std::end(PlatformTexts)));

template <std::size_t N>
const char16_t* lookUp(const CodeText (&table)[N], result_t code, const char16_t* unknown) noexcept {
    const auto* it = std::lower_bound(std::begin(table), std::end(table), code,
                                      [](const CodeText& entry, result_t c) { return entry.code < c; });
    // lower_bound yields the first entry not below the wanted code, which need not be a match:
    // 0x80000047 lands on 0x8000004A and must give the unknown text. The end test comes first
    // because the end iterator must not be dereferenced.
    return it != std::end(table) && it->code == code ? it->text : unknown;
}

// The Windows error numbers that have a code of their own; 0 when the number is not listed
// (success, error 0, is handled by the caller).
result_t win32Code(std::uint32_t error) noexcept {
    // The mapping cannot be reversed, since several numbers share a code: 80 and 183 both give
    // AlreadyExists, and 111, 122 and 234 all give BufferTooSmall.
    switch (error) {
        case 1:
            return results::NotSupported;
        case 2:
            return results::FileNotFound;
        case 3:
            return results::PathNotFound;
        case 5:
            return results::AccessDenied;
        case 6:
            return results::InvalidHandle;
        case 8:
            return results::OutOfMemory;
        case 21:
            return results::NotReady;
        case 24:
            return results::InvalidSize;
        case 31:
            return results::UnspecifiedError;
        case 32:
        case 33:
            return results::SharingViolation;
        case 50:
            return results::NotSupported;
        case 53:
            return results::PathNotFound;
        case 80:
            return results::AlreadyExists;
        case 87:
            return results::InvalidArgument;
        case 111:
            return results::BufferTooSmall;
        case 112:
            return results::OutOfSpace;
        case 122:
            return results::BufferTooSmall;
        case 123:
            return results::InvalidPathName;
        case 126:
            return results::ModuleNotFound;
        case 127:
            return results::SymbolNotFound;
        case 160:
            return results::InvalidArgument;
        case 183:
            return results::AlreadyExists;
        case 234:
            return results::BufferTooSmall;
        case 267:
            return results::PathNotFound;
        case 393:
            return results::CloudFileRequestAborted;
        case 637:
            return results::SystemImageBadSignature;
        case 995:
            return results::OperationCancelled;
        case 1168:
            return results::NotFound;
        case 1347:
            return results::AnonymousLevelToken;
        case 1413:
            return results::InvalidIndex;
        case 1450:
            return results::InsufficientResources;
        case 1460:
            return results::OperationTimeout;
        case 14001:
            return results::SxsIncorrect;
        default:
            return results::NoError;
    }
}

}  // namespace

const char16_t* GetResultCodeText(result_t code) noexcept {
    return lookUp(GeneralTexts, code, u"Unknown result code");
}

const char16_t* GetPlatformResultCodeText(result_t code) noexcept {
    return lookUp(PlatformTexts, code, u"Unknown platform result code");
}

// The kind of code decides the table first, because the platform entries are absent from the
// general table and would only get its fallback text.
const char16_t* GetAnyResultCodeText(result_t code) noexcept {
    return IsPlatformResultCode(code) ? GetPlatformResultCodeText(code) : GetResultCodeText(code);
}

// Accepts both plain error numbers and HRESULTs. For example, 5 gives AccessDenied from the switch
// at once, while 0x80070005 passes the first tests, is recognised as a wrapped error and gives
// AccessDenied through the recursion.
result_t ResultFromWin32Error(std::uint32_t value) noexcept {
    if (value == 0) {
        return results::NoError;
    }
    if (const result_t code = win32Code(value); code != results::NoError) {
        return code;
    }
    if (value < 0x10000u) {
        // An unlisted number is kept in the code rather than lost: 1000 becomes Win32Facility |
        // 1000.
        return results::Win32Facility | value;
    }
    // This test must follow the range test above. Small error numbers have the top bit clear too
    // and would be reported as success here.
    if ((value & 0x80000000u) == 0) {
        return results::NoError;  // a success HRESULT
    }
    // The mask leaves out the top four bits, so 0xC0070005 counts as wrapped just as 0x80070005
    // does.
    if ((value & 0x0FFF0000u) == 0x00070000u) {
        // A wrapped Windows error: translate its number; below 0x10000 the recursion ends at once.
        return ResultFromWin32Error(value & 0xFFFFu);
    }
    // What remains is a failure of another facility, such as 0x80004005, whose facility bits are
    // 0.
    return results::UnspecifiedPlatformError;
}

}  // namespace oxq
