#pragma once
// Reads a fuzzer's bytes as a stream of small values; past the end every read gives 0.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t Unit() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::uint32_t U32() {
        return static_cast<std::uint32_t>(Unit()) | static_cast<std::uint32_t>(Unit()) << 16;
    }
    std::uint64_t U64() {
        return static_cast<std::uint64_t>(U32()) | static_cast<std::uint64_t>(U32()) << 32;
    }

    // Up to `max` units: from `alphabet` where a byte's low bit is 0, any 16-bit unit otherwise
    // (never 0 unless `allowNul`).
    std::u16string Text(std::size_t max, const std::u16string& alphabet, bool allowNul = false) {
        std::u16string text;
        const std::size_t length = Byte() % (max + 1);
        for (std::size_t i = 0; i < length && !Empty(); ++i) {
            const std::uint8_t b = Byte();
            char16_t unit =
                (b & 1) == 0 ? alphabet[(b >> 1) % alphabet.size()] : static_cast<char16_t>(Unit());
            if (unit == 0 && !allowNul) {
                unit = u'z';
            }
            text += unit;
        }
        return text;
    }

    std::string Bytes(std::size_t max) {
        std::string bytes;
        const std::size_t length = Byte() % (max + 1);
        for (std::size_t i = 0; i < length && !Empty(); ++i) {
            bytes += static_cast<char>(Byte());
        }
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

}  // namespace fuzz
