/*
 * Brings up the library's main object, hands out its interfaces and takes it down again. Start
 * runs factory, creation, Construct, Verify and Init in that order and stops at the first failing
 * step, which `step` prints. Stop releases the references and then checks for leftovers, so it
 * must come after the last use of an interface.
 */
#include "session.h"

#include <interfaces/event_records.h>

#include <cinttypes>
#include <cstdint>

#include "text.h"

namespace zdhost {

namespace {

// The main object's class, the one the library's factory makes.
constexpr std::uint32_t MainClass = 0x71C44E81;

}  // namespace

bool Session::step(const char* what, oxq::result_t code) {
    if (code == 0) return true;
    std::fprintf(m_out, "zdhost: %s failed: %s\n", what, CodeText(code).c_str());
    return false;
}

template <class I>
bool Session::query(host::Ref<I>& target) {
    // The type of `target` selects the interface id, so a reference cannot be filled with an
    // interface of another type.
    return step("QueryInterface", m_object->QueryInterface(I::IID, target.putVoid()));
}

bool Session::Start(const std::u16string& dbDir) {
    host::Ref<oxq::IObjectFactory> factory;
    if (!step("oxqGetObjectFactory",
              m_library.GetObjectFactory(m_host.locator.get(), MainClass, factory.put()))) {
        return false;
    }
    const oxq::result_t created = factory->CreateInstance(
        m_host.locator.get(), app_core::service_manager::IObjectState::IID, m_object.putVoid());
    factory.reset();
    if (!step("CreateInstance", created)) return false;
    // From here on there is something to release: if a later step fails, Start just returns and
    // Stop, at the latest from the destructor, cleans up.
    m_started = true;

    host::Ref<vx::heuristic_detect_log::IEventLogProviderConstruct> construct;
    if (!query(construct)) return false;
    const vx::heuristic_detect_log::EventLogProviderSettings settings{
        oxq::string16_t(dbDir.data(), static_cast<std::uint32_t>(dbDir.size())), 0};
    if (!step("Construct", construct->Construct(&settings))) return false;
    construct.reset();

    if (!step("Verify", m_object->Verify(nullptr))) return false;
    if (!step("Init", m_object->Init())) return false;
    // The accessors dereference these references unchecked, so they may be used only after Start
    // has returned true.
    return query(m_provider) && query(m_updater) && query(m_requester) && query(m_stateProvider) &&
           query(m_states);
}

void Session::releaseAll() {
    m_states.reset();
    m_stateProvider.reset();
    m_requester.reset();
    m_updater.reset();
    m_provider.reset();
    m_object.reset();
}

bool Session::Stop() {
    if (!m_started) return true;
    // Cleared first, so the destructor's call after an explicit Stop returns at once and does not
    // repeat the checks.
    m_started = false;
    releaseAll();
    // Copies of records the listener kept hold blocks of the host allocator.
    m_host.Forget();
    bool clean = true;
    // Both checks run even when the first one fails, so one run reports live objects and missing
    // blocks together.
    if (m_library.CanUnloadModule() != 0) {
        std::fprintf(m_out,
                     "zdhost: the library still has live objects after the main object was released\n");
        clean = false;
    }
    if (const std::size_t blocks = m_host.allocator->OutstandingBlocks(); blocks != 0) {
        std::fprintf(m_out, "zdhost: %zu blocks of the host allocator were not given back\n", blocks);
        clean = false;
    }
    return clean;
}

}  // namespace zdhost
