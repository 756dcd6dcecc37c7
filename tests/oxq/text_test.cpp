/*
 * Checks the conversions between single-byte text and UTF-16, and the writers that format numbers
 * and narrow text into a UTF-16 string. The conversions replace their output and report failure
 * through a result code, 0 being success. The format writers append to what is already there and
 * return the number of units added, so their tests start from a one-character marker. An allocator
 * that can be told to fail drives the out-of-memory cases and shows at the end that the strings
 * gave their memory back.
 */
#include <component/oxq/rtl/format.h>
#include <component/oxq/rtl/text.h>
#include <component/oxq/rtl/utf16.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "counting_allocator.h"

namespace {

using oxq::test::CountingAllocator;
using oxq::text::FormatSpec;
using String = oxq::basic_string_t<char16_t>;
using Narrow = oxq::basic_string_t<char>;

// Built from pointer and size rather than from a C string, so that zero units inside the text take
// part in the comparison.
std::u16string text(const String& s) {
    return {s.data(), s.size()};
}
std::string bytes(const Narrow& s) {
    return {s.data(), s.size()};
}

TEST(Utf16, EncodeDecodeAndLength) {
    const struct {
        std::uint32_t codePoint;
        std::u16string units;  // empty: no UTF-16 form
    } cases[] = {
        {0x41, u"A"},        {0xD800, u"\xD800"},  // a surrogate value is a unit of its own
        {0xFFFF, u"\xFFFF"}, {0x10000, u"\xD800\xDC00"}, {0x10FFFF, u"\xDBFF\xDFFF"}, {0x110000, u""},
    };
    for (const auto& c : cases) {
        // The marker characters show whether the encoder wrote anything, which its return value of
        // 0 alone would not prove.
        char16_t out[2] = {u'#', u'#'};
        // For 0x10FFFF, taking off 0x10000 leaves 0xFFFFF; its upper and lower ten bits are both
        // 0x3FF, which gives 0xD800 + 0x3FF = 0xDBFF and 0xDC00 + 0x3FF = 0xDFFF.
        const std::uint32_t n = oxq::text::detail::EncodeUtf16(c.codePoint, out);
        EXPECT_EQ(c.units.size(), n) << std::hex << c.codePoint;
        EXPECT_EQ(c.units.size(), oxq::text::detail::Utf16Length(c.codePoint)) << std::hex << c.codePoint;
        EXPECT_EQ(c.units, std::u16string(out, n)) << std::hex << c.codePoint;
        if (n == 0) {
            EXPECT_EQ(u'#', out[0]) << "nothing written above 0x10FFFF";
            continue;
        }
        std::uint32_t decoded = 0;
        // Decoding returns the number of units consumed, so it must match what encoding produced.
        // This holds for 0xD800 too, which comes back as itself.
        EXPECT_EQ(n, oxq::text::detail::DecodeUtf16(out, out + n, decoded)) << std::hex << c.codePoint;
        EXPECT_EQ(c.codePoint, decoded);
    }
    // A high surrogate at the end of the range, or before a non-low unit, stands alone.
    const char16_t lone[] = {0xD800, 0x41};
    std::uint32_t cp = 0;
    // The range ends after the first unit, so the decoder has to settle for the surrogate without
    // looking at the next one.
    EXPECT_EQ(1u, oxq::text::detail::DecodeUtf16(lone, lone + 1, cp));
    EXPECT_EQ(0xD800u, cp);
    EXPECT_EQ(1u, oxq::text::detail::DecodeUtf16(lone, lone + 2, cp));
    EXPECT_EQ(0xD800u, cp);
}

TEST(TextConversion, NarrowBytesAreTheirOwnCodePoints) {
    const char narrow[] = "A\xE9";
    String wide;
    EXPECT_EQ(0u, oxq::text::detail::MultiByteToUtf16(narrow, narrow + 2, wide));
    EXPECT_EQ(std::u16string(u"A\u00E9"), text(wide));
    EXPECT_EQ(std::u16string(u"A\u00E9"), text(oxq::text::MultiByteToWide(narrow)));
    // Guards against sign extension: where char is signed, a plain widening of this byte would
    // give 0xFFFF.
    EXPECT_EQ(0xFFu, oxq::text::MultiByteToWide("\xFF").c_str()[0]);

    Narrow back;
    EXPECT_EQ(0u, oxq::text::detail::Utf16ToMultiByte(wide.begin(), wide.end(), back));
    EXPECT_EQ(std::string("A\xE9"), bytes(back));

    // A zero byte inside a range is a character like any other.
    const char withZero[] = {'a', '\0', 'b'};
    // The output still holds the previous result here, so this also shows that a conversion
    // replaces text instead of appending to it.
    EXPECT_EQ(0u, oxq::text::detail::MultiByteToUtf16(withZero, withZero + 3, wide));
    EXPECT_EQ(std::u16string(u"a\0b", 3), text(wide));
}

TEST(TextConversion, CodePointsWithoutANarrowFormAreRefusedWithTheOutputUntouched) {
    const struct {
        const char* label;
        std::u16string units;
    } cases[] = {
        {"0x100", u"ab\u0100"},
        {"surrogate pair", u"a\xD83D\xDE00"},
        {"lone high surrogate", u"\xD800"},
    };
    for (const auto& c : cases) {
        Narrow out;
        // Gives the output known content, 'x' and two zeros, so that both a cleared and a partly
        // written result would show up.
        out.resize(3);
        out.data()[0] = 'x';
        const char* const before = out.data();
        EXPECT_EQ(0x80000046u,
                  oxq::text::detail::Utf16ToMultiByte(c.units.data(), c.units.data() + c.units.size(), out))
            << c.label;
        EXPECT_EQ(std::string("x\0\0", 3), bytes(out)) << c.label;
        // An unchanged data pointer shows that the buffer was not swapped for another one on the
        // way to the refusal.
        EXPECT_EQ(before, out.data()) << c.label;
    }
    char scratch[8] = {};
    EXPECT_EQ(0u, oxq::text::detail::EncodeMultiByteChar(0x100, scratch));
    EXPECT_EQ(1u, oxq::text::detail::EncodeMultiByteChar(0xFF, scratch));
    EXPECT_EQ('\xFF', scratch[0]);
}

TEST(TextConversion, EachConversionReplacesTheWholeTextOrNothing) {
    // Declared outside the inner scope so that it outlives the strings using it and can be checked
    // after they are gone.
    CountingAllocator heap;
    {
        String out(u"previous", oxq::Allocator<char16_t>(&heap));
        EXPECT_EQ(0u, oxq::text::detail::MultiByteSource("ab", out));
        EXPECT_EQ(u"ab", text(out));
        EXPECT_EQ(&heap, out.get_allocator().host()) << "the output keeps its allocator";

        // A null source counts as empty text and succeeds, clearing the old content.
        EXPECT_EQ(0u, oxq::text::detail::MultiByteSource(nullptr, out));
        EXPECT_EQ(u"", text(out));

        const std::string longer(40, 'q');
        const std::uint32_t capacity = out.capacity();
        // The 40 characters need a new block, and the armed failure hits that request. As the text
        // was already empty, the unchanged capacity is the stronger sign that nothing happened.
        heap.FailAt(1);
        EXPECT_EQ(0x80000041u, oxq::text::detail::MultiByteSource(longer.c_str(), out));
        EXPECT_EQ(u"", text(out));
        EXPECT_EQ(capacity, out.capacity());

        const std::u16string units(40, u'w');
        out.assign(u"keep");
        heap.FailAt(1);
        EXPECT_EQ(0x80000041u, oxq::text::detail::AssignUtf16(units.data(), units.data() + 40, out));
        EXPECT_EQ(u"keep", text(out));
        // The same call now succeeds: the armed failure was used up by the attempt before it.
        EXPECT_EQ(0u, oxq::text::detail::AssignUtf16(units.data(), units.data() + 40, out));
        EXPECT_EQ(units, text(out));
        EXPECT_EQ(0u, oxq::text::detail::AssignUtf16(units.data(), units.data(), out));
        EXPECT_EQ(u"", text(out));

        // Braces are needed: with parentheses this line would declare a function taking a
        // reference parameter named heap.
        Narrow narrow{oxq::Allocator<char>(&heap)};
        heap.FailAt(1);
        EXPECT_EQ(0x80000041u, oxq::text::detail::Utf16ToMultiByte(units.data(), units.data() + 40, narrow));
        EXPECT_EQ(0u, narrow.size());
        EXPECT_EQ(0u, oxq::text::detail::Utf16ToMultiByte(units.data(), units.data(), narrow));
    }
    EXPECT_EQ(0u, heap.Outstanding());
    EXPECT_EQ(0u, heap.Refs());

    const char16_t range[] = u"range";
    const String copy = oxq::text::Utf16RangeToWide(range, range + 5);
    EXPECT_EQ(u"range", text(copy));
    // The returned string carries no host allocator.
    EXPECT_EQ(nullptr, copy.get_allocator().host());
    EXPECT_EQ(u"", text(oxq::text::Utf16RangeToWide(range, range)));
}

struct FormatCase {
    const char* label;
    FormatSpec fmt;
    std::uint32_t value;
    std::u16string expected;
};

// Alignment 1 puts the fill before the prefix, 0 between prefix and digits, and -1 after the
// digits. For 255 in hexadecimal with its base and width 6, "0xff" takes four units and leaves two
// for the fill.
FormatSpec fmt(std::uint32_t width, std::uint32_t radix, std::uint32_t fill, std::int32_t align = 1,
               std::uint8_t showbase = 0) {
    FormatSpec s;
    s.width = width;
    s.radix = radix;
    s.fill = fill;
    s.align = align;
    s.showbase = showbase;
    return s;
}

TEST(Format, WriteUnsigned) {
    const FormatCase cases[] = {
        {"zero with the defaults", FormatSpec{}, 0, u"0"},
        {"decimal", FormatSpec{}, 4294967295u, u"4294967295"},
        {"type id", fmt(0, 16, ' '), 0xDC9472E3, u"dc9472e3"},
        {"result code", fmt(8, 16, '0'), 0x80000046, u"80000046"},
        {"zero result code", fmt(8, 16, '0'), 0, u"00000000"},
        {"right-aligned with base", fmt(6, 16, ' ', 1, 1), 255, u"  0xff"},
        {"internal with base", fmt(6, 16, ' ', 0, 1), 255, u"0x  ff"},
        {"left-aligned with base", fmt(6, 16, ' ', -1, 1), 255, u"0xff  "},
        {"octal base", fmt(0, 8, ' ', 1, 1), 8, u"010"},
        {"decimal has no base", fmt(0, 10, ' ', 1, 1), 10, u"10"},
        {"binary", fmt(0, 2, ' '), 5, u"101"},
        {"radix 40 is 36: 35", fmt(0, 40, ' '), 35, u"z"},
        {"radix 40 is 36: 36", fmt(0, 40, ' '), 36, u"10"},
        {"fill above 0xFFFF fills nothing", fmt(4, 10, 0x10000), 7, u"7"},
        {"width below the digits", fmt(2, 10, '*'), 12345, u"12345"},
    };
    for (const FormatCase& c : cases) {
        String out(u">");
        const std::uint32_t n =
            oxq::format::detail::WriteUnsigned(out, c.fmt, c.value, c.fmt.radix, nullptr, 0);
        EXPECT_EQ(u">" + c.expected, text(out)) << c.label;
        EXPECT_EQ(c.expected.size(), n) << c.label;
    }
    // A prefix of the caller's own replaces the showbase prefix.
    String out;
    // One unit of prefix and the three digits of 0x1F0 make 4; showbase is set, yet no "0x"
    // appears.
    EXPECT_EQ(4u, oxq::format::detail::WriteUnsigned(out, fmt(0, 16, ' ', 1, 1), 0x1F0, 16, u"#", 1));
    EXPECT_EQ(u"#1f0", text(out));
}

TEST(Format, NarrowText) {
    const struct {
        const char* label;
        FormatSpec fmt;
        const char* source;
        std::u16string expected;
    } cases[] = {
        {"defaults", FormatSpec{}, "iid:", u"iid:"},
        {"precision 2",
         [] {
             FormatSpec s;
             // Precision caps the characters taken from the source, so 2 keeps "ii" of "iid:".
             s.precision = 2;
             return s;
         }(),
         "iid:", u"ii"},
        {"precision beyond the text",
         [] {
             FormatSpec s;
             s.precision = 10;
             return s;
         }(),
         "iid:", u"iid:"},
        {"null writes only the fill", fmt(3, 10, '.'), nullptr, u"..."},
        {"right-aligned", fmt(5, 10, ' '), "ab", u"   ab"},
        {"internal fills first too", fmt(4, 10, ' ', 0), "ab", u"  ab"},
        {"left-aligned", fmt(4, 10, '_', -1), "ab", u"ab__"},
        {"bytes become units of the same value", FormatSpec{}, "\xE9\xFF", u"\u00E9\u00FF"},
    };
    for (const auto& c : cases) {
        String out(u"<");
        // The count covers fill as well as text: a null source with width 3 returns 3.
        const std::uint32_t n = oxq::format::detail::FormatNarrowString(out, c.fmt, c.source);
        EXPECT_EQ(u"<" + c.expected, text(out)) << c.label;
        EXPECT_EQ(c.expected.size(), n) << c.label;
    }
}

TEST(Format, FailingGrowthKeepsWhatWasAppendedBefore) {
    CountingAllocator heap;
    {
        String out(u"abcde", oxq::Allocator<char16_t>(&heap));
        // The text grows in steps: five units plus "0x" make seven, and the six digits would bring
        // it to 13. The failure surfaces as an exception, and the prefix already appended is not
        // rolled back.
        heap.FailAt(1);
        // The prefix still fits inline; the digits need the heap.
        EXPECT_THROW(oxq::format::detail::WriteUnsigned(out, fmt(0, 16, ' ', 1, 1), 0xABCDEF, 16, nullptr, 0),
                     std::bad_alloc);
        EXPECT_EQ(u"abcde0x", text(out));
    }
    EXPECT_EQ(0u, heap.Outstanding());
}

}  // namespace
