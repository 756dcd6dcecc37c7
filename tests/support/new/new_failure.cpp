/*
 * Backs the global new and delete operators with malloc, posix_memalign and free, and makes a
 * chosen allocation fail. The forms of new end in allocate, which asks shouldFail before it
 * touches the heap; the throwing forms go through allocateOrThrow, which turns null into
 * std::bad_alloc. The forms of delete end in release. The countdown and the count of live blocks
 * are process-wide atomics, so an allocation on another thread, or by the test itself after Arm,
 * also uses up a step.
 */
#include <support/new_failure.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace zd_test::new_failure {

namespace {

std::atomic<std::uint64_t> g_remaining{0};
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_failingAll{false};
std::atomic<bool> g_fired{false};
std::atomic<std::int64_t> g_outstanding{0};

bool shouldFail() noexcept {
    if (g_failingAll.load(std::memory_order_relaxed)) {
        return true;
    }
    std::uint64_t left = g_remaining.load(std::memory_order_relaxed);
    // The exchange takes one step off for each allocation even when threads race, so a single
    // caller sees 1 and fires. After a lost race left holds the new value and the loop tries
    // again, or ends at 0. With nth = 3, 3 to 2 and 2 to 1 pass and 1 to 0 fails.
    while (left != 0) {
        if (g_remaining.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                g_fired = true;
                // The countdown is 0 now, so without persistent the next allocations pass; with it
                // this flag fails them until Disarm or a new Arm.
                g_failingAll = g_persistent.load();
                return true;
            }
            return false;
        }
    }
    return false;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (shouldFail()) {
        return nullptr;
    }
    // malloc(0) may answer null, which would read as a failure.
    const std::size_t bytes = size == 0 ? 1 : size;
    void* block = nullptr;
    // Memory from either branch may go to free, so release need not know the alignment.
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(bytes);
    } else if (posix_memalign(&block, alignment, bytes) != 0) {
        block = nullptr;
    }
    if (block != nullptr) {
        g_outstanding.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void release(void* block) noexcept {
    if (block != nullptr) {
        g_outstanding.fetch_sub(1, std::memory_order_relaxed);
        std::free(block);
    }
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void Arm(std::uint64_t nth, bool persistent) noexcept {
    g_failingAll = false;
    g_fired = false;
    g_persistent = persistent;
    // Stored last, so that the new countdown does not start before g_persistent holds its value.
    // An nth of 0 arms nothing.
    g_remaining = nth;
}

// Leaves g_fired alone, so Fired() still answers after a Scope has ended.
void Disarm() noexcept {
    g_remaining = 0;
    g_persistent = false;
    g_failingAll = false;
}

bool Fired() noexcept {
    return g_fired.load();
}

std::int64_t Outstanding() noexcept {
    return g_outstanding.load();
}

}  // namespace zd_test::new_failure

namespace nf = zd_test::new_failure;
namespace {
constexpr std::size_t Plain = alignof(std::max_align_t);
}

void* operator new(std::size_t size) {
    return nf::allocateOrThrow(size, Plain);
}
void* operator new[](std::size_t size) {
    return nf::allocateOrThrow(size, Plain);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return nf::allocate(size, Plain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return nf::allocate(size, Plain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return nf::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return nf::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return nf::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return nf::allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
    nf::release(block);
}
void operator delete[](void* block) noexcept {
    nf::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    nf::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    nf::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    nf::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    nf::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    nf::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    nf::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    nf::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    nf::release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    nf::release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    nf::release(block);
}
