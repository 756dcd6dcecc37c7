#pragma once
// The stand-in excluder: judges each stored detection by a rule predicate that the test sets,
// remembers what it was asked, and can fail on the Nth call or run a test's hook inside a call.

#include <host/ref_counted.h>
#include <interfaces/exclusion.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class Excluder final : public RefCounted<Excluder, exclude::zandrel::IExcluder> {
public:
    using Rule = std::function<bool(const exclude::zandrel::ExcludeCheckInfo& info)>;
    using Hook = std::function<void(std::uint32_t call)>;

    // What one call was asked, copied out of the caller's record.
    struct Check {
        std::uint32_t heurId = 0;
        std::vector<unsigned char> userId;
        std::u16string srcProcessPath;
        std::u16string srcObjectPath;
        std::u16string dstProcessPath;
        std::u16string dstObjectPath;
        std::vector<unsigned char> srcProcessHash;
        std::vector<unsigned char> srcObjectHash;
        std::vector<unsigned char> dstProcessHash;
        std::vector<unsigned char> dstObjectHash;
    };

    // Matches nothing until a rule is set.
    Excluder() = default;
    ~Excluder() = default;

    // Counts the call (1 for the first), records the check and runs the hook outside the
    // excluder's lock. The armed failing call answers its code and leaves `checkRes` alone; any
    // other call sets `checkRes` from the rule and answers 0. Thread-safe.
    oxq::result_t OXQ_STDCALL CheckDetect(const exclude::zandrel::ExcludeCheckInfo& ei,
                                          bool& checkRes) override;

    // The rule of each later call; empty matches nothing.
    void SetRule(Rule rule);
    // The `call`th call from now on (1: the next one) answers `code`; 0 disarms.
    void FailOnCall(std::uint32_t call, oxq::result_t code);
    // Called inside each later call with its number; empty to stop.
    void SetHook(Hook hook);

    std::vector<Check> Checks() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    Rule m_rule;
    Hook m_hook;
    std::vector<Check> m_checks;
    std::uint32_t m_calls = 0;
    std::uint32_t m_failingCall = 0;  // value of m_calls that fails; 0: none
    oxq::result_t m_failure = res::Ok;
};

}  // namespace host
