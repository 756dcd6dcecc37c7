#pragma once
// The project's one codec between code points, UTF-16 and UTF-8. Header-only and free of any
// other layer, so that the platform layer, the runtime and the tools share it. What to do with an
// unpaired surrogate (keep, replace or refuse it) is the caller's choice: decoding UTF-16 hands it
// over as a code point of its own, and IsSurrogate tells it apart.

#include <cstddef>
#include <cstdint>

namespace zd::unicode {

inline constexpr std::uint32_t MaxCodePoint = 0x10FFFFu;
inline constexpr std::uint32_t ReplacementCharacter = 0xFFFDu;
// The most UTF-8 bytes one code point takes.
inline constexpr std::uint32_t MaxUtf8Length = 4;

// A value of the surrogate range, which no code point of well-formed text takes.
constexpr bool IsSurrogate(std::uint32_t codePoint) noexcept {
    return codePoint >= 0xD800u && codePoint <= 0xDFFFu;
}

// 1 up to 0xFFFF (surrogate values included), 2 up to 0x10FFFF, 0 above.
constexpr std::uint32_t Utf16Length(std::uint32_t codePoint) noexcept {
    return codePoint <= 0xFFFFu ? 1 : codePoint <= MaxCodePoint ? 2 : 0;
}

// Writes `codePoint` into `out` (room for two units) and gives the units written; nothing (0)
// above 0x10FFFF.
constexpr std::uint32_t EncodeUtf16(std::uint32_t codePoint, char16_t* out) noexcept {
    if (codePoint <= 0xFFFFu) {
        out[0] = static_cast<char16_t>(codePoint);
        return 1;
    }
    if (codePoint <= MaxCodePoint) {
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

// The bytes `codePoint` takes in UTF-8 (a surrogate value as three); 0 above 0x10FFFF.
constexpr std::uint32_t Utf8Length(std::uint32_t codePoint) noexcept {
    return codePoint <= 0x7Fu          ? 1
           : codePoint <= 0x7FFu       ? 2
           : codePoint <= 0xFFFFu      ? 3
           : codePoint <= MaxCodePoint ? 4
                                       : 0;
}

// Writes `codePoint` into `out` (room for MaxUtf8Length bytes) and gives the bytes written;
// nothing (0) above 0x10FFFF. A surrogate value is written in the three-byte form.
constexpr std::uint32_t EncodeUtf8(std::uint32_t codePoint, char* out) noexcept {
    const std::uint32_t length = Utf8Length(codePoint);
    if (length <= 1) {
        if (length == 1) {
            out[0] = static_cast<char>(codePoint);
        }
        return length;
    }
    // The lead byte's marker bits for 2, 3 and 4 bytes.
    constexpr unsigned char Lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::uint32_t k = length - 1; k > 0; --k) {
        out[k] = static_cast<char>(0x80u | (codePoint & 0x3Fu));
        codePoint >>= 6;
    }
    out[0] = static_cast<char>(Lead[length] | codePoint);
    return length;
}

// A byte that continues a UTF-8 sequence rather than starting one.
constexpr bool IsUtf8Continuation(unsigned char byte) noexcept {
    return (byte & 0xC0u) == 0x80u;
}

// Reads one code point of strict UTF-8 from [first, last) and gives the bytes read; 0 for an
// empty range or a malformed sequence: a stray or cut-short one, an overlong form, an encoded
// surrogate or a value above 0x10FFFF.
constexpr std::uint32_t DecodeUtf8(const char* first, const char* last, std::uint32_t& codePoint) noexcept {
    if (first == last) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(*first);
    std::uint32_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if (lead < 0x80u) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0u) == 0xC0u) {
        length = 2, value = lead & 0x1Fu, least = 0x80u;
    } else if ((lead & 0xF0u) == 0xE0u) {
        length = 3, value = lead & 0x0Fu, least = 0x800u;
    } else if ((lead & 0xF8u) == 0xF0u) {
        length = 4, value = lead & 0x07u, least = 0x10000u;
    } else {
        return 0;
    }
    if (last - first < static_cast<std::ptrdiff_t>(length)) {
        return 0;
    }
    for (std::uint32_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(first[k]);
        if (!IsUtf8Continuation(next)) {
            return 0;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < least || value > MaxCodePoint || IsSurrogate(value)) {
        return 0;
    }
    codePoint = value;
    return length;
}

}  // namespace zd::unicode
