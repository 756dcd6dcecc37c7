#pragma once
// A host allocator for tests: counts references and blocks so a test can show that every buffer
// went back to the allocator it came from, refuses blocks above a size (so huge requests fail
// without memory being taken) and fails a chosen allocation.

#include <component/oxq/rtl/services.h>

#include <cstdint>
#include <cstdlib>
#include <map>

namespace oxq::test {

class CountingAllocator final : public IAllocator {
public:
    CountingAllocator() = default;
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    ~CountingAllocator() {
        for (auto& [block, size] : m_blocks) std::free(block);
    }

    std::uint32_t OXQ_STDCALL AddRef() override { return ++m_refs; }
    std::uint32_t OXQ_STDCALL Release() override { return --m_refs; }
    result_t OXQ_STDCALL QueryInterface(iid_t iid, void** object) override {
        *object = nullptr;
        if (iid != 0 && iid != IID) return 0x80000001;
        *object = static_cast<IAllocator*>(this);
        AddRef();
        return 0;
    }

    void* OXQ_STDCALL Alloc(std::uint32_t size) override {
        ++m_calls;
        m_lastSize = size;
        if (m_failAt != 0 && --m_failAt == 0) return nullptr;
        if (size > m_largest) return nullptr;
        void* const block = std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) m_blocks[block] = size;
        return block;
    }
    void* OXQ_STDCALL Reserved4(void*, std::uint32_t) override {
        ++m_misuse;
        return nullptr;
    }
    result_t OXQ_STDCALL Free(void* block) override {
        const auto it = m_blocks.find(block);
        if (it == m_blocks.end()) {
            ++m_misuse;  // not ours, or freed twice
            return 0x80000046;
        }
        std::free(block);
        m_blocks.erase(it);
        ++m_frees;
        return 0;
    }

    // The nth Alloc call from now on (1 = the next) answers null.
    void FailAt(std::uint32_t nth) { m_failAt = nth; }
    // Blocks above `bytes` are refused.
    void RefuseAbove(std::uint32_t bytes) { m_largest = bytes; }

    std::uint32_t Refs() const { return m_refs; }
    std::size_t Outstanding() const { return m_blocks.size(); }
    std::uint32_t Calls() const { return m_calls; }
    std::uint32_t Frees() const { return m_frees; }
    std::uint32_t LastSize() const { return m_lastSize; }
    // Frees of foreign blocks and calls of the slot that must not be called.
    std::uint32_t Misuse() const { return m_misuse; }
    bool Owns(const void* block) const { return m_blocks.count(const_cast<void*>(block)) != 0; }
    std::uint32_t SizeOf(const void* block) const {
        const auto it = m_blocks.find(const_cast<void*>(block));
        return it == m_blocks.end() ? 0 : it->second;
    }

private:
    std::uint32_t m_refs = 0;
    std::uint32_t m_calls = 0;
    std::uint32_t m_frees = 0;
    std::uint32_t m_misuse = 0;
    std::uint32_t m_failAt = 0;
    std::uint32_t m_lastSize = 0;
    std::uint32_t m_largest = 64u << 20;  // far above any test's real need
    std::map<void*, std::uint32_t> m_blocks;
};

}  // namespace oxq::test
