#include "standin.h"

#include <interfaces/event_log.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_info.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>
#include <interfaces/statistics.h>

#include <cstdlib>

namespace zdhost {

std::u16string DrivePath(const std::filesystem::path& posix) {
    std::u16string out = u"Z:";
    for (const char16_t c : posix.lexically_normal().u16string()) out += c == u'/' ? u'\\' : c;
    // "/a/b/" normalises to "/a/b/"; the component adds its own separator.
    while (out.size() > 3 && out.back() == u'\\') out.pop_back();
    return out;
}

std::filesystem::path DefaultDataRoot() {
    const char* const xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "zdhost";
    const char* const home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "zdhost";
    return "/tmp/zdhost";
}

StandIn::StandIn(const std::filesystem::path& root, std::optional<std::uint32_t> traceLevel)
    : dataRoot(root) {
    environment->Set(u"DataRoot", DrivePath(root));
    if (traceLevel) {
        tracer->SetMaxLevel(*traceLevel);
        tracer->SetEcho(host::Tracer::StderrEcho());
    } else {
        tracer->SetMaxLevel(0);
    }
    locator->Add<oxq::ITracer>(tracer.get());
    locator->Add<oxq::IAllocator>(allocator.get());
    locator->Add<oxq::IEnvironment>(environment.get());
    locator->Add<oxq::IObjectFactoryRegistry>(registry.get());
    locator->Add<vx::heuristic_detect_log::IEventLogProviderEvents>(listener.get());
    locator->Add<vx::IHeuristicInfoChangedNotifier>(notifier.get());
    locator->Add<vx::IHeuristicStateEvents>(states.get());
    locator->Add<vx::IVxProductSettings2EventsSubscription>(settings.get());
    locator->Add<exclude::zandrel::IExclusionRulesEventsSubscription>(rules.get());
    locator->Add<exclude::zandrel::IExcluder>(excluder.get());
    locator->Add<qmx::IStatisticsPolicy>(policy.get());
    locator->Add<qmx::ITypedStatisticsSender>(sender.get());
    locator->Add<qmx::IStatisticsSendLog>(sendLog.get());
    locator->Add<IPathTemplateResolver>(resolver.get());
}

void StandIn::Forget() {
    tracer->Clear();
    listener->Clear();
    states->Clear();
    excluder->Clear();
}

}  // namespace zdhost
