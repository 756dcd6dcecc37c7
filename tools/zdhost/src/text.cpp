#include "text.h"

#include <component/oxq/rtl/result.h>

#include <cstdio>

namespace zdhost {

namespace {

void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

std::string Utf8(const char16_t* text, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            appendCodePoint(
                out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, unit);
        }
    }
    return out;
}

std::string Utf8(std::u16string_view text) {
    return Utf8(text.data(), text.size());
}

bool AppendUtf16(std::string_view utf8, std::u16string& out) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + length > utf8.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if (!isContinuation(next)) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += length;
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
        parsed.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    bytes = std::move(parsed);
    return true;
}

std::string SidText(const unsigned char* bytes, std::size_t size) {
    if (size < 8 || bytes[0] != 1 || size != 8 + 4 * static_cast<std::size_t>(bytes[1])) return {};
    std::uint64_t authority = 0;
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
        if (!isContinuation(static_cast<unsigned char>(c))) ++columns;
    }
    return columns;
}

std::string KeepTail(const std::string& utf8, std::size_t columns) {
    const std::size_t have = Columns(utf8);
    if (have <= columns || columns <= 3) return utf8;
    std::size_t drop = have - (columns - 3);
    std::size_t at = 0;
    // Skip `drop` code points, then whatever continuation bytes belong to the last one skipped.
    while (drop > 0 && at < utf8.size()) {
        ++at;
        while (at < utf8.size() && isContinuation(static_cast<unsigned char>(utf8[at]))) ++at;
        --drop;
    }
    return "..." + utf8.substr(at);
}

bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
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
