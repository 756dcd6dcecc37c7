/*
 * Registers sinks for exclusion rules and pushes rule sets to them on demand. Subscribe and
 * Unsubscribe run an optional hook before they change the subscription list, and Reset calls the
 * sinks held at that moment. The lock here guards only the two hooks and is free again when one
 * runs.
 */
#include <host/exclusion.h>

#include <utility>

namespace host {

oxq::result_t OXQ_STDCALL ExclusionRules::Subscribe(Sink* sink) {
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hook = m_onSubscribe;
    }
    if (hook) hook();
    return m_subscriptions.Subscribe(sink);
}

oxq::result_t OXQ_STDCALL ExclusionRules::Unsubscribe(Sink* sink) {
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hook = m_onUnsubscribe;
    }
    if (hook) hook();
    return m_subscriptions.Unsubscribe(sink);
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
    // These references keep the sinks alive during the loop, even if one is unsubscribed
    // meanwhile.
    const std::vector<Ref<Sink>> sinks = m_subscriptions.Shared();
    // The range is over the caller's records, as the host hands its own.
    Rule* const first = const_cast<Rule*>(rules.data());
    const oxq::range_t<Rule> range{first, first + rules.size()};
    std::vector<oxq::result_t> answers;
    for (const Ref<Sink>& sink : sinks) {
        answers.push_back(sink->OnRulesReset(range));
    }
    return answers;
}

std::thread ExclusionRules::ResetOnThread(const std::vector<Rule>& rules,
                                          std::vector<oxq::result_t>& answers) {
    // Both vectors and this object are captured by reference: they must outlive the thread, and
    // answers may be read only after joining it.
    return std::thread([this, &rules, &answers] { answers = Reset(rules); });
}

}  // namespace host
