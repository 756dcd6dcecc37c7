#pragma once
// The stand-in product-settings subscription: keeps the subscribed sinks and delivers settings
// to them on a thread of its own, as the host does. It can refuse either call and counts them.

#include <component/oxq/rtl/iobject.h>
#include <host/ref_counted.h>
#include <host/subscriptions.h>
#include <interfaces/product_settings.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class ProductSettings final : public RefCounted<ProductSettings, vx::IVxProductSettings2EventsSubscription> {
public:
    using Sink = vx::IVxProductSettings2Events;

    ProductSettings() = default;
    ~ProductSettings() = default;  // releases the sinks still subscribed

    // Keeps `sink` with a reference of its own and answers 0; the chosen code while refusing
    // (nothing kept). When settings were queued with DeliverOnSubscribe, they are delivered to
    // the sink on the delivery thread before Subscribe returns. InvalidArgument for a null sink.
    oxq::result_t OXQ_STDCALL Subscribe(Sink* sink) override;
    // Drops and releases `sink` and answers 0; NotFound for a sink not subscribed; the chosen
    // code while refusing (the sink is then kept).
    oxq::result_t OXQ_STDCALL Unsubscribe(Sink* sink) override { return m_subscriptions.Unsubscribe(sink); }

    // 0 to accept again.
    void RefuseSubscribe(oxq::result_t code) { m_subscriptions.RefuseSubscribe(code); }
    void RefuseUnsubscribe(oxq::result_t code) { m_subscriptions.RefuseUnsubscribe(code); }
    // The next Subscribe delivers `records` to its sink from inside the call.
    void DeliverOnSubscribe(std::vector<vx::HeuristicModeSettings> records);

    // Delivers a settings record carrying `records` to every subscribed sink on a new thread and
    // waits for it; the answers of the sinks, in subscription order.
    std::vector<oxq::result_t> Deliver(const std::vector<vx::HeuristicModeSettings>& records);

    std::uint32_t SubscribeCalls() const { return m_subscriptions.SubscribeCalls(); }
    std::uint32_t UnsubscribeCalls() const { return m_subscriptions.UnsubscribeCalls(); }
    std::size_t Subscribers() const { return m_subscriptions.Subscribers(); }
    // The thread of the last delivery (a default id before any).
    std::thread::id LastDeliveryThread() const;

private:
    std::vector<oxq::result_t> deliverTo(const std::vector<Sink*>& sinks,
                                         const std::vector<vx::HeuristicModeSettings>& records);

    mutable std::mutex m_lock;  // of the three below
    bool m_deliverOnSubscribe = false;
    std::vector<vx::HeuristicModeSettings> m_onSubscribe;
    std::thread::id m_lastDeliveryThread;
    Subscriptions<Sink> m_subscriptions;  // declared last: the sinks are released first
};

}  // namespace host
