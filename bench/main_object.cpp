/*
 * Brings the main object up in a fixed order: services into the locator, factory, instance,
 * Construct, Verify, Init, and then the two interfaces the cases call. A step that fails throws
 * through check, and OpenMainObject turns that into a skipped case.
 */
#include "main_object.h"

#include <core/exports.h>

#include <cstdio>
#include <stdexcept>

namespace zd_bench {

namespace {

// Only 0 passes: any other code, even a positive one, stops the set-up.
void check(const char* step, oxq::result_t code) {
    if (code != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", step, static_cast<unsigned>(code));
        throw std::runtime_error(text);
    }
}

// The id comes from the target's own type, so the pointer stored and the interface asked for
// cannot disagree.
template <class I>
void query(oxq::IObject* object, host::Ref<I>& target) {
    check("QueryInterface", object->QueryInterface(I::IID, target.putVoid()));
}

}  // namespace

// When a step throws, the destructor does not run, but the members are still destroyed in reverse
// order of declaration, so the object goes before the services declared above it.
MainObject::MainObject(const std::string& directory) {
    m_tracer->SetMaxLevel(0);
    m_locator->Add<oxq::ITracer>(m_tracer.get());
    m_locator->Add<oxq::IAllocator>(m_allocator.get());
    m_locator->Add<oxq::IEnvironment>(m_environment.get());
    m_locator->Add<oxq::IObjectFactoryRegistry>(m_registry.get());
    m_locator->Add<vx::heuristic_detect_log::IEventLogProviderEvents>(m_listener.get());
    m_locator->Add<vx::IHeuristicStateEvents>(m_states.get());
    m_locator->Add<vx::IVxProductSettings2EventsSubscription>(m_settings.get());
    m_locator->Add<exclude::zandrel::IExclusionRulesEventsSubscription>(m_rules.get());
    m_locator->Add<exclude::zandrel::IExcluder>(m_excluder.get());

    host::Ref<oxq::IObjectFactory> factory;
    check("oxqGetObjectFactory", oxqGetObjectFactory(m_locator.get(), zd::CLSID_ZANDREL, factory.put()));
    check("CreateInstance",
          factory->CreateInstance(m_locator.get(), app_core::service_manager::IObjectState::IID,
                                  m_object.putVoid()));
    factory.reset();

    host::Ref<vx::heuristic_detect_log::IEventLogProviderConstruct> construct;
    query(m_object.get(), construct);
    const std::u16string dir = ZName(directory);
    const vx::heuristic_detect_log::EventLogProviderSettings settings{
        oxq::string16_t(dir.data(), static_cast<std::uint32_t>(dir.size())), 0};
    check("Construct", construct->Construct(&settings));
    construct.reset();
    check("Verify", m_object->Verify(nullptr));
    check("Init", m_object->Init());
    query(m_object.get(), m_updater);
    query(m_object.get(), m_provider);
}

// Written out, this order holds even if the members are declared differently later.
MainObject::~MainObject() {
    m_provider.reset();
    m_updater.reset();
    m_object.reset();
}

// SkipWithError does not leave the case's function, so the caller must test for null and return.
std::unique_ptr<MainObject> OpenMainObject(benchmark::State& state, const std::string& directory) {
    try {
        return std::make_unique<MainObject>(directory);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

}  // namespace zd_bench
