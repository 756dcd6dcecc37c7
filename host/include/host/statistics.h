#pragma once
// The stand-in cloud-statistics services: the policy, the typed and the plain sender, the send
// log, the descriptor registry and the path-template resolver. Each remembers what it was asked,
// answers a code the test chooses, and is thread-safe. The record a sender receives lives only
// for the call, so a test that reads it does so from the sender's hook.

#include <component/oxq/rtl/string.h>
#include <host/ref_counted.h>
#include <interfaces/statistics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace host {

// The text of a framework string, for comparisons in tests.
std::u16string Text(const oxq::basic_string_t<char16_t>& text);

class StatisticsPolicy final : public RefCounted<StatisticsPolicy, qmx::IStatisticsPolicy> {
public:
    StatisticsPolicy() = default;
    ~StatisticsPolicy() = default;

    // Records `typeId` and answers the chosen code (0, wanted, until told otherwise).
    oxq::result_t OXQ_STDCALL IsRequested(oxq::string16_by_value_t typeId) override;

    void Answer(oxq::result_t code);
    std::vector<std::u16string> Asked() const;

private:
    mutable std::mutex m_lock;
    oxq::result_t m_answer = res::Ok;
    std::vector<std::u16string> m_asked;
};

// What a sender was handed: the reference's two pointers and, for the typed sender, the type id.
struct SentObject {
    const void* object = nullptr;
    const oxq::SerObjDescriptor* descriptor = nullptr;
    bool kept = false;  // the reference carried a keeper
    std::u16string typeId;
};

// Both senders: record each call, run the hook with the reference during the call, then answer
// the chosen code (0 until told otherwise).
class TypedStatisticsSender final : public RefCounted<TypedStatisticsSender, qmx::ITypedStatisticsSender> {
public:
    using Hook = std::function<void(const oxq::SerObjRef& object)>;

    TypedStatisticsSender() = default;
    ~TypedStatisticsSender() = default;

    // NotImplemented: the component never calls it.
    oxq::result_t OXQ_STDCALL Reserved3() override;
    oxq::result_t OXQ_STDCALL SendObject(oxq::by_value_t<oxq::SerObjRef> object,
                                         const oxq::basic_string_t<char16_t>& typeId) override;

    void Answer(oxq::result_t code);
    void SetHook(Hook hook);
    std::vector<SentObject> Sent() const;
    std::uint32_t Reserved3Calls() const;

private:
    mutable std::mutex m_lock;
    oxq::result_t m_answer = res::Ok;
    Hook m_hook;
    std::vector<SentObject> m_sent;
    std::uint32_t m_reserved3Calls = 0;
};

class StatisticsSender final : public RefCounted<StatisticsSender, qmx::IStatisticsSender> {
public:
    using Hook = TypedStatisticsSender::Hook;

    StatisticsSender() = default;
    ~StatisticsSender() = default;

    oxq::result_t OXQ_STDCALL SendObject(oxq::by_value_t<oxq::SerObjRef> object) override;

    void Answer(oxq::result_t code);
    void SetHook(Hook hook);
    std::vector<SentObject> Sent() const;

private:
    mutable std::mutex m_lock;
    oxq::result_t m_answer = res::Ok;
    Hook m_hook;
    std::vector<SentObject> m_sent;
};

class StatisticsSendLog final : public RefCounted<StatisticsSendLog, qmx::IStatisticsSendLog> {
public:
    StatisticsSendLog() = default;
    ~StatisticsSendLog() = default;

    // Records `typeId` and answers the chosen code (0 until told otherwise).
    oxq::result_t OXQ_STDCALL OnObjectSent(oxq::string16_by_value_t typeId) override;

    void Answer(oxq::result_t code);
    std::vector<std::u16string> Logged() const;

private:
    mutable std::mutex m_lock;
    oxq::result_t m_answer = res::Ok;
    std::vector<std::u16string> m_logged;
};

class SerObjDescriptorRegistry final
    : public RefCounted<SerObjDescriptorRegistry, oxq::ISerObjDescriptorRegistry> {
public:
    SerObjDescriptorRegistry() = default;
    ~SerObjDescriptorRegistry() = default;

    // Records `serId`; stores the descriptor registered for it (null for none) and answers 0, or
    // NotFound when there is none.
    oxq::result_t OXQ_STDCALL FindDescriptor(std::uint32_t serId,
                                             const oxq::SerObjDescriptor** descriptor) override;

    void Register(std::uint32_t serId, const oxq::SerObjDescriptor* descriptor);
    std::vector<std::uint32_t> Asked() const;

private:
    mutable std::mutex m_lock;
    std::map<std::uint32_t, const oxq::SerObjDescriptor*> m_descriptors;
    std::vector<std::uint32_t> m_asked;
};

class PathTemplateResolver final : public RefCounted<PathTemplateResolver, IPathTemplateResolver> {
public:
    // What the resolver knows of one directory: its code and, when not empty, the text it
    // writes over the caller's path.
    struct Template {
        std::uint32_t code = 0;
        std::u16string rewrite;
    };

    PathTemplateResolver() = default;
    ~PathTemplateResolver() = default;

    // Records the directory; a known one gets its code (and its rewrite) and answers 0, an
    // unknown one answers NotFound and leaves the code and the path alone.
    oxq::result_t OXQ_STDCALL ResolvePathTemplate(const oxq::range_t<const char16_t>& dir,
                                                  std::uint32_t* code,
                                                  oxq::basic_string_t<char16_t>& path) override;

    void Add(std::u16string directory, Template entry);
    std::vector<std::u16string> Asked() const;

private:
    mutable std::mutex m_lock;
    std::map<std::u16string, Template> m_templates;
    std::vector<std::u16string> m_asked;
};

}  // namespace host
