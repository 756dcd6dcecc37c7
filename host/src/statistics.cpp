/*
 * Stands in for the statistics services: a policy asked per type, two senders, a send log, a
 * descriptor registry and a path template resolver. They share no state; each guards its own
 * settings and history with its own lock. Incoming text and objects are copied or taken over,
 * recorded under that lock, and answered from what the test has set. The senders also run a hook
 * after unlocking, while the object is still held.
 */
#include <host/statistics.h>

#include <utility>

namespace host {

namespace {

// The keeper is reduced to a flag saying whether there was one, so a record does not keep the sent
// object alive through it.
SentObject sentObject(const oxq::SerObjRef& object, std::u16string typeId) {
    return SentObject{object.object, object.descriptor, static_cast<bool>(object.keeper), std::move(typeId)};
}

}  // namespace

// Copies by range rather than up to a terminator, so zero characters inside the text are kept.
std::u16string Text(const oxq::basic_string_t<char16_t>& text) {
    return std::u16string(text.begin(), text.end());
}

oxq::result_t OXQ_STDCALL StatisticsPolicy::IsRequested(oxq::string16_by_value_t typeId) {
    // The copy is the callee's to destroy.
    const oxq::basic_string_t<char16_t> text = oxq::TakeByValue(typeId);
    std::lock_guard<std::mutex> guard(m_lock);
    m_asked.push_back(Text(text));
    return m_answer;
}

void StatisticsPolicy::Answer(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = code;
}

std::vector<std::u16string> StatisticsPolicy::Asked() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_asked;
}

oxq::result_t OXQ_STDCALL TypedStatisticsSender::Reserved3() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted although the answer is NotImplemented, so a test can tell whether the slot was used.
    ++m_reserved3Calls;
    return res::NotImplemented;
}

oxq::result_t OXQ_STDCALL TypedStatisticsSender::SendObject(oxq::by_value_t<oxq::SerObjRef> image,
                                                            const oxq::basic_string_t<char16_t>& typeId) {
    // Takes over the by-value argument, which this side has to destroy. Declared outside the
    // locked block, it lives through the hook and is destroyed with the lock free.
    const oxq::SerObjRef object = oxq::TakeByValue(image);
    Hook hook;
    oxq::result_t answer = res::Ok;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent.push_back(sentObject(object, Text(typeId)));
        hook = m_hook;
        answer = m_answer;
    }
    // Last chance to look into the object through this call: its reference is given up on return.
    if (hook) hook(object);
    return answer;
}

void TypedStatisticsSender::Answer(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = code;
}

void TypedStatisticsSender::SetHook(Hook hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
}

std::vector<SentObject> TypedStatisticsSender::Sent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sent;
}

std::uint32_t TypedStatisticsSender::Reserved3Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reserved3Calls;
}

oxq::result_t OXQ_STDCALL StatisticsSender::SendObject(oxq::by_value_t<oxq::SerObjRef> image) {
    const oxq::SerObjRef object = oxq::TakeByValue(image);
    Hook hook;
    oxq::result_t answer = res::Ok;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // This interface carries no type id, so the record's is left empty.
        m_sent.push_back(sentObject(object, {}));
        hook = m_hook;
        answer = m_answer;
    }
    if (hook) hook(object);
    return answer;
}

void StatisticsSender::Answer(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = code;
}

void StatisticsSender::SetHook(Hook hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
}

std::vector<SentObject> StatisticsSender::Sent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sent;
}

oxq::result_t OXQ_STDCALL StatisticsSendLog::OnObjectSent(oxq::string16_by_value_t typeId) {
    // The argument is taken over before locking and destroyed on return, as in
    // StatisticsPolicy::IsRequested.
    const oxq::basic_string_t<char16_t> text = oxq::TakeByValue(typeId);
    std::lock_guard<std::mutex> guard(m_lock);
    m_logged.push_back(Text(text));
    return m_answer;
}

void StatisticsSendLog::Answer(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = code;
}

std::vector<std::u16string> StatisticsSendLog::Logged() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logged;
}

oxq::result_t OXQ_STDCALL SerObjDescriptorRegistry::FindDescriptor(std::uint32_t serId,
                                                                   const oxq::SerObjDescriptor** descriptor) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Noted before the pointer test, so even a call without an output pointer shows up in Asked.
    m_asked.push_back(serId);
    if (descriptor == nullptr) return res::InvalidArgument;
    const auto it = m_descriptors.find(serId);
    *descriptor = it == m_descriptors.end() ? nullptr : it->second;
    // An id registered with a null descriptor answers NotFound, just like one never registered.
    return *descriptor != nullptr ? res::Ok : res::NotFound;
}

void SerObjDescriptorRegistry::Register(std::uint32_t serId, const oxq::SerObjDescriptor* descriptor) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the pointer is stored: the descriptor must outlive its use through this registry.
    // Registering an id again replaces its entry.
    m_descriptors[serId] = descriptor;
}

std::vector<std::uint32_t> SerObjDescriptorRegistry::Asked() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_asked;
}

oxq::result_t OXQ_STDCALL PathTemplateResolver::ResolvePathTemplate(const oxq::range_t<const char16_t>& dir,
                                                                    std::uint32_t* code,
                                                                    oxq::basic_string_t<char16_t>& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The range need not be terminated; its copy is the lookup key and must match an added
    // directory exactly, including case.
    const std::u16string directory(dir.begin(), dir.end());
    m_asked.push_back(directory);
    const auto it = m_templates.find(directory);
    // A null code pointer gets the same answer as an unknown directory, and neither output is
    // written.
    if (it == m_templates.end() || code == nullptr) return res::NotFound;
    *code = it->second.code;
    // An empty rewrite means the code alone is the answer; path keeps what the caller had in it.
    if (!it->second.rewrite.empty()) {
        path.assign(it->second.rewrite.data(), static_cast<std::uint32_t>(it->second.rewrite.size()));
    }
    return res::Ok;
}

void PathTemplateResolver::Add(std::u16string directory, Template entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Adding a directory again replaces its template.
    m_templates[std::move(directory)] = std::move(entry);
}

std::vector<std::u16string> PathTemplateResolver::Asked() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_asked;
}

}  // namespace host
