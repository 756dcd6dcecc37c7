#include <component/oxq/rtl/module_state.h>

namespace oxq::module {

namespace {

constinit std::atomic<ITracer*> g_tracer{nullptr};
constinit std::atomic<std::uint32_t> g_objectCount{0};

}  // namespace

std::atomic<ITracer*>& detail::TracerSlot() noexcept {
    return g_tracer;
}

void IncrementObjectCount() noexcept {
    g_objectCount.fetch_add(1, std::memory_order_relaxed);
}

// Release ordering so that whoever reads 0 also sees the destroyed object's last writes.
void DecrementObjectCount() noexcept {
    g_objectCount.fetch_sub(1, std::memory_order_release);
}

std::uint32_t GetObjectCount() noexcept {
    return g_objectCount.load(std::memory_order_acquire);
}

}  // namespace oxq::module
