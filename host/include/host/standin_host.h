#pragma once
// The whole stand-in host: every service a main object reaches, registered in one locator, with
// %DataRoot% naming a directory as a Z:\ path. The tests and the zdhost tool build on it and add
// their own helpers.

#include <host/allocator.h>
#include <host/environment.h>
#include <host/event_log_listener.h>
#include <host/excluder.h>
#include <host/exclusion.h>
#include <host/info_notifier.h>
#include <host/object_factory_registry.h>
#include <host/product_settings.h>
#include <host/ref.h>
#include <host/ref_counted.h>
#include <host/service_locator.h>
#include <host/state_listener.h>
#include <host/statistics.h>
#include <host/tracer.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace host {

// "Z:\a\b" for the absolute POSIX path "/a/b": the platform layer's drive Z: is the POSIX root.
// The path is normalised and loses any trailing separator but the root's.
std::u16string DrivePath(const std::filesystem::path& posix);

struct StandInOptions {
    std::uint32_t poolThreads = 1;  // threads of each pool the registry hands out
    // Registers the cloud-statistics services too, so that a rules reset builds and sends its
    // statistics; without them the component skips the statistics.
    bool statistics = false;
};

struct StandInHost {
    Ref<ServiceLocator> locator = make<ServiceLocator>();
    Ref<Tracer> tracer = make<Tracer>();
    Ref<Allocator> allocator = make<Allocator>();
    Ref<Environment> environment = make<Environment>();
    Ref<ObjectFactoryRegistry> registry;
    Ref<EventLogListener> listener = make<EventLogListener>();
    Ref<InfoNotifier> notifier = make<InfoNotifier>();
    Ref<StateListener> states = make<StateListener>();
    Ref<ProductSettings> settings = make<ProductSettings>();
    Ref<ExclusionRules> rules = make<ExclusionRules>();
    Ref<Excluder> excluder = make<Excluder>();
    // Made always; in the locator only with StandInOptions::statistics.
    Ref<StatisticsPolicy> policy = make<StatisticsPolicy>();
    Ref<TypedStatisticsSender> sender = make<TypedStatisticsSender>();
    Ref<StatisticsSendLog> sendLog = make<StatisticsSendLog>();
    Ref<PathTemplateResolver> resolver = make<PathTemplateResolver>();

    // Registers the services; %DataRoot% expands to DrivePath(`root`).
    StandInHost(const std::filesystem::path& root, StandInOptions options = {});
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    std::filesystem::path dataRoot;
};

}  // namespace host
