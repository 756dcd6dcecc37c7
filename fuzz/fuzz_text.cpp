// The narrow conversions: every byte is the code point of its value, so narrow text goes to
// UTF-16 and back unchanged; UTF-16 goes to narrow exactly when every unit is at most 0xFF, and a
// refused conversion leaves the output as it was.
#include <component/oxq/rtl/text.h>

#include <cstdlib>
#include <string>

#include "fuzz_input.h"

namespace td = oxq::text::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string narrow = in.Bytes(128);
    oxq::basic_string_t<char16_t> wide;
    if (td::MultiByteToUtf16(narrow.data(), narrow.data() + narrow.size(), wide) != 0 ||
        wide.size() != narrow.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        if (wide.begin()[i] != static_cast<unsigned char>(narrow[i])) {
            std::abort();
        }
    }
    oxq::basic_string_t<char> back;
    if (td::Utf16ToMultiByte(wide.begin(), wide.end(), back) != 0 ||
        std::string(back.begin(), back.end()) != narrow) {
        std::abort();
    }

    const std::u16string units = in.Text(64, u"a\u00ff\u0100\xd800\xdc00", true);
    bool fits = true;
    for (char16_t unit : units) {
        fits = fits && unit <= 0xFF;
    }
    oxq::basic_string_t<char> out;
    td::MultiByteSource("kept", wide);
    (void)td::Utf16ToMultiByte(u"kept", u"kept" + 4, out);
    const oxq::result_t rc = td::Utf16ToMultiByte(units.data(), units.data() + units.size(), out);
    if (fits) {
        if (rc != 0 || out.size() != units.size()) {
            std::abort();
        }
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (static_cast<unsigned char>(out.begin()[i]) != units[i]) {
                std::abort();
            }
        }
    } else if (rc != 0x80000046u || std::string(out.begin(), out.end()) != "kept") {
        std::abort();
    }
    return 0;
}
