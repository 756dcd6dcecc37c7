#pragma once
// The stand-in exclusion-rules subscription: keeps the subscribed sinks and resets the rules on
// them, on the caller's thread or on a thread of its own, as the host does. It can refuse either
// call, counts them, and can run a test's hook inside Subscribe or Unsubscribe.

#include <host/ref_counted.h>
#include <host/subscriptions.h>
#include <interfaces/exclusion.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class ExclusionRules final
    : public RefCounted<ExclusionRules, exclude::zandrel::IExclusionRulesEventsSubscription> {
public:
    using Sink = exclude::zandrel::IExlusionRulesEvents;
    using Rule = exclude::zandrel::ExclusionRule;
    using Hook = std::function<void()>;

    ExclusionRules() = default;
    ~ExclusionRules() = default;  // releases the sinks still subscribed

    // Keeps `sink` with a reference of its own and answers 0; the chosen code while refusing
    // (nothing kept); InvalidArgument for a null sink. The hook runs first, outside the lock.
    oxq::result_t OXQ_STDCALL Subscribe(Sink* sink) override;
    // Drops and releases `sink` and answers 0; NotFound for a sink not subscribed; the chosen
    // code while refusing (the sink is then kept). The hook runs first, outside the lock.
    oxq::result_t OXQ_STDCALL Unsubscribe(Sink* sink) override;

    // 0 to accept again.
    void RefuseSubscribe(oxq::result_t code) { m_subscriptions.RefuseSubscribe(code); }
    void RefuseUnsubscribe(oxq::result_t code) { m_subscriptions.RefuseUnsubscribe(code); }
    void OnSubscribe(Hook hook);    // empty to stop
    void OnUnsubscribe(Hook hook);  // empty to stop

    // Resets the rules on every subscribed sink, on this thread; the answers in subscription
    // order. The rules stay the caller's and are only read during the calls.
    std::vector<oxq::result_t> Reset(const std::vector<Rule>& rules);
    // As Reset, on a new thread; join it before the rules or the answers go.
    std::thread ResetOnThread(const std::vector<Rule>& rules, std::vector<oxq::result_t>& answers);

    std::uint32_t SubscribeCalls() const { return m_subscriptions.SubscribeCalls(); }
    std::uint32_t UnsubscribeCalls() const { return m_subscriptions.UnsubscribeCalls(); }
    std::size_t Subscribers() const { return m_subscriptions.Subscribers(); }

private:
    mutable std::mutex m_lock;  // of the hooks
    Hook m_onSubscribe;
    Hook m_onUnsubscribe;
    Subscriptions<Sink> m_subscriptions;  // declared last: the sinks are released first
};

}  // namespace host
