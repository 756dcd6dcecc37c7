#pragma once
// The text stream that fills one trace record in place, in the buffer the host's tracer leased.
// It allocates nothing, never throws and reports no error: a piece that cannot be written is
// dropped (see TraceStream). Trace sites use OXQ_TRACE from trace.h rather than this header.

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/types.h>

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace oxq::trace {

namespace detail {
class TraceStream;
}

// Format flags, with the values of the standard stream flags.
namespace flags {
inline constexpr std::uint32_t SkipWs = 0x1;
inline constexpr std::uint32_t ShowBase = 0x8;
inline constexpr std::uint32_t Left = 0x40;
inline constexpr std::uint32_t Right = 0x80;
inline constexpr std::uint32_t Internal = 0x100;
inline constexpr std::uint32_t Dec = 0x200;
inline constexpr std::uint32_t Oct = 0x400;
inline constexpr std::uint32_t Hex = 0x800;
inline constexpr std::uint32_t AdjustField = 0x1C0;
inline constexpr std::uint32_t BaseField = 0xE00;
}  // namespace flags

// A manipulator with an argument. The stream recognises it by its function: only the width and
// precision manipulators below are applied, any other function is ignored.
struct Manipulator {
    void (*function)(detail::TraceStream& stream, std::int32_t argument) noexcept;
    std::int32_t argument;
};

// Minimum width of the next padded piece (narrow text, integer, address, UTF-16 text); a negative
// width counts as 0. Consumed by that piece.
Manipulator SetWidth(std::int32_t width) noexcept;
// Stored precision; no writer reads it.
Manipulator SetPrecision(std::int32_t precision) noexcept;

// Sets the flags in `mask` to `value`, e.g. `<< trace::Hex << trace::ShowBase`.
struct FlagsManipulator {
    std::uint32_t value;
    std::uint32_t mask;
};
inline constexpr FlagsManipulator Dec{flags::Dec, flags::BaseField};
inline constexpr FlagsManipulator Hex{flags::Hex, flags::BaseField};
inline constexpr FlagsManipulator Oct{flags::Oct, flags::BaseField};
inline constexpr FlagsManipulator ShowBase{flags::ShowBase, flags::ShowBase};
inline constexpr FlagsManipulator NoShowBase{0, flags::ShowBase};
inline constexpr FlagsManipulator Left{flags::Left, flags::AdjustField};
inline constexpr FlagsManipulator Right{flags::Right, flags::AdjustField};
inline constexpr FlagsManipulator Internal{flags::Internal, flags::AdjustField};

// Character that fills a padded piece up to its width.
struct SetFill {
    char fill;
};

// A result code: always 8 lowercase hexadecimal digits without prefix ("80000046"); the stream's
// flags and fill are left as they were. Needed because result_t is a plain integer.
struct Result {
    result_t code;
};

// UTF-16 text of `length` code units, written as UTF-8. A null text writes "(null)".
struct Utf16 {
    const char16_t* text;
    std::uint32_t length;
};

// NUL-terminated UTF-16 text, written as UTF-8. A null text writes "(null)".
struct Utf16z {
    const char16_t* text;
};

namespace detail {

// Fills one leased record. The record starts with `InitialCapacity` bytes; a piece that does not
// fit asks the tracer to enlarge the record (GetRecordBuffer with ITracer::GrowLevel in the level
// place). When that fails, everything written so far is dropped with the piece, and the next piece
// asks again. A piece whose length would pass 4 GiB is dropped alone.
class TraceStream {
public:
    static constexpr std::uint32_t InitialCapacity = 512;

    // Over a granted holder: its buffer of InitialCapacity bytes, and holder.tracer for growth.
    // A holder without buffer gives a stream that writes nothing.
    explicit TraceStream(TraceRecordHolder& holder) noexcept;
    TraceStream(const TraceStream&) = delete;
    TraceStream& operator=(const TraceStream&) = delete;

    // Narrow text up to its NUL, padded; null writes "(null)".
    TraceStream& WriteText(const char* text) noexcept;
    // The name and a TAB, unpadded; null writes nothing at all.
    TraceStream& WriteFunctionName(const char* name) noexcept;
    // `length` bytes as they are, unpadded; the width is kept for the next padded piece.
    TraceStream& WriteRaw(const char* data, std::uint32_t length) noexcept;
    // UTF-16 text as UTF-8 (a lone surrogate is encoded as it stands); the width counts code
    // units; padded before the text unless the adjustment is left. Written whole or not at all.
    TraceStream& WriteUtf16(const char16_t* text, std::uint32_t length) noexcept;
    // In the base of the flags (oct 8, hex 16, else 10), lowercase, with the showbase prefix
    // ("0x", or "0" for octal) when that flag is set; padded.
    TraceStream& WriteUnsigned(std::uint64_t value) noexcept;
    // '-' and the magnitude in decimal, padded (internal padding goes after the sign).
    TraceStream& WriteNegative(std::uint64_t magnitude) noexcept;
    // In `base` (2 to 16; above 16 counts as 16, below 2 as 10) after `prefix` of `prefixLength`
    // bytes; without a prefix the showbase rule applies. Addresses: base 16, prefix "0x".
    TraceStream& WriteUnsigned(std::uint64_t value, std::uint32_t base, const char* prefix,
                               std::uint32_t prefixLength) noexcept;

    std::uint32_t Flags() const noexcept { return m_flags; }
    void SetFlags(std::uint32_t value) noexcept { m_flags = value; }
    void SetFlags(std::uint32_t value, std::uint32_t mask) noexcept {
        m_flags = (m_flags & ~mask) | (value & mask);
    }
    std::uint32_t Width() const noexcept { return m_width; }
    void SetWidth(std::uint32_t width) noexcept { m_width = width; }
    std::int32_t Precision() const noexcept { return m_precision; }
    void SetPrecision(std::int32_t precision) noexcept { m_precision = precision; }
    char Fill() const noexcept { return m_fill; }
    void SetFill(char fill) noexcept { m_fill = fill; }
    // The base the flags choose for integers.
    std::uint32_t Base() const noexcept;

    std::uint32_t Length() const noexcept { return m_length; }
    std::uint32_t Capacity() const noexcept { return m_capacity; }

    // Lets go of the buffer and answers the length to hand back; the stream writes nothing after.
    std::uint32_t Detach() noexcept;

private:
    // Room for `n` more bytes at the end, or null when the piece is dropped.
    char* reserve(std::uint64_t n) noexcept;
    bool grow(std::uint32_t newLength) noexcept;
    TraceStream& writePadded(const char* prefix, std::uint32_t prefixLength, const char* text,
                             std::uint64_t textLength) noexcept;

    TraceRecordHolder* m_holder;
    char* m_buffer;
    std::uint32_t m_capacity;
    std::uint32_t m_length = 0;
    std::uint32_t m_flags = flags::SkipWs | flags::Dec;
    std::int32_t m_precision = 6;
    std::uint32_t m_width = 0;
    char m_fill = ' ';
};

// Integers other than bool and the character types: unsigned ones in the flags' base; negative
// ones as '-' and the magnitude in decimal, otherwise as their unsigned bits of the same width.
template <class T>
concept TraceInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

inline TraceStream& operator<<(TraceStream& s, const char* text) noexcept {
    return s.WriteText(text);
}

// A NUL-terminated UTF-16 pointer has no length and is no address: use Utf16z or Utf16.
TraceStream& operator<<(TraceStream& s, const char16_t* text) = delete;

template <TraceInteger T>
TraceStream& operator<<(TraceStream& s, T value) noexcept {
    using U = std::make_unsigned_t<T>;
    if constexpr (std::is_signed_v<T>) {
        if (value < 0 && s.Base() == 10) {
            return s.WriteNegative(std::uint64_t{0} -
                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
        }
    }
    return s.WriteUnsigned(static_cast<std::uint64_t>(static_cast<U>(value)));
}

// bool only, not anything that converts to it: written as the digit 0 or 1.
template <std::same_as<bool> T>
TraceStream& operator<<(TraceStream& s, T value) noexcept {
    return s.WriteUnsigned(value ? 1u : 0u);
}

// Any object pointer: "0x" and its lowercase hexadecimal value without leading zeros.
TraceStream& operator<<(TraceStream& s, const void* address) noexcept;

TraceStream& operator<<(TraceStream& s, Result result) noexcept;
TraceStream& operator<<(TraceStream& s, Utf16 text) noexcept;
TraceStream& operator<<(TraceStream& s, Utf16z text) noexcept;
TraceStream& operator<<(TraceStream& s, Manipulator manipulator) noexcept;

inline TraceStream& operator<<(TraceStream& s, FlagsManipulator m) noexcept {
    s.SetFlags(m.value, m.mask);
    return s;
}

inline TraceStream& operator<<(TraceStream& s, SetFill f) noexcept {
    s.SetFill(f.fill);
    return s;
}

}  // namespace detail

}  // namespace oxq::trace
