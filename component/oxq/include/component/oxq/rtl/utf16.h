#pragma once
// Code points and UTF-16: how many units a code point takes, and encoding and decoding one.

#include <cstdint>

namespace oxq::text::detail {

// 1 up to 0xFFFF (surrogate values included), 2 up to 0x10FFFF, 0 above.
constexpr std::uint32_t Utf16Length(std::uint32_t codePoint) noexcept {
    return codePoint <= 0xFFFFu ? 1 : codePoint <= 0x10FFFFu ? 2 : 0;
}

// Writes `codePoint` into `out` (room for two units) and gives the units written; nothing (0)
// above 0x10FFFF.
constexpr std::uint32_t EncodeUtf16(std::uint32_t codePoint, char16_t* out) noexcept {
    if (codePoint <= 0xFFFFu) {
        out[0] = static_cast<char16_t>(codePoint);
        return 1;
    }
    if (codePoint <= 0x10FFFFu) {
        out[0] = static_cast<char16_t>(0xD800u + ((codePoint - 0x10000u) >> 10));
        out[1] = static_cast<char16_t>(0xDC00u + (codePoint & 0x3FFu));
        return 2;
    }
    return 0;
}

// Reads one code point from [first, last) and gives the units read (0 for an empty range).
// A high surrogate followed inside the range by a low one gives one code point from two units;
// any other unit, an unpaired surrogate included, is a code point of its own.
constexpr std::uint32_t DecodeUtf16(const char16_t* first, const char16_t* last,
                                    std::uint32_t& codePoint) noexcept {
    if (first == last) {
        return 0;
    }
    const std::uint32_t unit = *first;
    if (unit >= 0xD800u && unit <= 0xDBFFu && last - first >= 2) {
        const std::uint32_t low = first[1];
        if (low >= 0xDC00u && low <= 0xDFFFu) {
            codePoint = ((unit - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
            return 2;
        }
    }
    codePoint = unit;
    return 1;
}

}  // namespace oxq::text::detail
