/*
 * Subscribes to the host's product settings and keeps the latest heuristic mode settings in a
 * table by heuristic id. Initialize registers the object, each delivery replaces the whole table,
 * and lookups copy single records out of it. One lock guards both the table and the subscription
 * pointer, but it is not held while calling the host to subscribe or unsubscribe.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/product_settings_receiver.h>

#include <exception>
#include <utility>

namespace zd {

Vx2ProductSettingsReceiver::Vx2ProductSettingsReceiver() {
    OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Detail,
              "zd::Vx2ProductSettingsReceiver::Vx2ProductSettingsReceiver")
        << static_cast<const void*>(this);
}

Vx2ProductSettingsReceiver::~Vx2ProductSettingsReceiver() = default;

// The subscription is stored only after Subscribe succeeds, so after a failure Shutdown has
// nothing new to unsubscribe. Deliveries may already fill the table before this method returns.
oxq::result_t Vx2ProductSettingsReceiver::Initialize(oxq::IServiceLocator* sl) noexcept {
    const oxq::check::Site site{"zd::Vx2ProductSettingsReceiver::Initialize"};
    OXQ_TRACE(site.tracer, oxq::trace::levels::Detail, site.function) << static_cast<const void*>(this);
    OXQ_RETURN_IF(site, oxq::trace::levels::Check, !sl, oxq::results::InvalidArgument);

    oxq::objptr_t<vx::IVxProductSettings2EventsSubscription> subscription;
    oxq::result_t res =
        OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Error, oxq::GetInterface(sl, subscription.Ref()));
    if (oxq::Failed(res)) {
        return res;
    }
    // Without the lock: the host may deliver settings from inside Subscribe.
    res = OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Error, subscription->Subscribe(this));
    if (oxq::Failed(res)) {
        return res;
    }
    {
        oxq::CriticalSectionGuard guard(m_lock);
        m_subscription.swap(subscription);
    }
    // `subscription` now holds the one kept before, if any, released outside the lock.
    return oxq::results::NoError;
}

// A delivery is a full replacement, not a merge: an id missing from the new settings is no longer
// found afterwards. With records for ids 5, 8 and 5, the table ends up with two entries.
oxq::result_t OXQ_STDCALL
Vx2ProductSettingsReceiver::OnSetSettings(const vx::VxProductSettings2& settings) noexcept {
    OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Info,
              "zd::Vx2ProductSettingsReceiver::OnSetSettings")
        << static_cast<const void*>(this);
    try {
        oxq::CriticalSectionGuard guard(m_lock);
        // Declared after the guard, so the old table is freed while the lock is still held.
        Table table;
        for (const vx::HeuristicModeSettings& record : settings.modeSettings) {
            // emplace keeps the first record of an id.
            table.emplace(record.heurId, record);
        }
        // Reached only once the new table is complete, so an exception in the loop leaves the
        // previous settings in force.
        m_settings.swap(table);
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN("zd::Vx2ProductSettingsReceiver::OnSetSettings")
}

// Returns a copy made under the lock, so a delivery on another thread cannot change the record
// halfway. When the id is unknown, the answer is false and out keeps its old content.
bool Vx2ProductSettingsReceiver::GetHeuristicModeSettings(std::uint32_t heurId,
                                                          vx::HeuristicModeSettings& out) noexcept {
    const oxq::check::Site site{"zd::Vx2ProductSettingsReceiver::GetHeuristicModeSettings"};
    oxq::CriticalSectionGuard guard(m_lock);
    const auto it = m_settings.find(heurId);
    OXQ_RETURN_IF(site, oxq::trace::levels::Info, it == m_settings.end(), false);
    out = it->second;
    return true;
}

void Vx2ProductSettingsReceiver::Shutdown() noexcept {
    const oxq::check::Site site{"zd::Vx2ProductSettingsReceiver::Shutdown"};
    OXQ_TRACE(site.tracer, oxq::trace::levels::Detail, site.function) << static_cast<const void*>(this);
    oxq::objptr_t<vx::IVxProductSettings2EventsSubscription> subscription;
    {
        oxq::CriticalSectionGuard guard(m_lock);
        // Taking the pointer out under the lock makes repeated or concurrent calls harmless: one
        // caller gets the subscription and the others find it empty.
        subscription.swap(m_subscription);
    }
    // Without the lock: the host may wait in Unsubscribe for a delivery that needs it.
    if (subscription) {
        (void)OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Error, subscription->Unsubscribe(this));
    }
}

// Covers an owner that did not call Shutdown itself. After an earlier Shutdown, as in
// Zandrel::FinalRelease, the second one does not call the host again.
void Vx2ProductSettingsReceiver::FinalRelease() noexcept {
    OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Detail,
              "zd::Vx2ProductSettingsReceiver::FinalRelease")
        << static_cast<const void*>(this);
    Shutdown();
}

}  // namespace zd
