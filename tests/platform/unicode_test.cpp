/*
 * Checks the UTF-8 encoder and decoder of zd::unicode against each other and against fixed byte
 * sequences. A table of length bounds pins the encoder, a round trip then walks the code points
 * outside the surrogate range, and a second table holds input that the decoder must refuse. The
 * encoder accepts surrogate values while the decoder rejects them, so the two are not exact
 * inverses.
 */
#include <gtest/gtest.h>
#include <platform/unicode.h>

#include <cstdint>
#include <string>

namespace {

namespace unicode = zd::unicode;

TEST(Utf8, EncodesEachLengthAtItsBounds) {
    const struct {
        std::uint32_t codePoint;
        std::string bytes;  // empty: no UTF-8 form
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},  // a surrogate value in the three-byte form, for the trace text
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, ""},
    };
    for (const auto& c : cases) {
        // The '#' fill shows later whether a refused code point left the buffer alone.
        char out[unicode::MaxUtf8Length] = {'#', '#', '#', '#'};
        const std::uint32_t n = unicode::EncodeUtf8(c.codePoint, out);
        // The explicit length keeps the NUL byte of code point 0, so that case compares one byte
        // and not an empty string.
        EXPECT_EQ(c.bytes, std::string(out, n)) << std::hex << c.codePoint;
        EXPECT_EQ(c.bytes.size(), unicode::Utf8Length(c.codePoint)) << std::hex << c.codePoint;
        if (n == 0) {
            EXPECT_EQ('#', out[0]) << "nothing written above 0x10FFFF";
        }
    }
}

TEST(Utf8, EveryCodePointDecodesToItself) {
    for (std::uint32_t cp = 0; cp <= unicode::MaxCodePoint; ++cp) {
        if (unicode::IsSurrogate(cp)) {
            continue;
        }
        char bytes[unicode::MaxUtf8Length];
        const std::uint32_t n = unicode::EncodeUtf8(cp, bytes);
        // Starts outside the Unicode range, so a decoder that reports a length but stores nothing
        // fails the comparison below.
        std::uint32_t decoded = 0xFFFFFFFFu;
        ASSERT_EQ(n, unicode::DecodeUtf8(bytes, bytes + n, decoded)) << std::hex << cp;
        ASSERT_EQ(cp, decoded);
        // Cut short by one byte, the same sequence is refused.
        ASSERT_EQ(0u, unicode::DecodeUtf8(bytes, bytes + n - 1, decoded)) << std::hex << cp;
    }
}

TEST(Utf8, MalformedSequencesAreRefusedWithTheCodePointUntouched) {
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"stray continuation", "\x80"},
        {"two-byte overlong", "\xC1\xBF"},
        {"three-byte overlong", "\xE0\x9F\xBF"},
        {"four-byte overlong", "\xF0\x8F\xBF\xBF"},
        {"encoded high surrogate", "\xED\xA0\x80"},
        {"encoded low surrogate", "\xED\xBF\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"},
        {"lead 0xFF", "\xFF"},
        {"cut short", "\xE2\x82"},
        {"ASCII where a continuation belongs", "\xC3("},
        {"lead where a continuation belongs", "\xE2\xC2\xA2"},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so a stray write in one cannot affect the next.
        std::uint32_t cp = 0x1234;
        EXPECT_EQ(0u, unicode::DecodeUtf8(c.bytes.data(), c.bytes.data() + c.bytes.size(), cp)) << c.label;
        EXPECT_EQ(0x1234u, cp) << c.label;
    }
    // Only the first sequence is read.
    const std::string two = "\xC3\xA9z";
    std::uint32_t cp = 0;
    // 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9; the 'z' stays unread, so the result is 2 and not
    // 3.
    EXPECT_EQ(2u, unicode::DecodeUtf8(two.data(), two.data() + two.size(), cp));
    EXPECT_EQ(0xE9u, cp);
}

}  // namespace
