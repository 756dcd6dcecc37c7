#include <host/standin_host.h>
#include <interfaces/event_log.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_info.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>
#include <interfaces/statistics.h>

namespace host {

// "/tmp/x/../a/" normalises to "/tmp/a/" and comes out as "Z:\tmp\a". The root "/" stays "Z:\",
// because trailing separators are dropped only while more than three characters remain.
std::u16string DrivePath(const std::filesystem::path& posix) {
    std::u16string out = u"Z:";
    // On Windows the normal form already uses '\'.
    for (const char16_t c : posix.lexically_normal().u16string()) out += c == u'/' ? u'\\' : c;
    // "/a/b/" normalises to "/a/b/"; the component adds its own separator.
    while (out.size() > 3 && out.back() == u'\\') out.pop_back();
    return out;
}

StandInHost::StandInHost(const std::filesystem::path& root, StandInOptions options)
    : registry(make<ObjectFactoryRegistry>(options.poolThreads)), dataRoot(root) {
    environment->Set(u"DataRoot", DrivePath(root));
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
    // Without this option the four services are not registered, and looking one up answers
    // NotFound.
    if (options.statistics) {
        locator->Add<qmx::IStatisticsPolicy>(policy.get());
        locator->Add<qmx::ITypedStatisticsSender>(sender.get());
        locator->Add<qmx::IStatisticsSendLog>(sendLog.get());
        locator->Add<IPathTemplateResolver>(resolver.get());
    }
}

}  // namespace host
