#pragma once
// The component's sink for the host's exclusion-rules resets: forwards each reset to the main
// object's handler under its own lock, so that resets run one at a time and Shutdown waits for a
// running one. It holds the handler through a plain pointer and no reference; the owner cuts it
// with Shutdown before it goes.

#include <component/oxq/rtl/object.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/object_root.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/wz.h>
#include <component/oxq/system/sync/critical_section.h>
#include <interfaces/exclusion.h>

namespace zd {
class ExcludeManagerEventsHandlerProxy;
}
OXQ_WZ_TAG(zd::ExcludeManagerEventsHandlerProxy);

namespace zd {

// Created with wz::CreateInstance<ExcludeManagerEventsHandlerProxy>() (completed by
// oxq::Object<ExcludeManagerEventsHandlerProxy, wz::SimpleObjectFactory>), then Initialize; the
// owner calls Shutdown before the handler goes. The host's Subscribe and Unsubscribe are called
// without the lock.
class ExcludeManagerEventsHandlerProxy : public exclude::zandrel::IExlusionRulesEvents,
                                         public oxq::ObjectRootEx<oxq::NoServiceStrategy>,
                                         public wz::NonCopyable,
                                         public wz::tag<ExcludeManagerEventsHandlerProxy> {
public:
    using Interfaces = oxq::InterfaceList<exclude::zandrel::IExlusionRulesEvents>;

    ExcludeManagerEventsHandlerProxy();
    ~ExcludeManagerEventsHandlerProxy();

    // Subscribes with the locator's exclusion-rules subscription (0x239CA8EC), then keeps it and
    // `handler`. Null arguments answer "Invalid argument" and touch nothing; a missing service or
    // a refused Subscribe answers the host's code and keeps nothing. A reset that arrives before
    // the handler is stored is answered 0 without forwarding.
    oxq::result_t Initialize(oxq::IServiceLocator* sl, IExcludeManagerEventsHandler* handler) noexcept;

    // The handler's answer, with the lock held for the whole call; 0 (traced) without a handler.
    oxq::result_t OXQ_STDCALL
    OnRulesReset(const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) noexcept override;

    // Clears the handler once no reset runs (it waits for a running one), then ends the
    // subscription; a refused Unsubscribe is traced and the subscription released all the same.
    // Once it has returned the handler is never called again. Idempotent.
    void Shutdown() noexcept;

    // Run on the last Release: Shutdown.
    void FinalRelease() noexcept;

private:
    oxq::CriticalSection m_lock;
    IExcludeManagerEventsHandler* m_handler OXQ_GUARDED_BY(m_lock) = nullptr;
    oxq::objptr_t<exclude::zandrel::IExclusionRulesEventsSubscription> m_subscription OXQ_GUARDED_BY(m_lock);
};

using ExcludeManagerEventsHandlerProxyObject =
    oxq::Object<ExcludeManagerEventsHandlerProxy, wz::SimpleObjectFactory>;

}  // namespace zd
