#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/exclusion_proxy.h>

namespace zd {

namespace {

using oxq::trace::levels::Check;
using oxq::trace::levels::Detail;
using oxq::trace::levels::Error;
using oxq::trace::levels::Info;

}  // namespace

ExcludeManagerEventsHandlerProxy::ExcludeManagerEventsHandlerProxy() {
    OXQ_TRACE(oxq::module::GetTracer(), Detail,
              "zd::ExcludeManagerEventsHandlerProxy::ExcludeManagerEventsHandlerProxy")
        << static_cast<const void*>(this);
}

ExcludeManagerEventsHandlerProxy::~ExcludeManagerEventsHandlerProxy() = default;

oxq::result_t ExcludeManagerEventsHandlerProxy::Initialize(oxq::IServiceLocator* sl,
                                                           IExcludeManagerEventsHandler* handler) noexcept {
    const oxq::check::Site site{"zd::ExcludeManagerEventsHandlerProxy::Initialize"};
    OXQ_TRACE(site.tracer, Detail, site.function) << static_cast<const void*>(this);
    OXQ_RETURN_IF(site, Check, !sl || !handler, oxq::results::InvalidArgument);

    oxq::objptr_t<exclude::zandrel::IExclusionRulesEventsSubscription> subscription;
    oxq::result_t res = OXQ_LOG_IF_FAILED(site, Error, oxq::GetInterface(sl, subscription.Ref()));
    if (oxq::Failed(res)) {
        return res;
    }
    // Without the lock: the host may reset the rules from inside Subscribe; such a reset finds
    // no handler yet and is answered without forwarding.
    res = OXQ_LOG_IF_FAILED(site, Error, subscription->Subscribe(this));
    if (oxq::Failed(res)) {
        return res;
    }
    {
        oxq::CriticalSectionGuard guard(m_lock);
        m_subscription.swap(subscription);
        m_handler = handler;
    }
    // `subscription` now holds the one kept before, if any, released outside the lock.
    return oxq::results::NoError;
}

oxq::result_t OXQ_STDCALL ExcludeManagerEventsHandlerProxy::OnRulesReset(
    const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) noexcept {
    const oxq::check::Site site{"zd::ExcludeManagerEventsHandlerProxy::OnRulesReset"};
    OXQ_TRACE(site.tracer, Info, site.function) << static_cast<const void*>(this);
    // Held for the whole reset: resets run one at a time, and Shutdown cannot clear the handler
    // while it runs.
    oxq::CriticalSectionGuard guard(m_lock);
    OXQ_RETURN_IF(site, Error, !m_handler, oxq::results::NoError);
    return m_handler->OnRulesReset(rules);
}

void ExcludeManagerEventsHandlerProxy::Shutdown() noexcept {
    const oxq::check::Site site{"zd::ExcludeManagerEventsHandlerProxy::Shutdown"};
    OXQ_TRACE(site.tracer, Detail, site.function) << static_cast<const void*>(this);
    oxq::objptr_t<exclude::zandrel::IExclusionRulesEventsSubscription> subscription;
    {
        // Waits here for a running reset.
        oxq::CriticalSectionGuard guard(m_lock);
        subscription.swap(m_subscription);
        m_handler = nullptr;
    }
    // Without the lock: the host may wait in Unsubscribe for a reset that needs it.
    if (subscription) {
        (void)OXQ_LOG_IF_FAILED(site, Error, subscription->Unsubscribe(this));
    }
}

void ExcludeManagerEventsHandlerProxy::FinalRelease() noexcept {
    OXQ_TRACE(oxq::module::GetTracer(), Detail, "zd::ExcludeManagerEventsHandlerProxy::FinalRelease")
        << static_cast<const void*>(this);
    Shutdown();
}

}  // namespace zd
