/*
 * Takes memory blocks from a host allocator, or from the process heap when host is null; each
 * block must be freed with the same host.
 */
#include <component/oxq/rtl/allocator.h>
#include <platform/win32.h>

#include <new>

namespace oxq::detail {

void* AllocateBlock(IAllocator* host, std::uint32_t bytes) {
    void* const block = host != nullptr ? host->Alloc(bytes) : HeapAlloc(GetProcessHeap(), 0, bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void FreeBlock(IAllocator* host, void* block) noexcept {
    if (host != nullptr) {
        (void)host->Free(block);
    } else {
        (void)HeapFree(GetProcessHeap(), 0, block);
    }
}

}  // namespace oxq::detail
