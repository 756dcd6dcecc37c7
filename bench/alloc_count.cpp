// Counts every allocation of the process through the global operator new (all its forms) and the
// process heap (HeapAlloc, reached through the linker's --wrap), so that a case can say how many
// blocks an operation takes. Counting only: the blocks come from malloc as usual.

#include <platform/win32.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "harness.h"

namespace {

// Both counters are atomic because allocations may come from several threads at once. Relaxed
// order is enough: a count must lose no increment, but it orders no other memory.
std::atomic<std::uint64_t> g_new{0};
std::atomic<std::uint64_t> g_heap{0};

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    // Counted before the block is requested, so a failed request counts too.
    g_new.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which allocateOrThrow would take for exhausted memory, so an
    // empty request asks for one byte.
    const std::size_t bytes = size == 0 ? 1 : size;
    // The forms without an alignment pass 0 and so take this branch. Where max_align_t is aligned
    // to 16, a request for 64 goes on to posix_memalign.
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(bytes);
    }
    void* block = nullptr;
    return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

extern "C" LPVOID __real__Z9HeapAllocPvjm(HANDLE heap, DWORD flags, SIZE_T bytes);

// With --wrap the linker sends calls of the mangled symbol here and binds the __real_ name to the
// actual function. The suffix Pvjm encodes the parameter types (void*, unsigned int, unsigned
// long), so both names must change if the signature does.
extern "C" LPVOID __wrap__Z9HeapAllocPvjm(HANDLE heap, DWORD flags, SIZE_T bytes) {
    g_heap.fetch_add(1, std::memory_order_relaxed);
    return __real__Z9HeapAllocPvjm(heap, flags, bytes);
}

namespace zd_bench {

std::uint64_t NewCalls() noexcept {
    return g_new.load(std::memory_order_relaxed);
}

std::uint64_t HeapCalls() noexcept {
    return g_heap.load(std::memory_order_relaxed);
}

}  // namespace zd_bench

void* operator new(std::size_t size) {
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms call allocate directly, so failure reaches the caller as null instead of
// std::bad_alloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
// free takes blocks from both malloc and posix_memalign, so every form of delete can ignore the
// size and alignment it is given.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
