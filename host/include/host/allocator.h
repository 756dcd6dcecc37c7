#pragma once
// The stand-in allocator over malloc: counts what is outstanding so tests can show that every
// block comes back, and fails allocations on request so tests can drive out-of-memory paths.

#include <component/oxq/rtl/services.h>
#include <host/ref_counted.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class Allocator final : public RefCounted<Allocator, oxq::IAllocator> {
public:
    Allocator() = default;
    ~Allocator();  // frees blocks never given back

    // A block of at least `size` bytes, or null when the allocation is made to fail (or malloc
    // fails). Thread-safe.
    void* OXQ_STDCALL Alloc(std::uint32_t size) override;
    // Not part of the contract: answers null and is recorded in Errors.
    void* OXQ_STDCALL Reserved4(void* block, std::uint32_t size) override;
    // Takes back a block of this allocator and answers 0; null is a no-op. A block this
    // allocator does not own (never given out, or freed already) is left alone, recorded in
    // Errors and answered with InvalidArgument.
    oxq::result_t OXQ_STDCALL Free(void* block) override;

    // The `nth` Alloc call from now on (1 = the next) answers null; with `persistent` every
    // call after it as well. Replaces an earlier request.
    void FailAllocation(std::uint32_t nth, bool persistent = false);
    // Ends any requested failure.
    void StopFailing();

    std::size_t OutstandingBlocks() const;
    std::size_t OutstandingBytes() const;
    std::uint64_t TotalAllocations() const;   // blocks handed out so far
    std::uint64_t FailedAllocations() const;  // Alloc calls answered with null
    std::vector<std::string> Errors() const;

private:
    mutable std::mutex m_lock;
    std::map<void*, std::uint32_t> m_blocks;
    std::size_t m_bytes = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_failed = 0;
    std::uint32_t m_untilFailure = 0;  // Alloc calls left before the failing one; 0: none armed
    bool m_persistent = false;
    bool m_failingAll = false;
    std::vector<std::string> m_errors;
};

}  // namespace host
