/*
 * Converts between the library's binary or UTF-16 values and the text a person reads or types. The
 * parsers return false on bad input; ParseHex and ParseUnsigned then leave their output untouched,
 * while AppendUtf16 keeps what it has already appended. Columns and KeepTail count code points, so
 * neither takes a multi-byte character for several columns.
 */
#include "text.h"

#include <component/oxq/rtl/result.h>
#include <platform/unicode.h>

#include <cstdio>

namespace zdhost {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Utf8(const char16_t* text, std::size_t size) {
    std::string out;
    // Only a first guess: "é" is one unit but two bytes, and the string grows when needed.
    out.reserve(size);
    const char16_t* const last = text + size;
    for (const char16_t* p = text; p != last;) {
        std::uint32_t cp = 0;
        p += zd::unicode::DecodeUtf16(p, last, cp);
        // A surrogate still here had no partner, and UTF-8 has no valid form for it.
        if (zd::unicode::IsSurrogate(cp)) cp = zd::unicode::ReplacementCharacter;
        char bytes[zd::unicode::MaxUtf8Length];
        out.append(bytes, zd::unicode::EncodeUtf8(cp, bytes));
    }
    return out;
}

std::string Utf8(std::u16string_view text) {
    return Utf8(text.data(), text.size());
}

bool AppendUtf16(std::string_view utf8, std::u16string& out) {
    const char* const last = utf8.data() + utf8.size();
    for (const char* p = utf8.data(); p != last;) {
        std::uint32_t cp = 0;
        const std::uint32_t length = zd::unicode::DecodeUtf8(p, last, cp);
        // Tested before the pointer moves, because a length of 0 would repeat the same position
        // forever.
        if (length == 0) return false;
        char16_t units[2];
        out.append(units, zd::unicode::EncodeUtf16(cp, units));
        p += length;
    }
    return true;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += Digits[bytes[i] >> 4];
        out += Digits[bytes[i] & 0xF];
    }
    return out;
}

bool ParseHex(std::string_view text, std::vector<unsigned char>& bytes) {
    if (text.size() % 2 != 0) return false;
    std::vector<unsigned char> parsed;
    parsed.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // "4f" gives 4 << 4 | 15, which is 79. Empty text succeeds with no bytes.
        parsed.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    bytes = std::move(parsed);
    return true;
}

std::string SidText(const unsigned char* bytes, std::size_t size) {
    // The length is tested first, so the revision and the count can be read. A count of 2 needs
    // exactly 8 + 4 * 2 = 16 bytes.
    if (size < 8 || bytes[0] != 1 || size != 8 + 4 * static_cast<std::size_t>(bytes[1])) return {};
    std::uint64_t authority = 0;
    // The authority is six bytes with the highest first, the opposite of the sub-authorities: 00
    // 00 00 00 00 05 gives 5. With sub-authorities 32 and 544 the text is "S-1-5-32-544".
    for (int i = 2; i < 8; ++i) authority = authority << 8 | bytes[i];
    std::string out = "S-1-" + std::to_string(authority);
    for (std::size_t at = 8; at < size; at += 4) {
        // Sub-authorities are little-endian.
        const std::uint32_t sub = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                  static_cast<std::uint32_t>(bytes[at + 3]) << 24;
        out += '-' + std::to_string(sub);
    }
    return out;
}

std::string CodeText(oxq::result_t code) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(code));
    const char16_t* const text = oxq::GetAnyResultCodeText(code);
    return std::string(digits) + " (" + Utf8(std::u16string_view(text)) + ")";
}

std::size_t Columns(std::string_view utf8) {
    std::size_t columns = 0;
    for (const char c : utf8) {
        // Counts the first byte of each code point and passes over the bytes that continue it.
        if (!zd::unicode::IsUtf8Continuation(static_cast<unsigned char>(c))) ++columns;
    }
    return columns;
}

std::string KeepTail(const std::string& utf8, std::size_t columns) {
    const std::size_t have = Columns(utf8);
    // A limit of 3 or less has no room for text behind the dots, so the text comes back whole, and
    // the subtraction below cannot wrap.
    if (have <= columns || columns <= 3) return utf8;
    // With 40 columns and a limit of 36, 7 are dropped and 33 stay behind the three dots.
    std::size_t drop = have - (columns - 3);
    std::size_t at = 0;
    // Skip `drop` code points, then whatever continuation bytes belong to the last one skipped.
    while (drop > 0 && at < utf8.size()) {
        ++at;
        while (at < utf8.size() && zd::unicode::IsUtf8Continuation(static_cast<unsigned char>(utf8[at])))
            ++at;
        --drop;
    }
    return "..." + utf8.substr(at);
}

bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    // The largest 64-bit value has 20 digits; leading zeros count towards that length.
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

}  // namespace zdhost
