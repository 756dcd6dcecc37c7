#pragma once
// The host services the main object reaches through its service locator, taken from the
// stand-in host: tracer, allocator, environment, object registry with its thread pool, the
// event-log and state listeners, the information notifier, product settings, the exclusion rules
// and excluder, and the cloud-statistics services.

#include <host/allocator.h>
#include <host/environment.h>
#include <host/event_log_listener.h>
#include <host/excluder.h>
#include <host/exclusion.h>
#include <host/info_notifier.h>
#include <host/object_factory_registry.h>
#include <host/product_settings.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/state_listener.h>
#include <host/statistics.h>
#include <host/tracer.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zdhost {

// "Z:\a\b" for the absolute POSIX path "/a/b": the platform layer's drive Z: is the POSIX root.
std::u16string DrivePath(const std::filesystem::path& posix);

// $XDG_DATA_HOME/zdhost, else ~/.local/share/zdhost, else /tmp/zdhost.
std::filesystem::path DefaultDataRoot();

struct StandIn {
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    host::Ref<host::Allocator> allocator = host::make<host::Allocator>();
    host::Ref<host::Environment> environment = host::make<host::Environment>();
    host::Ref<host::ObjectFactoryRegistry> registry = host::make<host::ObjectFactoryRegistry>(2);
    host::Ref<host::EventLogListener> listener = host::make<host::EventLogListener>();
    host::Ref<host::InfoNotifier> notifier = host::make<host::InfoNotifier>();
    host::Ref<host::StateListener> states = host::make<host::StateListener>();
    host::Ref<host::ProductSettings> settings = host::make<host::ProductSettings>();
    host::Ref<host::ExclusionRules> rules = host::make<host::ExclusionRules>();
    host::Ref<host::Excluder> excluder = host::make<host::Excluder>();
    host::Ref<host::StatisticsPolicy> policy = host::make<host::StatisticsPolicy>();
    host::Ref<host::TypedStatisticsSender> sender = host::make<host::TypedStatisticsSender>();
    host::Ref<host::StatisticsSendLog> sendLog = host::make<host::StatisticsSendLog>();
    host::Ref<host::PathTemplateResolver> resolver = host::make<host::PathTemplateResolver>();

    // Registers every service; %DataRoot% expands to `dataRoot` as a Z:\ path. With a trace
    // level, lines at and below it are granted and written to stderr; without one the tracer
    // grants nothing, so the component formats nothing.
    StandIn(const std::filesystem::path& dataRoot, std::optional<std::uint32_t> traceLevel);
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Drops what the services remember of earlier calls, so a long run does not grow.
    void Forget();

    std::filesystem::path dataRoot;
};

}  // namespace zdhost
