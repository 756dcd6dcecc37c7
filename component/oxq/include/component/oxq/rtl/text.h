#pragma once
// Conversion between UTF-16 and narrow text. Narrow text is single-byte text whose every byte is
// the code point of the same value (the Latin-1 repertoire): every byte decodes, and only code
// points up to 0xFF have a narrow form. The conversion is done here directly, never through the
// C library's locale. Each conversion replaces the whole text of its output, which keeps its
// allocator; a failure leaves the output as it was.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/types.h>

#include <cstdint>

namespace oxq::text {

namespace detail {

// Reads one narrow character of [first, last): the byte's value is the code point. Gives the
// bytes read: 1 (a zero byte too), 0 only for an empty range.
std::uint32_t DecodeMultiByteChar(const char* first, const char* last, std::uint32_t& codePoint) noexcept;

// Writes the narrow form of `codePoint` into `out` (room for 8 bytes) and gives the bytes
// written: 1 up to 0xFF, else 0 and nothing written.
std::uint32_t EncodeMultiByteChar(std::uint32_t codePoint, char* out) noexcept;

// Narrow [first, last) into `out`. 0, or 0x80000041 when the output cannot grow.
result_t MultiByteToUtf16(const char* first, const char* last, basic_string_t<char16_t>& out) noexcept;

// UTF-16 [first, last) into narrow `out`. 0; 0x80000046 when a code point has no narrow form
// (anything above 0xFF, surrogate pairs included); 0x80000041 when the output cannot grow.
result_t Utf16ToMultiByte(const char16_t* first, const char16_t* last, basic_string_t<char>& out) noexcept;

// The terminated narrow `text` (null is empty) into `out`, as MultiByteToUtf16.
result_t MultiByteSource(const char* text, basic_string_t<char16_t>& out) noexcept;

// Copies the units of [first, last) into `out`. 0, or 0x80000041 when anything failed.
result_t AssignUtf16(const char16_t* first, const char16_t* last, basic_string_t<char16_t>& out) noexcept;

}  // namespace detail

// The terminated narrow `text` as a new UTF-16 string without allocator (the process heap).
// Throws std::bad_alloc when memory is short, std::bad_cast for any other failure.
basic_string_t<char16_t> MultiByteToWide(const char* text);

// The units of [first, last) as a new UTF-16 string without allocator. Throws as MultiByteToWide.
basic_string_t<char16_t> Utf16RangeToWide(const char16_t* first, const char16_t* last);

}  // namespace oxq::text
