/*
 * Converts between single-byte text and UTF-16, where each byte stands for the code point of the
 * same number. The detail functions are noexcept and report by result code; MultiByteToWide and
 * Utf16RangeToWide call them and turn a failure into an exception. Both converters measure first,
 * resize the output once and then write, so the two passes must step through the input in the same
 * way. String lengths are 32 bits wide, and a longer result is answered with OutOfMemory.
 */
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/text.h>
#include <component/oxq/rtl/utf16.h>

#include <cstring>
#include <new>
#include <typeinfo>

namespace oxq::text {

namespace {

// Running out of memory, which includes a text too long for 32 bits, becomes bad_alloc; every
// other failure becomes bad_cast.
[[noreturn]] void throwFor(result_t result) {
    if (result == results::OutOfMemory) {
        throw std::bad_alloc();
    }
    throw std::bad_cast();
}

}  // namespace

namespace detail {

// Returns the number of bytes consumed, 0 only at the end of the input, so loops that stop at last
// always advance. The byte 0xE9 gives U+00E9; the cast to unsigned keeps it from turning negative
// where char is signed.
std::uint32_t DecodeMultiByteChar(const char* first, const char* last, std::uint32_t& codePoint) noexcept {
    if (first == last) {
        return 0;
    }
    codePoint = static_cast<unsigned char>(*first);
    return 1;
}

// Returns the bytes written, with 0 meaning that the code point does not fit: U+00FF becomes one
// byte, U+0100 is refused and out is left alone.
std::uint32_t EncodeMultiByteChar(std::uint32_t codePoint, char* out) noexcept {
    if (codePoint > 0xFFu) {
        return 0;
    }
    out[0] = static_cast<char>(static_cast<unsigned char>(codePoint));
    return 1;
}

result_t MultiByteToUtf16(const char* first, const char* last, basic_string_t<char16_t>& out) noexcept {
    // Two passes, so that the output is sized once and stays untouched when it cannot grow.
    std::uint64_t total = 0;
    std::uint32_t codePoint = 0;
    for (const char* p = first; p != last;) {
        p += DecodeMultiByteChar(p, last, codePoint);
        total += Utf16Length(codePoint);
    }
    if (total > 0xFFFFFFFFu) {
        return results::OutOfMemory;
    }
    try {
        out.resize(static_cast<std::uint32_t>(total), u'\0');
    } catch (...) {
        return results::OutOfMemory;
    }
    char16_t* to = out.data();
    for (const char* p = first; p != last;) {
        p += DecodeMultiByteChar(p, last, codePoint);
        to += EncodeUtf16(codePoint, to);
    }
    return results::NoError;
}

result_t Utf16ToMultiByte(const char16_t* first, const char16_t* last, basic_string_t<char>& out) noexcept {
    std::uint64_t total = 0;
    std::uint32_t codePoint = 0;
    char scratch[8];
    for (const char16_t* p = first; p != last;) {
        p += DecodeUtf16(p, last, codePoint);
        // The first pass encodes into scratch only to count and to find characters that do not
        // fit. One such character, say U+20AC, fails the whole conversion before out is touched.
        const std::uint32_t bytes = EncodeMultiByteChar(codePoint, scratch);
        if (bytes == 0) {
            return results::InvalidArgument;
        }
        total += bytes;
    }
    if (total > 0xFFFFFFFFu) {
        return results::OutOfMemory;
    }
    try {
        out.resize(static_cast<std::uint32_t>(total));
    } catch (...) {
        return results::OutOfMemory;
    }
    char* to = out.data();
    for (const char16_t* p = first; p != last;) {
        p += DecodeUtf16(p, last, codePoint);
        // Needs no check for 0, since the first pass has already encoded every one of these code
        // points.
        to += EncodeMultiByteChar(codePoint, to);
    }
    return results::NoError;
}

result_t MultiByteSource(const char* text, basic_string_t<char16_t>& out) noexcept {
    // Null counts as an empty text; adding 0 to a null pointer is allowed in C++.
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    return MultiByteToUtf16(text, text + length, out);
}

// Copies the units as they are, without decoding, so an unpaired surrogate passes through
// unchanged.
result_t AssignUtf16(const char16_t* first, const char16_t* last, basic_string_t<char16_t>& out) noexcept {
    const auto length = static_cast<std::size_t>(last - first);
    if (length > 0xFFFFFFFFu) {
        return results::OutOfMemory;
    }
    try {
        out.resize(static_cast<std::uint32_t>(length), u'\0');
    } catch (...) {
        return results::OutOfMemory;
    }
    // An empty range may consist of null pointers, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) {
        std::memcpy(out.data(), first, length * sizeof(char16_t));
    }
    return results::NoError;
}

}  // namespace detail

basic_string_t<char16_t> MultiByteToWide(const char* text) {
    basic_string_t<char16_t> out;
    const result_t result = detail::MultiByteSource(text, out);
    if (Failed(result)) {
        throwFor(result);
    }
    return out;
}

basic_string_t<char16_t> Utf16RangeToWide(const char16_t* first, const char16_t* last) {
    basic_string_t<char16_t> out;
    const result_t result = detail::AssignUtf16(first, last, out);
    if (Failed(result)) {
        throwFor(result);
    }
    return out;
}

}  // namespace oxq::text
