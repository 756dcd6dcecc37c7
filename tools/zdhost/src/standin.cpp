#include "standin.h"

#include <cstdlib>

namespace zdhost {

std::filesystem::path DefaultDataRoot() {
    const char* const xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute path is accepted; with XDG_DATA_HOME=data and HOME=/srv/u the result is
    // /srv/u/.local/share/zdhost.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "zdhost";
    const char* const home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "zdhost";
    return "/tmp/zdhost";
}

StandIn::StandIn(const std::filesystem::path& root, std::optional<std::uint32_t> traceLevel)
    : host::StandInHost(root, {.poolThreads = 2, .statistics = true}) {
    // A given level of 0 differs from no level: the maximum is the same, but the echo to stderr is
    // set.
    if (traceLevel) {
        tracer->SetMaxLevel(*traceLevel);
        tracer->SetEcho(host::Tracer::StderrEcho());
    } else {
        tracer->SetMaxLevel(0);
    }
}

void StandIn::Forget() {
    tracer->Clear();
    listener->Clear();
    states->Clear();
    excluder->Clear();
}

}  // namespace zdhost
