#include <gtest/gtest.h>
#include <host/results.h>
#include <host/standin_host.h>
#include <interfaces/event_log.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_info.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>
#include <interfaces/statistics.h>

#include <string>
#include <vector>

namespace {

// The ASCII text of a drive path, for failure messages.
std::string ascii(const std::u16string& text) {
    // Each UTF-16 unit is narrowed to one char, which keeps the text only while it is ASCII, as in
    // the cases below.
    return std::string(text.begin(), text.end());
}

TEST(StandInHost, DrivePathNamesThePosixRootAsDriveZ) {
    // The path is normalised before it is translated: "/tmp/./a/../zd" becomes "/tmp/zd" and then
    // "Z:\tmp\zd". A trailing slash is dropped, except that the root keeps its backslash.
    const struct {
        const char* posix;
        const char16_t* drive;
    } cases[] = {
        {"/tmp/zd", u"Z:\\tmp\\zd"},
        {"/tmp/zd/", u"Z:\\tmp\\zd"},
        {"/tmp/./a/../zd", u"Z:\\tmp\\zd"},
        {"/", u"Z:\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii(c.drive), ascii(host::DrivePath(c.posix))) << c.posix;
    }
}

// Each service is the builder's own object under its id; the statistics ones only when asked.
TEST(StandInHost, RegistersEveryServiceAndTheStatisticsOnesOnRequest) {
    for (const bool statistics : {false, true}) {
        host::StandInHost h("/tmp/zd-standin", {.poolThreads = 1, .statistics = statistics});
        // Each object is cast to its interface before it becomes a plain address. In a class with
        // several bases the interface part may lie at another address than the object itself, and
        // the locator's answer is compared by address.
        const std::vector<std::pair<oxq::iid_t, const void*>> always = {
            {oxq::ITracer::IID, static_cast<oxq::ITracer*>(h.tracer.get())},
            {oxq::IAllocator::IID, static_cast<oxq::IAllocator*>(h.allocator.get())},
            {oxq::IEnvironment::IID, static_cast<oxq::IEnvironment*>(h.environment.get())},
            {oxq::IObjectFactoryRegistry::IID, static_cast<oxq::IObjectFactoryRegistry*>(h.registry.get())},
            {vx::heuristic_detect_log::IEventLogProviderEvents::IID,
             static_cast<vx::heuristic_detect_log::IEventLogProviderEvents*>(h.listener.get())},
            {vx::IHeuristicInfoChangedNotifier::IID,
             static_cast<vx::IHeuristicInfoChangedNotifier*>(h.notifier.get())},
            {vx::IHeuristicStateEvents::IID, static_cast<vx::IHeuristicStateEvents*>(h.states.get())},
            {vx::IVxProductSettings2EventsSubscription::IID,
             static_cast<vx::IVxProductSettings2EventsSubscription*>(h.settings.get())},
            {exclude::zandrel::IExclusionRulesEventsSubscription::IID,
             static_cast<exclude::zandrel::IExclusionRulesEventsSubscription*>(h.rules.get())},
            {exclude::zandrel::IExcluder::IID, static_cast<exclude::zandrel::IExcluder*>(h.excluder.get())},
        };
        const std::vector<std::pair<oxq::iid_t, const void*>> optional = {
            {qmx::IStatisticsPolicy::IID, static_cast<qmx::IStatisticsPolicy*>(h.policy.get())},
            {qmx::ITypedStatisticsSender::IID, static_cast<qmx::ITypedStatisticsSender*>(h.sender.get())},
            {qmx::IStatisticsSendLog::IID, static_cast<qmx::IStatisticsSendLog*>(h.sendLog.get())},
            {IPathTemplateResolver::IID, static_cast<IPathTemplateResolver*>(h.resolver.get())},
        };
        const auto expect = [&](const std::pair<oxq::iid_t, const void*>& service, bool registered) {
            void* got = nullptr;
            const oxq::result_t r = h.locator->GetInterface(service.first, 0, &got);
            // The ids name different interfaces, so the reference is given back through IObject,
            // which relies on it lying at the start of each of them. The host still holds the
            // object, and the pointer is only compared afterwards.
            if (got != nullptr) static_cast<oxq::IObject*>(got)->Release();
            EXPECT_EQ(registered ? host::res::Ok : host::res::NotFound, r)
                << std::hex << service.first << " with statistics " << statistics;
            EXPECT_EQ(registered ? service.second : nullptr, got) << std::hex << service.first;
        };
        for (const auto& service : always) expect(service, true);
        for (const auto& service : optional) expect(service, statistics);
    }
}

}  // namespace
