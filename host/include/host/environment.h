#pragma once
// The stand-in environment service: expands %NAME% references from a table of its own, so that
// tests choose every value. It can be told to fail and counts its calls.

#include <component/oxq/rtl/services.h>
#include <host/ref_counted.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace host {

class Environment final : public RefCounted<Environment, oxq::IEnvironment> {
public:
    Environment() = default;
    ~Environment() = default;

    // Writes `source` into `destination` with every %NAME% of the table replaced by its value;
    // names match without regard to ASCII case. An unknown name, an empty one ("%%") and an
    // unpaired '%' stay as they are, as Windows leaves them. The destination is written through
    // its own operations, so its buffer comes from its own allocator; `source` may be its text.
    // Answers 0; InvalidArgument for a null source; OutOfMemory when the destination cannot
    // grow; the chosen code while told to fail. On failure the destination is untouched.
    // Thread-safe.
    oxq::result_t OXQ_STDCALL ExpandEnvironmentVars(const char16_t* source,
                                                    oxq::string16_t& destination) override;

    // Sets (or replaces) the value of `name`.
    void Set(const std::u16string& name, const std::u16string& value);
    // Every later call answers `code` (a failure code) and writes nothing.
    void FailWith(oxq::result_t code);
    void StopFailing();

    // Calls of ExpandEnvironmentVars so far, failed ones included.
    std::uint32_t CallCount() const { return m_calls.load(std::memory_order_relaxed); }

private:
    mutable std::mutex m_lock;
    std::map<std::u16string, std::u16string> m_values;  // by lower-case name
    oxq::result_t m_failure = res::Ok;
    std::atomic<std::uint32_t> m_calls{0};
};

}  // namespace host
