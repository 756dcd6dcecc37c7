// The trace stream's UTF-16 text: written as UTF-8 (a lone surrogate encoded as it stands),
// padded with the fill to the width in code units, before the text unless adjusted left; the
// record grows through the tracer as needed, so what arrives is exactly that.
#include <component/oxq/rtl/trace.h>
#include <component/oxq/rtl/trace_stream.h>
#include <host/ref.h>
#include <host/tracer.h>

#include <cstdlib>
#include <string>

#include "fuzz_input.h"

namespace {

// Computes the expected bytes independently of the stream under test; unpaired surrogates get the
// plain three-byte form, so 0xD800 becomes ED A0 80.
std::string utf8(const std::u16string& text) {
    std::string out;
    const auto put = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t unit = text[i];
        // The bound on i + 1 comes first, so a high surrogate that ends the text is encoded alone
        // instead of reading past it.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600, which takes the
            // four-byte branch.
            put(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            put(unit);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    fuzz::Input in(data, size);
    const std::uint32_t width = in.Byte() % 200 + (in.Byte() & 1 ? 400 : 0);
    const bool left = in.Byte() & 1;
    // Gives '!' to 'z', each one byte in UTF-8, so a padding unit is also one byte of output.
    const char fill = static_cast<char>('!' + in.Byte() % 90);
    const std::u16string text = in.Text(700, u"a\u00e9\u20ac\xd83d\xde00\xdc00", true);
    {
        // The inner scope destroys the record before the tracer's lines are read.
        oxq::trace::Record record(tracer.get(), oxq::trace::levels::Info);
        auto& s = record.Stream();
        s.SetWidth(width);
        s.SetFill(fill);
        if (left) {
            s.SetFlags(oxq::trace::flags::Left, oxq::trace::flags::AdjustField);
        }
        // The text may hold NUL units, so its length is passed explicitly.
        s.WriteUtf16(text.data(), static_cast<std::uint32_t>(text.size()));
    }
    const auto lines = tracer->Lines();
    // The tracer outlives each run, so its lines are cleared to keep the next run's count at one.
    tracer->Clear();
    // The test keeps the unsigned subtraction from wrapping when the text is wider; a surrogate
    // pair counts as two, so at width 5 it gets three fills.
    const std::string padding(width > text.size() ? width - text.size() : 0, fill);
    const std::string expected = left ? utf8(text) + padding : padding + utf8(text);
    if (lines.size() != 1 || lines[0].text != expected) {
        std::abort();
    }
    return 0;
}
