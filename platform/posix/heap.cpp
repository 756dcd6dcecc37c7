// The process heap over the C heap.

#include <platform/win32.h>

#include <cstdint>
#include <cstdlib>

namespace {

// A fixed value rather than an address, so every module that carries this layer names the same heap.
constexpr std::uintptr_t ProcessHeapValue = 0x50480000;

bool isProcessHeap(HANDLE heap) noexcept {
    return reinterpret_cast<std::uintptr_t>(heap) == ProcessHeapValue;
}

}  // namespace

HANDLE GetProcessHeap() noexcept {
    return reinterpret_cast<HANDLE>(ProcessHeapValue);
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) noexcept {
    if (!isProcessHeap(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // malloc(0) may answer null; a Windows heap gives a real block.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    void* block = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return block;
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID block) noexcept {
    if (!isProcessHeap(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::free(block);
    return TRUE;
}
