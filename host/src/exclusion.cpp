#include <host/exclusion.h>

#include <algorithm>
#include <utility>

namespace host {

ExclusionRules::~ExclusionRules() {
    for (Sink* sink : m_sinks) {
        sink->Release();
    }
}

oxq::result_t OXQ_STDCALL ExclusionRules::Subscribe(Sink* sink) {
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hook = m_onSubscribe;
    }
    if (hook) hook();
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
    return res::Ok;
}

oxq::result_t OXQ_STDCALL ExclusionRules::Unsubscribe(Sink* sink) {
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hook = m_onUnsubscribe;
    }
    if (hook) hook();
    Sink* dropped = nullptr;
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

void ExclusionRules::RefuseSubscribe(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_subscribeRefusal = code;
}

void ExclusionRules::RefuseUnsubscribe(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unsubscribeRefusal = code;
}

void ExclusionRules::OnSubscribe(Hook hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_onSubscribe = std::move(hook);
}

void ExclusionRules::OnUnsubscribe(Hook hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_onUnsubscribe = std::move(hook);
}

std::vector<oxq::result_t> ExclusionRules::Reset(const std::vector<Rule>& rules) {
    std::vector<Sink*> sinks;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sinks = m_sinks;
        for (Sink* sink : sinks) sink->AddRef();
    }
    // The range is over the caller's records, as the host hands its own.
    Rule* const first = const_cast<Rule*>(rules.data());
    const oxq::range_t<Rule> range{first, first + rules.size()};
    std::vector<oxq::result_t> answers;
    for (Sink* sink : sinks) {
        answers.push_back(sink->OnRulesReset(range));
    }
    for (Sink* sink : sinks) sink->Release();
    return answers;
}

std::thread ExclusionRules::ResetOnThread(const std::vector<Rule>& rules, std::vector<oxq::result_t>& answers) {
    return std::thread([this, &rules, &answers] { answers = Reset(rules); });
}

std::uint32_t ExclusionRules::SubscribeCalls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_subscribeCalls;
}

std::uint32_t ExclusionRules::UnsubscribeCalls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unsubscribeCalls;
}

std::size_t ExclusionRules::Subscribers() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sinks.size();
}

}  // namespace host
