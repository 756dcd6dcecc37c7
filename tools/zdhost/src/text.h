#pragma once
// Text helpers of the tool: UTF-8 and UTF-16 conversion, hex bytes, SIDs and result codes in the
// form a person reads.

#include <component/oxq/rtl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zdhost {

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(const char16_t* text, std::size_t size);
std::string Utf8(std::u16string_view text);

// Appends the UTF-8 text to `out` as UTF-16; false at the first malformed sequence (overlong,
// surrogate, beyond U+10FFFF or cut short), with `out` holding what came before it.
bool AppendUtf16(std::string_view utf8, std::u16string& out);

// Lowercase hex of the bytes, two digits each.
std::string Hex(const unsigned char* bytes, std::size_t size);
// The bytes of an even run of hex digits of either case; false for anything else.
bool ParseHex(std::string_view text, std::vector<unsigned char>& bytes);

// "S-1-5-21-..." when the bytes are a well-formed SID (revision 1, its sub-authorities filling
// the bytes exactly); empty otherwise.
std::string SidText(const unsigned char* bytes, std::size_t size);

// A code as the trace lines write it, with its text: "80000043 (Not implemented)".
std::string CodeText(oxq::result_t code);

// Columns a UTF-8 text takes on a terminal, taking every code point as one column.
std::size_t Columns(std::string_view utf8);

// The text cut to at most `columns` columns, keeping its end (a path's file name) behind "...".
std::string KeepTail(const std::string& utf8, std::size_t columns);

// A non-negative decimal integer not above `max`; false for anything else (signs, spaces, empty).
bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value);

}  // namespace zdhost
