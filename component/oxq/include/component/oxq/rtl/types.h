#pragma once
// Basic types shared by every interface of the framework.

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define OXQ_STDCALL __stdcall
#else
#define OXQ_STDCALL
#endif

namespace oxq {

// 0 success, 1 negative success, top bit set failure.
using result_t = std::uint32_t;

inline constexpr bool Failed(result_t r) noexcept {
    return static_cast<std::int32_t>(r) < 0;
}
inline constexpr bool Succeeded(result_t r) noexcept {
    return static_cast<std::int32_t>(r) >= 0;
}

using iid_t = std::uint32_t;
using clsid_t = std::uint32_t;

}  // namespace oxq
