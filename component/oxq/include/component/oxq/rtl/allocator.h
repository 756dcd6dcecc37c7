#pragma once
// The allocator that every framework string and vector holds: the host's allocator interface,
// or the process heap when it holds none. Blocks always go back to the allocator they came from,
// whichever module took them, so the host and the component can free each other's buffers.

#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>

#include <cstdint>

namespace oxq {

namespace detail {

// A block of `bytes` bytes from `host` (its Alloc), or from the process heap when host is null.
// Throws std::bad_alloc when the answer is null.
void* AllocateBlock(IAllocator* host, std::uint32_t bytes);

// Gives `block` (not null) back to `host` (its Free), or to the process heap when host is null.
// The result is ignored; never throws.
void FreeBlock(IAllocator* host, void* block) noexcept;

}  // namespace detail

template <class T>
class Allocator {
public:
    using value_type = T;

    // The process heap.
    Allocator() noexcept = default;

    // Holds a reference of its own to `host`; null means the process heap.
    explicit Allocator(IAllocator* host) noexcept : m_host(host) {}

    // The same host allocator for another element type; adds a reference.
    template <class U>
    Allocator(const Allocator<U>& other) noexcept : m_host(other.host()) {}  // NOLINT: rebinding

    // `bytes` bytes exactly: nothing is added for alignment or bookkeeping.
    // Throws std::bad_alloc when the allocator has no memory.
    [[nodiscard]] void* allocate(std::uint32_t bytes) const {
        return detail::AllocateBlock(m_host.get(), bytes);
    }

    // Gives back a block (not null) of this allocator; never throws.
    void deallocate(void* block) const noexcept { detail::FreeBlock(m_host.get(), block); }

    // The host allocator, or null for the process heap; no reference is added.
    IAllocator* host() const noexcept { return m_host.get(); }

    void swap(Allocator& other) noexcept { m_host.swap(other.m_host); }

    // Two allocators are the same when they hold the same interface pointer.
    template <class U>
    friend bool operator==(const Allocator& a, const Allocator<U>& b) noexcept {
        return a.host() == b.host();
    }

private:
    objptr_t<IAllocator> m_host;
};

}  // namespace oxq
