/*
 * Formats the text of a trace record straight into a buffer that belongs to the tracer. Writers
 * work out their full length, get room for it from reserve, which calls grow when needed, and then
 * fill exactly that room. Flags and fill character stay set until changed, while a width applies
 * to the next padded write only. When the tracer refuses a larger buffer, the text so far is
 * dropped and the stream starts again from length 0.
 */
#include <component/oxq/rtl/trace_stream.h>
#include <platform/unicode.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace oxq::trace {

namespace detail {
namespace {

constexpr std::uint32_t MaxLength = std::numeric_limits<std::uint32_t>::max();
constexpr char Digits[] = "0123456789abcdef";
constexpr char NullText[] = "(null)";

// The manipulator functions double as the identity of the two manipulators the stream applies.
void applyWidth(TraceStream& stream, std::int32_t width) noexcept {
    // A negative width means none; cast as it is, -1 would ask for 4294967295 columns.
    stream.SetWidth(width < 0 ? 0u : static_cast<std::uint32_t>(width));
}

void applyPrecision(TraceStream& stream, std::int32_t precision) noexcept {
    stream.SetPrecision(precision);
}

// Decodes the code point at text[i], advancing i past its one or two units. An unpaired surrogate
// is written as it stands.
std::uint32_t decodeUtf16(const char16_t* text, std::uint32_t length, std::uint32_t& i) {
    std::uint32_t codePoint = 0;
    i += zd::unicode::DecodeUtf16(text + i, text + length, codePoint);
    return codePoint;
}

}  // namespace

// The holder carries no size, so the capacity is taken to be InitialCapacity, the amount lease
// asks the tracer for. The two must stay equal, or writes run past the buffer.
TraceStream::TraceStream(TraceRecordHolder& holder) noexcept
    : m_holder(&holder), m_buffer(holder.buffer), m_capacity(holder.buffer ? InitialCapacity : 0) {}

std::uint32_t TraceStream::Base() const noexcept {
    switch (m_flags & flags::BaseField) {
        case flags::Oct:
            return 8;
        case flags::Hex:
            return 16;
        // Anything other than exactly Oct or exactly Hex counts as decimal.
        default:
            return 10;
    }
}

// Ends writing and returns the final length. Without a holder no later write can grow, so it is
// dropped, and the failed attempt resets m_length; use the returned value.
std::uint32_t TraceStream::Detach() noexcept {
    m_buffer = nullptr;
    m_capacity = 0;
    m_holder = nullptr;
    return m_length;
}

bool TraceStream::grow(std::uint32_t newLength) noexcept {
    // Doubling is capped rather than wrapped, so a huge record never asks for less than it has.
    const std::uint64_t doubled = std::uint64_t{m_capacity} * 2;
    // With a capacity of 1000, a needed length of 1010 asks for 2000 and one of 5000 asks for
    // 5000. From 3000000000 the doubling stops at 4294967295.
    const std::uint32_t newCapacity =
        std::max(newLength, static_cast<std::uint32_t>(std::min<std::uint64_t>(doubled, MaxLength)));
    ITracer* tracer = m_holder ? m_holder->tracer : nullptr;
    if (tracer) {
        // Nothing is copied here: the stream goes on at m_length in the new buffer and relies on
        // the tracer to have carried the earlier text over.
        const result_t res = tracer->GetRecordBuffer(ITracer::GrowLevel, m_holder, newCapacity);
        if (Succeeded(res) && m_holder->buffer) {
            m_buffer = m_holder->buffer;
            m_capacity = newCapacity;
            return true;
        }
    }
    // Whatever the tracer left in the holder is what gets handed back; with no capacity nothing is
    // written into it until a later growth succeeds.
    m_buffer = m_holder ? m_holder->buffer : nullptr;
    m_length = 0;
    m_capacity = 0;
    return false;
}

// Returns where to write n bytes, or null. The length is advanced before anything is written, so
// the caller has to fill all n bytes. The pointer holds only until the next reserve, which may
// move the buffer. A record that would pass 32 bits is refused with its text kept, unlike one
// whose growth fails.
char* TraceStream::reserve(std::uint64_t n) noexcept {
    const std::uint64_t newLength = m_length + n;
    if (newLength > MaxLength) {
        return nullptr;
    }
    if (newLength > m_capacity && !grow(static_cast<std::uint32_t>(newLength))) {
        return nullptr;
    }
    char* at = m_buffer + m_length;
    m_length = static_cast<std::uint32_t>(newLength);
    return at;
}

// Takes no notice of width and fill, and leaves a pending width for the next padded write.
TraceStream& TraceStream::WriteRaw(const char* data, std::uint32_t length) noexcept {
    if (length != 0) {
        if (char* at = reserve(length)) {
            std::memcpy(at, data, length);
        }
    }
    return *this;
}

// Writes prefix, text and padding as one reservation, so they appear together or not at all. With
// width 8, fill 0, prefix 0x and text 1f the padding is 4: Left gives 0x1f0000, Internal 0x00001f
// and the default 00000x1f.
TraceStream& TraceStream::writePadded(const char* prefix, std::uint32_t prefixLength, const char* text,
                                      std::uint64_t textLength) noexcept {
    const std::uint64_t content = std::uint64_t{prefixLength} + textLength;
    const std::uint64_t pad = m_width > content ? m_width - content : 0;
    // Used up even if the write fails, so that it cannot leak into a later one.
    m_width = 0;
    const std::uint64_t total = content + pad;
    if (total == 0) {
        return *this;
    }
    char* at = reserve(total);
    if (!at) {
        return *this;
    }
    auto put = [&at](const char* bytes, std::uint64_t n) {
        // The prefix is null when there is none, and memcpy must not be given a null pointer.
        if (n != 0) {
            std::memcpy(at, bytes, n);
            at += n;
        }
    };
    auto fill = [&at, this](std::uint64_t n) {
        if (n != 0) {
            std::memset(at, m_fill, n);
            at += n;
        }
    };
    switch (m_flags & flags::AdjustField) {
        case flags::Left:
            put(prefix, prefixLength);
            put(text, textLength);
            fill(pad);
            break;
        case flags::Internal:
            put(prefix, prefixLength);
            fill(pad);
            put(text, textLength);
            break;
        default:
            fill(pad);
            put(prefix, prefixLength);
            put(text, textLength);
            break;
    }
    return *this;
}

TraceStream& TraceStream::WriteText(const char* text) noexcept {
    if (!text) {
        text = NullText;
    }
    return writePadded(nullptr, 0, text, std::strlen(text));
}

TraceStream& TraceStream::WriteFunctionName(const char* name) noexcept {
    // Without a name the tab is left out as well.
    if (!name) {
        return *this;
    }
    const std::size_t length = std::strlen(name);
    if (char* at = reserve(std::uint64_t{length} + 1)) {
        std::memcpy(at, name, length);
        at[length] = '\t';
    }
    return *this;
}

TraceStream& TraceStream::WriteUtf16(const char16_t* text, std::uint32_t length) noexcept {
    if (!text) {
        return WriteText(nullptr);
    }
    // Counting pass first, so the text is written whole or not at all.
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < length;) {
        bytes += zd::unicode::Utf8Length(decodeUtf16(text, length, i));
    }
    // The width counts UTF-16 units, not bytes. One unit U+00E9 at width 3 takes 2 bytes and gets
    // 2 fill characters, so 4 bytes are reserved.
    const std::uint64_t pad = m_width > length ? m_width - length : 0;
    m_width = 0;
    if (bytes + pad == 0) {
        return *this;
    }
    char* at = reserve(bytes + pad);
    if (!at) {
        return *this;
    }
    // There is no prefix to pad behind, so Internal is treated like right adjustment.
    const bool left = (m_flags & flags::AdjustField) == flags::Left;
    if (!left && pad != 0) {
        std::memset(at, m_fill, pad);
        at += pad;
    }
    for (std::uint32_t i = 0; i < length;) {
        at += zd::unicode::EncodeUtf8(decodeUtf16(text, length, i), at);
    }
    if (left && pad != 0) {
        std::memset(at, m_fill, pad);
    }
    return *this;
}

TraceStream& TraceStream::WriteUnsigned(std::uint64_t value) noexcept {
    return WriteUnsigned(value, Base(), nullptr, 0);
}

TraceStream& TraceStream::WriteUnsigned(std::uint64_t value, std::uint32_t base, const char* prefix,
                                        std::uint32_t prefixLength) noexcept {
    // Digits holds 16 characters, and a larger base would index past them.
    if (base > 16) {
        base = 16;
    } else if (base < 2) {
        base = 10;  // no digits exist in base 0 or 1
    }
    // A prefix from the caller wins, so an address is not given 0x twice. Zero gets the prefix
    // too: 0x0 in hexadecimal, 00 in octal.
    if (prefixLength == 0 && (m_flags & flags::ShowBase)) {
        if (base == 16) {
            prefix = "0x";
            prefixLength = 2;
        } else if (base == 8) {
            prefix = "0";
            prefixLength = 1;
        }
    }
    // Enough for the longest case, a 64-bit value in base 2. Digits are filled from the end
    // because the lowest comes out first: 31 in base 16 yields f, then 1, and reads 1f.
    char digits[64];
    char* end = digits + sizeof digits;
    char* first = end;
    // Runs at least once, so that 0 is written as one digit.
    do {
        *--first = Digits[value % base];
        value /= base;
    } while (value != 0);
    return writePadded(prefix, prefixLength, first, static_cast<std::uint64_t>(end - first));
}

// Takes the value without its sign and always writes decimal, whatever the base flags say. The
// sign is passed as a prefix, so -42 at width 6 with fill 0 and Internal adjustment becomes
// -00042.
TraceStream& TraceStream::WriteNegative(std::uint64_t magnitude) noexcept {
    // The largest 64-bit value has 20 decimal digits.
    char digits[20];
    char* end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = Digits[magnitude % 10];
        magnitude /= 10;
    } while (magnitude != 0);
    return writePadded("-", 1, first, static_cast<std::uint64_t>(end - first));
}

TraceStream& operator<<(TraceStream& s, const void* address) noexcept {
    return s.WriteUnsigned(reinterpret_cast<std::uintptr_t>(address), 16, "0x", 2);
}

TraceStream& operator<<(TraceStream& s, Result result) noexcept {
    const std::uint32_t savedFlags = s.Flags();
    const char savedFill = s.Fill();
    // Prefix and left adjustment would break the eight-digit form, so both are set aside too.
    s.SetFlags(flags::Hex, flags::BaseField | flags::AdjustField | flags::ShowBase);
    // Replaces any width the caller had set and is not restored, because the write below uses it
    // up. A code of 5 comes out as 00000005.
    s.SetWidth(8);
    s.SetFill('0');
    s.WriteUnsigned(result.code);
    s.SetFlags(savedFlags);
    s.SetFill(savedFill);
    return s;
}

TraceStream& operator<<(TraceStream& s, Utf16 text) noexcept {
    return s.WriteUtf16(text.text, text.length);
}

TraceStream& operator<<(TraceStream& s, Utf16z text) noexcept {
    std::uint32_t length = 0;
    // A null text keeps length 0 and is written as (null) by WriteUtf16.
    if (text.text) {
        while (text.text[length] != 0) {
            ++length;
        }
    }
    return s.WriteUtf16(text.text, length);
}

TraceStream& operator<<(TraceStream& s, Manipulator manipulator) noexcept {
    // A manipulator is known by the address of its function; one that carries any other function
    // is ignored, not called.
    if (manipulator.function == &applyWidth || manipulator.function == &applyPrecision) {
        manipulator.function(s, manipulator.argument);
    }
    return s;
}

}  // namespace detail

Manipulator SetWidth(std::int32_t width) noexcept {
    return {&detail::applyWidth, width};
}

Manipulator SetPrecision(std::int32_t precision) noexcept {
    return {&detail::applyPrecision, precision};
}

}  // namespace oxq::trace
