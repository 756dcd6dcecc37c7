/*
 * Keeps settings subscribers and delivers mode records to them on a thread made for each delivery.
 * Deliver sends to the current subscribers, while DeliverOnSubscribe arms one delivery that goes
 * to a newly subscribing sink before its Subscribe returns. Both end in deliverTo, which wraps the
 * records in one settings object and collects the answers.
 */
#include <host/product_settings.h>

#include <utility>

namespace host {

oxq::result_t OXQ_STDCALL ProductSettings::Subscribe(Sink* sink) {
    std::vector<vx::HeuristicModeSettings> records;
    bool deliver = false;
    const oxq::result_t kept = m_subscriptions.Subscribe(sink, [&] {
        std::lock_guard<std::mutex> guard(m_lock);
        // The exchange makes this a single shot: later subscriptions get nothing until
        // DeliverOnSubscribe is called again.
        deliver = std::exchange(m_deliverOnSubscribe, false);
        records = std::move(m_onSubscribe);
    });
    if (deliver) {
        (void)deliverTo({sink}, records);
    }
    return kept;
}

void ProductSettings::DeliverOnSubscribe(std::vector<vx::HeuristicModeSettings> records) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_deliverOnSubscribe = true;
    m_onSubscribe = std::move(records);
}

std::vector<oxq::result_t> ProductSettings::Deliver(const std::vector<vx::HeuristicModeSettings>& records) {
    // Must live until the delivery is over, since the plain pointers below hold no references.
    const std::vector<Ref<Sink>> held = m_subscriptions.Shared();
    std::vector<Sink*> sinks;
    for (const Ref<Sink>& sink : held) sinks.push_back(sink.get());
    return deliverTo(sinks, records);
}

std::vector<oxq::result_t> ProductSettings::deliverTo(const std::vector<Sink*>& sinks,
                                                      const std::vector<vx::HeuristicModeSettings>& records) {
    vx::VxProductSettings2 settings;
    settings.modeSettings.reserve(static_cast<std::uint32_t>(records.size()));
    for (const vx::HeuristicModeSettings& record : records) {
        settings.modeSettings.push_back(record);
    }
    std::vector<oxq::result_t> answers;
    std::thread::id deliveredOn;
    // Sinks are called one after another on this thread, so answers keep their order.
    std::thread delivery([&] {
        deliveredOn = std::this_thread::get_id();
        for (Sink* sink : sinks) {
            answers.push_back(sink->OnSetSettings(settings));
        }
    });
    // The join is what lets answers and deliveredOn be read without a lock. It also blocks the
    // caller until the last sink returns, so a sink must not wait for the calling thread.
    delivery.join();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastDeliveryThread = deliveredOn;
    }
    return answers;
}

std::thread::id ProductSettings::LastDeliveryThread() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastDeliveryThread;
}

}  // namespace host
