#pragma once
// The component's sink for the host's product-settings events: keeps the per-heuristic mode
// records of the last settings delivered, for the exclusion statistics to look up.

#include <component/oxq/rtl/object.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/object_root.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/wz.h>
#include <component/oxq/system/sync/critical_section.h>
#include <interfaces/product_settings.h>

#include <cstdint>
#include <map>

namespace zd {
class Vx2ProductSettingsReceiver;
}
OXQ_WZ_TAG(zd::Vx2ProductSettingsReceiver);

namespace zd {

// Created with wz::CreateInstance<Vx2ProductSettingsReceiver>() (completed by
// oxq::Object<Vx2ProductSettingsReceiver, wz::SimpleObjectFactory>), then Initialize; the owner
// calls Shutdown before it lets go. The lock guards the subscription and the table; the host's
// Subscribe and Unsubscribe are called without it, so the host may deliver during either.
class Vx2ProductSettingsReceiver : public vx::IVxProductSettings2Events,
                                   public oxq::ObjectRootEx<oxq::NoServiceStrategy>,
                                   public wz::tag<Vx2ProductSettingsReceiver> {
public:
    using Interfaces = oxq::InterfaceList<vx::IVxProductSettings2Events>;

    Vx2ProductSettingsReceiver();
    ~Vx2ProductSettingsReceiver();
    Vx2ProductSettingsReceiver(const Vx2ProductSettingsReceiver&) = delete;
    Vx2ProductSettingsReceiver& operator=(const Vx2ProductSettingsReceiver&) = delete;

    // Subscribes with the locator's settings subscription (0xA4D72CFE) and keeps it. A null
    // locator answers "Invalid argument" and calls nothing; a missing service or a refused
    // Subscribe answers the host's code and keeps nothing.
    oxq::result_t Initialize(oxq::IServiceLocator* sl) noexcept;

    // Replaces the table by the settings' records; the first record of an id wins. Readers see
    // the old table or the new one, never a mix. When memory runs out the old table stays and
    // the translated code is answered.
    oxq::result_t OXQ_STDCALL OnSetSettings(const vx::VxProductSettings2& settings) noexcept override;

    // The record of `heurId` into `out` and true; false (traced at 700) with `out` untouched when
    // the last settings carried none.
    bool GetHeuristicModeSettings(std::uint32_t heurId, vx::HeuristicModeSettings& out) noexcept;

    // Ends the subscription, if one is held; a refused Unsubscribe is traced and the
    // subscription released all the same. Idempotent. The table stays.
    void Shutdown() noexcept;

    // Run on the last Release: Shutdown.
    void FinalRelease() noexcept;

private:
    using Table = std::map<std::uint32_t, vx::HeuristicModeSettings>;

    oxq::CriticalSection m_lock;
    oxq::objptr_t<vx::IVxProductSettings2EventsSubscription> m_subscription OXQ_GUARDED_BY(m_lock);
    Table m_settings OXQ_GUARDED_BY(m_lock);
};

using Vx2ProductSettingsReceiverObject = oxq::Object<Vx2ProductSettingsReceiver, wz::SimpleObjectFactory>;

}  // namespace zd
