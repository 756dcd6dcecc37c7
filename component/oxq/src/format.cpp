/*
 * Appends numbers and narrow strings to a UTF-16 string, padded to a field width. WriteUnsigned
 * produces digits and a prefix for WritePadded; FormatNarrowString measures its text for
 * WriteNarrowPadded. Both paths pad through AppendFill and return the number of units added. A
 * positive align puts the fill in front and a negative one behind; zero puts it between prefix and
 * digits for numbers, and in front for strings.
 */
#include <component/oxq/rtl/format.h>
#include <component/oxq/rtl/text.h>
#include <component/oxq/rtl/utf16.h>

#include <cstring>
#include <stdexcept>

namespace oxq::format::detail {

namespace {

constexpr char16_t Digits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char16_t HexPrefix[] = u"0x";
constexpr char16_t OctPrefix[] = u"0";

// Text that reaches or exceeds the width gets no fill and is not cut: width 8 with 3 written gives
// 5, with 9 written gives 0. The 64-bit count keeps digits plus prefix from wrapping.
std::uint32_t fillCount(std::uint32_t width, std::uint64_t written) noexcept {
    return written < width ? static_cast<std::uint32_t>(width - written) : 0;
}

// The size of `out` after `n` more units. A sum beyond 32 bits would wrap into a shorter resize,
// so it is refused as the string refuses any growth that large.
std::uint32_t grownSize(const basic_string_t<char16_t>& out, std::uint32_t n) {
    const std::uint64_t size = std::uint64_t{out.size()} + n;
    if (size > 0xFFFFFFFFu) {
        throw std::length_error("oxq::basic_string_t::reserve_extra()");
    }
    return static_cast<std::uint32_t>(size);
}

}  // namespace

// Value 255 with radix 16, showbase set, width 8, fill '0' and align 0 gives "0x0000ff": two
// digits and two prefix units leave four units of fill between them.
std::uint32_t WriteUnsigned(basic_string_t<char16_t>& out, const text::FormatSpec& fmt, std::uint32_t value,
                            std::uint32_t radix, const char16_t* prefix, std::uint32_t prefixLength) {
    // Fewer than two digits cannot write a number; such a radix counts as the default.
    if (radix < 2) {
        radix = 10;
    } else if (radix > 36) {
        radix = 36;
    }
    // A prefix from the caller wins over showbase; the radix picks one only when none was given.
    if (prefixLength == 0) {
        prefix = nullptr;
        if (fmt.showbase != 0 && radix == 16) {
            prefix = HexPrefix;
            prefixLength = 2;
        } else if (fmt.showbase != 0 && radix == 8) {
            prefix = OctPrefix;
            prefixLength = 1;
        }
    }
    // 32 binary digits at most, produced least significant first.
    char16_t buffer[32];
    char16_t* first = buffer + sizeof buffer / sizeof buffer[0];
    // The test comes after the first digit, so value 0 still writes "0".
    do {
        *--first = Digits[value % radix];
        value /= radix;
    } while (value != 0);
    const auto count = static_cast<std::uint32_t>(buffer + sizeof buffer / sizeof buffer[0] - first);
    return WritePadded(out, fmt, first, count, prefix, prefixLength);
}

std::uint32_t FormatNarrowString(basic_string_t<char16_t>& out, const text::FormatSpec& fmt,
                                 const char* text) {
    std::uint32_t count = 0;
    // A null text counts as empty but is still padded. With a precision of 0 or more, reading
    // stops at that many bytes, so the text needs no terminator within them: "abcdef" with
    // precision 3 writes "abc".
    if (text != nullptr) {
        if (fmt.precision < 0) {
            count = static_cast<std::uint32_t>(std::strlen(text));
        } else {
            const auto limit = static_cast<std::uint32_t>(fmt.precision);
            while (count < limit && text[count] != '\0') ++count;
        }
    }
    return WriteNarrowPadded(out, fmt, text, count);
}

std::uint32_t WritePadded(basic_string_t<char16_t>& out, const text::FormatSpec& fmt, const char16_t* digits,
                          std::uint32_t digitCount, const char16_t* prefix, std::uint32_t prefixLength) {
    const std::uint32_t fill = fillCount(fmt.width, std::uint64_t{digitCount} + prefixLength);
    std::uint32_t written = 0;
    if (fmt.align > 0) written += AppendFill(out, fill, fmt.fill);
    out.append(prefix, prefixLength);
    written += prefixLength;
    if (fmt.align == 0) written += AppendFill(out, fill, fmt.fill);
    out.append(digits, digitCount);
    written += digitCount;
    if (fmt.align < 0) written += AppendFill(out, fill, fmt.fill);
    return written;
}

std::uint32_t WriteNarrowPadded(basic_string_t<char16_t>& out, const text::FormatSpec& fmt, const char* bytes,
                                std::uint32_t count) {
    const std::uint32_t fill = fillCount(fmt.width, count);
    std::uint32_t written = 0;
    if (fmt.align >= 0) written += AppendFill(out, fill, fmt.fill);
    // Kept as an index because the resize may move the buffer; the pointer is taken afterwards.
    const std::uint32_t at = out.size();
    out.resize(grownSize(out, count), u'\0');
    char16_t* to = out.data() + at;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t codePoint = 0;
        // Each byte is decoded on its own into one unit, which keeps the units written equal to
        // the count the padding was worked out from.
        text::detail::DecodeMultiByteChar(bytes + i, bytes + i + 1, codePoint);
        to[i] = static_cast<char16_t>(codePoint);
    }
    written += count;
    if (fmt.align < 0) written += AppendFill(out, fill, fmt.fill);
    return written;
}

std::uint32_t AppendFill(basic_string_t<char16_t>& out, std::uint32_t n, std::uint32_t fill) {
    // A fill character that does not take exactly one UTF-16 unit, such as U+1F600 with two, adds
    // nothing; the 0 returned keeps the caller's total correct.
    if (text::detail::Utf16Length(fill) != 1) {
        return 0;
    }
    if (n != 0) {
        out.resize(grownSize(out, n), static_cast<char16_t>(fill));
    }
    return n;
}

}  // namespace oxq::format::detail
