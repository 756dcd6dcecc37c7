// Update file names: the normalised name turns '/' into '\' and lower-cases A to Z only, unit for
// unit; a name's flag is that of the known name it equals after normalising, else 0.
#include <core/update_flags.h>

#include <cstdlib>
#include <string>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::u16string name = in.Text(24, u"zandrel.dllHEURISTICS_loc.xms/\\Z");
    const oxq::string16_t source(name.c_str(), static_cast<std::uint32_t>(name.size()));

    const oxq::string16_t normalized = zd::normalizeUpdateFileName(source);
    std::u16string expected = name;
    for (char16_t& unit : expected) {
        unit = unit == u'/'                     ? u'\\'
               : (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32)
                                                : unit;
    }
    if (std::u16string(normalized.begin(), normalized.end()) != expected) {
        std::abort();
    }
    const std::uint32_t flag = expected == u"zandrel.dll" ? zd::UpdateFlagModule
                               : expected == u"heuristics.xms" || expected == u"heuristics_loc.xms"
                                   ? zd::UpdateFlagHeuristics
                                   : 0;
    if (zd::getFileUpdateFlags(source) != flag) {
        std::abort();
    }
    return 0;
}
