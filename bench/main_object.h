#pragma once
// The component's main object as a host drives it: made by the library's class factory (linked
// in, not loaded), given the stand-in host's services through a locator, constructed on a
// directory, verified and initialised, and from then on reached only through the interfaces a
// host asks it for. The tracer refuses every level, so nothing is formatted; the listener is the
// one of the storage cases (NullListener), so the figures compare with theirs.

#include <component/oxq/rtl/services.h>
#include <host/environment.h>
#include <host/excluder.h>
#include <host/exclusion.h>
#include <host/object_factory_registry.h>
#include <host/product_settings.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/state_listener.h>
#include <host/tracer.h>
#include <interfaces/event_log.h>
#include <interfaces/service_manager.h>

#include <memory>
#include <string>

#include "harness.h"

namespace zd_bench {

class MainObject {
public:
    // Opens (or builds) "zd.db" in the native directory `directory`. Throws std::runtime_error
    // naming the step that failed and its code.
    explicit MainObject(const std::string& directory);
    // Releases the interfaces and the object before the services it holds.
    ~MainObject();
    MainObject(const MainObject&) = delete;
    MainObject& operator=(const MainObject&) = delete;

    // Where the detections a case builds take their buffers.
    CountingAllocator* Allocator() const noexcept { return m_allocator.get(); }
    zd::IEventLogUpdater& Updater() const noexcept { return *m_updater; }
    vx::heuristic_detect_log::IEventLogProvider& Provider() const noexcept { return *m_provider; }

private:
    host::Ref<host::ServiceLocator> m_locator = host::make<host::ServiceLocator>();
    host::Ref<host::Tracer> m_tracer = host::make<host::Tracer>();
    host::Ref<CountingAllocator> m_allocator = host::make<CountingAllocator>();
    host::Ref<host::Environment> m_environment = host::make<host::Environment>();
    // One worker: the object only creates the pool, it queues nothing in these cases.
    host::Ref<host::ObjectFactoryRegistry> m_registry = host::make<host::ObjectFactoryRegistry>(1);
    host::Ref<NullListener> m_listener = host::make<NullListener>();
    host::Ref<host::StateListener> m_states = host::make<host::StateListener>();
    host::Ref<host::ProductSettings> m_settings = host::make<host::ProductSettings>();
    host::Ref<host::ExclusionRules> m_rules = host::make<host::ExclusionRules>();
    host::Ref<host::Excluder> m_excluder = host::make<host::Excluder>();

    host::Ref<app_core::service_manager::IObjectState> m_object;
    host::Ref<zd::IEventLogUpdater> m_updater;
    host::Ref<vx::heuristic_detect_log::IEventLogProvider> m_provider;
};

// The main object on `directory`, or null after ending the case with the failure's text.
std::unique_ptr<MainObject> OpenMainObject(benchmark::State& state, const std::string& directory);

}  // namespace zd_bench
