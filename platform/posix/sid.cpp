// Security identifiers, read in their binary layout.

#include <platform/win32.h>

#include <cstddef>
#include <cstring>

namespace {

BYTE* bytesOf(PSID sid) noexcept {
    return static_cast<BYTE*>(sid);
}

DWORD lengthOf(PSID sid) noexcept {
    return 8 + 4 * static_cast<DWORD>(bytesOf(sid)[1]);
}

static_assert(offsetof(SID, SubAuthorityCount) == 1);
static_assert(offsetof(SID, IdentifierAuthority) == 2);
static_assert(offsetof(SID, SubAuthority) == 8);

}  // namespace

BOOL IsValidSid(PSID sid) noexcept {
    if (sid == nullptr) {
        return FALSE;
    }
    const BYTE* bytes = bytesOf(sid);
    return bytes[0] == SID_REVISION && bytes[1] <= SID_MAX_SUB_AUTHORITIES ? TRUE : FALSE;
}

BOOL EqualSid(PSID first, PSID second) noexcept {
    if (!IsValidSid(first) || !IsValidSid(second)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // Equal counts first: the length read from one SID must not run past the other.
    if (lengthOf(first) != lengthOf(second) || std::memcmp(first, second, lengthOf(first)) != 0) {
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    }
    return TRUE;
}

DWORD GetLengthSid(PSID sid) noexcept {
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return 0;
    }
    return lengthOf(sid);
}

PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid) noexcept {
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    return &static_cast<SID*>(sid)->IdentifierAuthority;
}

PUCHAR GetSidSubAuthorityCount(PSID sid) noexcept {
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    return &static_cast<SID*>(sid)->SubAuthorityCount;
}

PDWORD GetSidSubAuthority(PSID sid, DWORD index) noexcept {
    if (!IsValidSid(sid) || index >= bytesOf(sid)[1]) {
        SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    // Computed from the start of the SID: the declared array has one element, the SID has count.
    return reinterpret_cast<PDWORD>(bytesOf(sid) + offsetof(SID, SubAuthority) + 4 * std::size_t{index});
}
