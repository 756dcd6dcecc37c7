#pragma once
// A stand-in host for the library: the services a main object needs, each one a test may take
// away or refuse, and a database directory under a temporary folder.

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
#include <host/tracer.h>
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

struct Host {
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    host::Ref<host::Allocator> allocator = host::make<host::Allocator>();
    host::Ref<host::Environment> environment = host::make<host::Environment>();
    host::Ref<host::ObjectFactoryRegistry> registry = host::make<host::ObjectFactoryRegistry>(1);
    host::Ref<host::EventLogListener> listener = host::make<host::EventLogListener>();
    host::Ref<host::InfoNotifier> notifier = host::make<host::InfoNotifier>();
    host::Ref<host::StateListener> states = host::make<host::StateListener>();
    host::Ref<host::ProductSettings> settings = host::make<host::ProductSettings>();
    host::Ref<host::ExclusionRules> rules = host::make<host::ExclusionRules>();
    host::Ref<host::Excluder> excluder = host::make<host::Excluder>();
    std::filesystem::path root;

    Host() {
        root = zd::platform::test::MakeScratchDirectory("zd-abi");
        // The platform layer's drive Z: is the POSIX root.
        std::string dataRoot = "Z:" + root.string();
        for (char& c : dataRoot) {
            if (c == '/') c = '\\';
        }
        environment->Set(u"DataRoot", std::u16string(dataRoot.begin(), dataRoot.end()));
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
    }
    ~Host() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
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
    std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

}  // namespace zdabi
