#pragma once
// A stand-in host for the library: the services a main object needs, each one a test may take
// away or refuse, and a database directory under a temporary folder.

#include <host/standin_host.h>
#include <interfaces/event_log.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/scratch_dir.h"

namespace zdabi {

struct Host : host::StandInHost {
    explicit Host(host::StandInOptions options = {})
        : host::StandInHost(zd::platform::test::MakeScratchDirectory("zd-abi"), options) {}
    ~Host() {
        std::error_code ignored;
        std::filesystem::remove_all(dataRoot, ignored);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The messages (text after "zd", TAB, function, TAB) traced at `level` under `function`.
    std::vector<std::string> Messages(std::uint32_t level, const std::string& function) const {
        const std::string head = "zd\t" + function + "\t";
        std::vector<std::string> found;
        for (const std::string& line : tracer->LinesAt(level)) {
            if (line.compare(0, head.size(), head) == 0) found.push_back(line.substr(head.size()));
        }
        return found;
    }

    // The functions of the lines at `level`, in order.
    std::vector<std::string> Functions(std::uint32_t level) const {
        std::vector<std::string> found;
        for (const std::string& line : tracer->LinesAt(level)) {
            const auto first = line.find('\t');
            const auto second = line.find('\t', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                found.push_back(line.substr(first + 1, second - first - 1));
            }
        }
        return found;
    }
};

// An object's address as the trace lines write it.
inline std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

}  // namespace zdabi
