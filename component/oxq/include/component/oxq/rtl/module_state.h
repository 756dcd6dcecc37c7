#pragma once
// Process-wide state of the library that the runtime reads. Every item is a constant-initialised
// atomic, so it is valid before any static constructor runs and after every destructor has run.

#include <component/oxq/rtl/services.h>

#include <atomic>
#include <cstdint>

namespace oxq::module {

namespace detail {

// The module-wide tracer slot. Written only under the tracer lock by the owner of the tracer
// shares, which also holds the one reference the slot stands for; read lock-free by GetTracer.
std::atomic<ITracer*>& TracerSlot() noexcept;

}  // namespace detail

// The module-wide tracer, or null while none is held. No reference is added: the pointer is valid
// only while a main object is alive, which is whenever a component piece traces.
inline ITracer* GetTracer() noexcept {
    return detail::TracerSlot().load(std::memory_order_acquire);
}

// The number of live objects of the library (the class factory, every framework object and task
// adapter); 0 means the library may be unloaded.
void IncrementObjectCount() noexcept;
void DecrementObjectCount() noexcept;
std::uint32_t GetObjectCount() noexcept;

}  // namespace oxq::module
