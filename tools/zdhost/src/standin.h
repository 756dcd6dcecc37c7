#pragma once
// The stand-in host as zdhost runs it: every host service, the cloud-statistics ones included,
// two threads to each pool, and the trace lines on stderr when asked.

#include <host/standin_host.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zdhost {

// $XDG_DATA_HOME/zdhost, else ~/.local/share/zdhost, else /tmp/zdhost.
std::filesystem::path DefaultDataRoot();

struct StandIn : host::StandInHost {
    // Registers every service; %DataRoot% expands to `dataRoot` as a Z:\ path. With a trace
    // level, lines at and below it are granted and written to stderr; without one the tracer
    // grants nothing, so the component formats nothing.
    StandIn(const std::filesystem::path& dataRoot, std::optional<std::uint32_t> traceLevel);
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Drops what the services remember of earlier calls, so a long run does not grow.
    void Forget();
};

}  // namespace zdhost
