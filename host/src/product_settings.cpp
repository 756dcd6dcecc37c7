#include <host/product_settings.h>

#include <algorithm>
#include <utility>

namespace host {

ProductSettings::~ProductSettings() {
    for (vx::IVxProductSettings2Events* sink : m_sinks) {
        sink->Release();
    }
}

oxq::result_t OXQ_STDCALL ProductSettings::Subscribe(vx::IVxProductSettings2Events* sink) {
    std::vector<vx::HeuristicModeSettings> records;
    bool deliver = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_subscribeCalls;
        if (m_subscribeRefusal != res::Ok) {
            return m_subscribeRefusal;
        }
        if (sink == nullptr) {
            return res::InvalidArgument;
        }
        sink->AddRef();
        m_sinks.push_back(sink);
        deliver = std::exchange(m_deliverOnSubscribe, false);
        records = std::move(m_onSubscribe);
    }
    if (deliver) {
        (void)deliverTo({sink}, records);
    }
    return res::Ok;
}

oxq::result_t OXQ_STDCALL ProductSettings::Unsubscribe(vx::IVxProductSettings2Events* sink) {
    vx::IVxProductSettings2Events* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_unsubscribeCalls;
        if (m_unsubscribeRefusal != res::Ok) {
            return m_unsubscribeRefusal;
        }
        const auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
        if (it == m_sinks.end()) {
            return res::NotFound;
        }
        dropped = *it;
        m_sinks.erase(it);
    }
    dropped->Release();
    return res::Ok;
}

void ProductSettings::RefuseSubscribe(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_subscribeRefusal = code;
}

void ProductSettings::RefuseUnsubscribe(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unsubscribeRefusal = code;
}

void ProductSettings::DeliverOnSubscribe(std::vector<vx::HeuristicModeSettings> records) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_deliverOnSubscribe = true;
    m_onSubscribe = std::move(records);
}

std::vector<oxq::result_t> ProductSettings::Deliver(const std::vector<vx::HeuristicModeSettings>& records) {
    std::vector<vx::IVxProductSettings2Events*> sinks;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sinks = m_sinks;
        for (vx::IVxProductSettings2Events* sink : sinks) sink->AddRef();
    }
    std::vector<oxq::result_t> answers = deliverTo(sinks, records);
    for (vx::IVxProductSettings2Events* sink : sinks) sink->Release();
    return answers;
}

std::vector<oxq::result_t> ProductSettings::deliverTo(
    const std::vector<vx::IVxProductSettings2Events*>& sinks,
    const std::vector<vx::HeuristicModeSettings>& records) {
    vx::VxProductSettings2 settings;
    settings.modeSettings.reserve(static_cast<std::uint32_t>(records.size()));
    for (const vx::HeuristicModeSettings& record : records) {
        settings.modeSettings.push_back(record);
    }
    std::vector<oxq::result_t> answers;
    std::thread::id deliveredOn;
    std::thread delivery([&] {
        deliveredOn = std::this_thread::get_id();
        for (vx::IVxProductSettings2Events* sink : sinks) {
            answers.push_back(sink->OnSetSettings(settings));
        }
    });
    delivery.join();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastDeliveryThread = deliveredOn;
    }
    return answers;
}

std::uint32_t ProductSettings::SubscribeCalls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_subscribeCalls;
}

std::uint32_t ProductSettings::UnsubscribeCalls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unsubscribeCalls;
}

std::size_t ProductSettings::Subscribers() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sinks.size();
}

std::thread::id ProductSettings::LastDeliveryThread() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastDeliveryThread;
}

}  // namespace host
