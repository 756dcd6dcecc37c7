#pragma once
// The bookkeeping of a stand-in subscription service: the subscribed sinks, each with a reference
// of its own, refusal of either call on request, and the count of each call. Thread-safe.

#include <host/ref.h>
#include <host/results.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace host {

template <class Sink>
class Subscriptions {
public:
    Subscriptions() = default;
    ~Subscriptions() {
        for (Sink* sink : m_sinks) sink->Release();
    }
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    // Counts the call; keeps `sink` with a reference of its own and answers 0; the chosen code
    // while refusing (nothing kept); InvalidArgument for a null sink. `onKept` runs under the
    // lock once the sink is kept, so that what it takes belongs to this subscription alone.
    template <class OnKept>
    oxq::result_t Subscribe(Sink* sink, OnKept&& onKept) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_subscribeCalls;
        if (m_subscribeRefusal != res::Ok) return m_subscribeRefusal;
        if (sink == nullptr) return res::InvalidArgument;
        sink->AddRef();
        m_sinks.push_back(sink);
        onKept();
        return res::Ok;
    }
    oxq::result_t Subscribe(Sink* sink) {
        return Subscribe(sink, [] {});
    }

    // Counts the call; drops and releases `sink` (outside the lock, as the release may reenter)
    // and answers 0; NotFound for a sink not subscribed; the chosen code while refusing (the
    // sink is then kept).
    oxq::result_t Unsubscribe(Sink* sink) {
        Sink* dropped = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_unsubscribeCalls;
            if (m_unsubscribeRefusal != res::Ok) return m_unsubscribeRefusal;
            const auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
            if (it == m_sinks.end()) return res::NotFound;
            dropped = *it;
            m_sinks.erase(it);
        }
        dropped->Release();
        return res::Ok;
    }

    // The sinks subscribed now, in subscription order, held for the caller's calls to them.
    std::vector<Ref<Sink>> Shared() const {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Ref<Sink>> sinks;
        sinks.reserve(m_sinks.size());
        for (Sink* sink : m_sinks) sinks.push_back(Ref<Sink>::share(sink));
        return sinks;
    }

    void RefuseSubscribe(oxq::result_t code) {  // 0 to accept again
        std::lock_guard<std::mutex> guard(m_lock);
        m_subscribeRefusal = code;
    }
    void RefuseUnsubscribe(oxq::result_t code) {  // 0 to accept again
        std::lock_guard<std::mutex> guard(m_lock);
        m_unsubscribeRefusal = code;
    }

    std::uint32_t SubscribeCalls() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_subscribeCalls;
    }
    std::uint32_t UnsubscribeCalls() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_unsubscribeCalls;
    }
    std::size_t Subscribers() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sinks.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Sink*> m_sinks;  // each with one reference
    oxq::result_t m_subscribeRefusal = res::Ok;
    oxq::result_t m_unsubscribeRefusal = res::Ok;
    std::uint32_t m_subscribeCalls = 0;
    std::uint32_t m_unsubscribeCalls = 0;
};

}  // namespace host
