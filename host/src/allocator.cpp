/*
 * Hands out malloc blocks and keeps a ledger of their sizes, so leaks, foreign frees and
 * out-of-memory paths can be observed. Alloc enters a block in the map and Free takes it out
 * again; the destructor frees whatever is still listed. One mutex guards the ledger, the counters
 * and the failure plan, which FailAllocation arms and Alloc uses up.
 */
#include <host/allocator.h>

#include <algorithm>
#include <cstdlib>

namespace host {

Allocator::~Allocator() {
    for (auto& [block, size] : m_blocks) {
        std::free(block);
    }
}

void* OXQ_STDCALL Allocator::Alloc(std::uint32_t size) {
    std::lock_guard guard(m_lock);
    // Zero means no countdown. With FailAllocation(3, false) two calls pass, the third brings the
    // count to 0 and fails, and the fourth passes again; with persistent set, the fourth and later
    // ones fail too.
    if (m_untilFailure != 0 && --m_untilFailure == 0) {
        m_failingAll = m_persistent;
        ++m_failed;
        return nullptr;
    }
    if (m_failingAll) {
        ++m_failed;
        return nullptr;
    }
    // malloc(0) may answer null, which would read as out of memory.
    void* block = std::malloc(std::max<std::uint32_t>(size, 1));
    if (block == nullptr) {
        ++m_failed;
        return nullptr;
    }
    try {
        m_blocks[block] = size;
    } catch (...) {
        // Bookkeeping without memory: the block is given back and its caller hears "no memory",
        // as no exception may cross the interface.
        std::free(block);
        ++m_failed;
        return nullptr;
    }
    // Counts the size asked for, not the one-byte minimum, so Alloc(0) adds a block but no bytes.
    m_bytes += size;
    ++m_total;
    return block;
}

void* OXQ_STDCALL Allocator::Reserved4(void*, std::uint32_t) {
    std::lock_guard guard(m_lock);
    m_errors.emplace_back("Reserved4 called");
    return nullptr;
}

oxq::result_t OXQ_STDCALL Allocator::Free(void* block) {
    if (block == nullptr) {
        return res::Ok;
    }
    std::lock_guard guard(m_lock);
    auto found = m_blocks.find(block);
    // A pointer missing from the ledger never reaches std::free; it is only noted as misuse.
    if (found == m_blocks.end()) {
        m_errors.emplace_back("Free of a block this allocator does not own");
        return res::InvalidArgument;
    }
    m_bytes -= found->second;
    m_blocks.erase(found);
    std::free(block);
    return res::Ok;
}

void Allocator::FailAllocation(std::uint32_t nth, bool persistent) {
    std::lock_guard guard(m_lock);
    m_untilFailure = nth;
    m_persistent = persistent;
    m_failingAll = false;
}

void Allocator::StopFailing() {
    std::lock_guard guard(m_lock);
    m_untilFailure = 0;
    m_persistent = false;
    m_failingAll = false;
}

std::size_t Allocator::OutstandingBlocks() const {
    std::lock_guard guard(m_lock);
    return m_blocks.size();
}

std::size_t Allocator::OutstandingBytes() const {
    std::lock_guard guard(m_lock);
    return m_bytes;
}

std::uint64_t Allocator::TotalAllocations() const {
    std::lock_guard guard(m_lock);
    return m_total;
}

std::uint64_t Allocator::FailedAllocations() const {
    std::lock_guard guard(m_lock);
    return m_failed;
}

std::vector<std::string> Allocator::Errors() const {
    std::lock_guard guard(m_lock);
    return m_errors;
}

}  // namespace host
