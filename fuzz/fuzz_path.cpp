// Path normalisation: CollapseDots leaves no empty or "." component (but a leading one), keeps
// ".." only in front and never above a leading separator, and is idempotent; so is Normalize.
// The split into directory and file name: the name holds no separator and starts behind the last
// one (or behind "X:"), and the directory is what comes before it less the separator between
// them, which stays only where it ends a root.
#include <component/oxq/system/file/detail/filesystem_impl.h>
#include <component/oxq/system/file/filesystem.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace {

namespace fs = oxq::filesystem::detail;

std::vector<std::u16string> components(const std::u16string& text) {
    std::vector<std::u16string> parts(1);
    for (char16_t unit : text) {
        if (oxq::filesystem::IsSeparator(unit)) {
            parts.emplace_back();
        } else {
            parts.back() += unit;
        }
    }
    return parts;
}

// Says which rule broke, for the crash report, and stops.
[[noreturn]] void fail(const char* why, const std::u16string& path, const std::u16string& result) {
    const auto show = [](const std::u16string& t) {
        std::string s;
        for (char16_t u : t) {
            s += u < 0x80 && u >= 0x20 ? std::string(1, static_cast<char>(u)) : "<" + std::to_string(u) + ">";
        }
        return s;
    };
    std::fprintf(stderr, "%s: '%s' -> '%s'\n", why, show(path).c_str(), show(result).c_str());
    std::abort();
}

std::u16string collapse(std::u16string text) {
    char16_t* first = text.data();
    char16_t* last = first + text.size();
    char16_t* start = fs::CollapseDots(first, last);
    if (start < first || start > last) {
        std::abort();
    }
    return std::u16string(start, last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::u16string path = in.Text(64, u"ab..\\\\//.:?X");

    // CollapseDots works on the text behind a root, which its callers strip first: a text whose
    // second unit is ':' would start with a drive, and such text loses that ':'.
    std::u16string behindRoot = path;
    if (behindRoot.size() >= 2 && behindRoot[1] == u':') {
        behindRoot[1] = u'_';
    }
    const std::u16string once = collapse(behindRoot);
    if (!(once.size() >= 2 && once[1] == u':') && collapse(once) != once) {
        fail("not idempotent", path, once);
    }
    const bool rooted = !behindRoot.empty() && oxq::filesystem::IsSeparator(behindRoot[0]);
    const std::vector<std::u16string> parts = components(once);
    bool namesBegun = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::u16string& part = parts[i];
        const bool leading = i == 0;
        const bool onlyRoot = rooted && once.size() == 1;
        if (part.empty() && !(leading && rooted) && parts.size() != 1 && !onlyRoot) {
            fail("empty component", path, once);
        }
        if (part == u"." && !leading) {
            fail("'.' kept", path, once);
        }
        if (part == u"..") {
            if (rooted || namesBegun) {
                fail("'..' above the root or after a name", path, once);
            }
        } else if (!part.empty() && !(leading && part == u".")) {
            namesBegun = true;
        }
    }

    oxq::string16_t whole(path.c_str(), static_cast<std::uint32_t>(path.size()));
    const oxq::filesystem::DirectoryAndName split = oxq::filesystem::SplitDirectoryAndName(whole);
    const std::uint32_t directory = split.directoryLength;
    const std::uint32_t name = split.nameStart;
    const auto separatorAt = [&path](std::uint32_t i) { return oxq::filesystem::IsSeparator(path[i]); };
    if (directory > name || name > path.size() || name - directory > 1 ||
        (name - directory == 1 && !separatorAt(directory))) {
        fail("split: more than one separator between directory and name", path, path.substr(0, directory));
    }
    for (std::uint32_t i = name; i < path.size(); ++i) {
        if (separatorAt(i)) {
            fail("split: a separator in the name", path, path.substr(name));
        }
    }
    if (name > 0 && !separatorAt(name - 1)) {
        bool drive = name == 2 && path[1] == u':';
        for (std::uint32_t i = 0; drive && i < name; ++i) {
            drive = !separatorAt(i);
        }
        if (!drive) {
            fail("split: the name starts behind neither a separator nor a drive", path, path.substr(name));
        }
    }
    if (name == directory && name > 0 && separatorAt(name - 1) && name != 1 && path[name - 2] != u':') {
        fail("split: a separator kept that ends no root", path, path.substr(0, directory));
    }

    oxq::string16_t normalized(path.c_str(), static_cast<std::uint32_t>(path.size()));
    fs::Normalize(normalized);
    oxq::string16_t again = normalized;
    fs::Normalize(again);
    const std::u16string first(normalized.begin(), normalized.end());
    if (std::u16string(again.begin(), again.end()) != first) {
        fail("Normalize not idempotent", path, first);
    }
    return 0;
}
