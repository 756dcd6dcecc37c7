#pragma once
// The result code of a Windows call that has just failed.

#include <component/oxq/rtl/result.h>
#include <platform/win32.h>

namespace oxq::system {

// The mapped GetLastError of the calling thread. Never a success code: a failure that left no
// error number (or a success value) gives 0x80010100, so a failed call cannot read as success.
inline result_t LastErrorResult() noexcept {
    const result_t code = ResultFromWin32Error(::GetLastError());
    return Failed(code) ? code : results::UnspecifiedPlatformError;
}

}  // namespace oxq::system
