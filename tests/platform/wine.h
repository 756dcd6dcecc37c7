#pragma once
// Whether the tests run under Wine, for the few cases where Wine answers otherwise than Windows.

#include <platform/win32.h>

namespace zd::platform::test {

inline bool RunningUnderWine() {
#if defined(_WIN32)
    // Wine's ntdll alone exports its version.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace zd::platform::test
