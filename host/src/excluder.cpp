/*
 * Answers exclusion checks through a replaceable rule and keeps a copy of what each check asked.
 * CheckDetect first copies the request, then stores it and takes a snapshot of the rule, hook and
 * failure plan under the lock. Hook and rule run after the lock is released, so they may call back
 * into the object.
 */
#include <host/excluder.h>

#include <utility>

namespace host {

namespace {

std::u16string pathOf(const exclude::zandrel::EventObjectInfo& info) {
    return std::u16string(info.path.c_str(), info.path.size());
}

std::vector<unsigned char> hashOf(const exclude::zandrel::EventObjectInfo& info) {
    return std::vector<unsigned char>(info.hashSha256.begin(), info.hashSha256.end());
}

}  // namespace

oxq::result_t OXQ_STDCALL Excluder::CheckDetect(const exclude::zandrel::ExcludeCheckInfo& ei,
                                                bool& checkRes) {
    // Paths, user id and hashes are copied into containers of the record's own, so it stays
    // readable after the caller's data is gone.
    Check check;
    check.heurId = ei.heurId;
    check.userId.assign(ei.userId.begin(), ei.userId.end());
    check.srcProcessPath = pathOf(ei.srcProcess);
    check.srcObjectPath = pathOf(ei.srcObject);
    check.dstProcessPath = pathOf(ei.dstProcess);
    check.dstObjectPath = pathOf(ei.dstObject);
    check.srcProcessHash = hashOf(ei.srcProcess);
    check.srcObjectHash = hashOf(ei.srcObject);
    check.dstProcessHash = hashOf(ei.dstProcess);
    check.dstObjectHash = hashOf(ei.dstObject);

    Rule rule;
    Hook hook;
    std::uint32_t call = 0;
    bool fail = false;
    oxq::result_t failure = res::Ok;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        call = ++m_calls;
        m_checks.push_back(std::move(check));
        rule = m_rule;
        hook = m_hook;
        fail = m_failingCall != 0 && call == m_failingCall;
        failure = m_failure;
    }
    if (hook) {
        hook(call);
    }
    if (fail) {
        // The rule is not consulted and checkRes keeps the value the caller gave it.
        return failure;
    }
    checkRes = rule ? rule(ei) : false;
    return res::Ok;
}

void Excluder::SetRule(Rule rule) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rule = std::move(rule);
}

void Excluder::FailOnCall(std::uint32_t call, oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted from now: after 5 calls, FailOnCall(2, code) stores 7, so the second call from here
    // fails. Zero disarms.
    m_failingCall = call == 0 ? 0 : m_calls + call;
    m_failure = code;
}

void Excluder::SetHook(Hook hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
}

std::vector<Excluder::Check> Excluder::Checks() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_checks;
}

void Excluder::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The call counter is kept, so numbers given to the hook go on rising and an armed failure
    // still hits its call.
    m_checks.clear();
}

}  // namespace host
