#pragma once
// The non-throwing resize that grows a path buffer.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/types.h>

#include <cstdint>

namespace oxq::filesystem::detail {

// Resizes `text` to `count` units, zero-filling new ones. 0 on success, 0x80000041 when memory
// is short, 0x8000004B for any other failure; a failure leaves the string unchanged.
result_t TryResize(basic_string_t<char16_t>& text, std::uint32_t count) noexcept;

}  // namespace oxq::filesystem::detail
