#pragma once
// The framework's number and narrow-text formatter, which appends to a UTF-16 string under a
// small set of options. Each writer gives the number of units it appended; it fails only when the
// string cannot grow (the exception passes on and what was appended before stays).

#include <component/oxq/rtl/string.h>

#include <cstdint>

namespace oxq::text {

// Built with these defaults, then changed field by field; the formatter only reads it.
struct FormatSpec {
    std::uint32_t width = 0;      // least number of units written; a shorter result is filled
    std::uint32_t radix = 10;     // base of an integer
    std::int32_t precision = -1;  // narrow text: negative up to the terminator, else at most this many bytes
    std::int32_t align = 1;       // fill goes: > 0 before everything, 0 between prefix and digits, < 0 after
    std::uint32_t fill = 0x20;    // code point written as fill
    std::uint8_t showbase = 0;    // not 0: an integer gets its radix prefix when the caller gives none
};

}  // namespace oxq::text

namespace oxq::format::detail {

// `value` in `radix` (at most 36; below 2 counts as 10), lowercase digits, most significant
// first, after `prefix` (or, when prefixLength is 0 and showbase is set, "0x" for radix 16 and
// "0" for radix 8), padded as WritePadded.
std::uint32_t WriteUnsigned(basic_string_t<char16_t>& out, const text::FormatSpec& fmt, std::uint32_t value,
                            std::uint32_t radix, const char16_t* prefix, std::uint32_t prefixLength);

// The narrow `text` (null is empty): up to its terminator, or at most `precision` bytes before the
// first zero byte; each byte is written as the UTF-16 unit of the same value; padded to `width`.
std::uint32_t FormatNarrowString(basic_string_t<char16_t>& out, const text::FormatSpec& fmt,
                                 const char* text);

// Prefix and digits with the fill of `width` where `align` puts it.
std::uint32_t WritePadded(basic_string_t<char16_t>& out, const text::FormatSpec& fmt, const char16_t* digits,
                          std::uint32_t digitCount, const char16_t* prefix, std::uint32_t prefixLength);

// `count` narrow bytes padded to `width`: the fill first unless `align` is below 0.
std::uint32_t WriteNarrowPadded(basic_string_t<char16_t>& out, const text::FormatSpec& fmt, const char* bytes,
                                std::uint32_t count);

// `n` copies of `fill` when it takes exactly one UTF-16 unit (gives n); otherwise nothing (gives 0).
std::uint32_t AppendFill(basic_string_t<char16_t>& out, std::uint32_t n, std::uint32_t fill);

}  // namespace oxq::format::detail
