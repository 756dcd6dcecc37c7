#pragma once
// The product settings: the per-heuristic mode record, the host's settings record as far as the
// component reads it, the sink the component subscribes and the host's subscription service.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/vector.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vx {

// One per-heuristic record of the product settings.
struct HeuristicModeSettings {
    std::uint32_t heurId = 0;
    // Copied and handed back unchanged; never interpreted.
    std::uint32_t mode = 0;
    std::uint32_t action = 0;
};

// The host's settings record. Only the sequence of mode records is read (its begin and end); the
// members in front of it are kept as the opaque bytes they take in the host's 32-bit layout.
struct VxProductSettings2 {
    unsigned char reserved[32] = {};
    oxq::types::vector_t<HeuristicModeSettings> modeSettings;
};

struct IVxProductSettings2Events : oxq::IEvents {
    static constexpr oxq::iid_t IID = 0x23283279;
    // New settings; `settings` lives only for the call.
    virtual oxq::result_t OXQ_STDCALL
    OnSetSettings(const VxProductSettings2& settings) noexcept = 0;  // slot 3

protected:
    ~IVxProductSettings2Events() = default;
};

// After a successful Subscribe the host delivers settings to the sink, on threads of its
// choosing, until Unsubscribe.
struct IVxProductSettings2EventsSubscription : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xA4D72CFE;
    virtual oxq::result_t OXQ_STDCALL Subscribe(IVxProductSettings2Events* sink) = 0;    // slot 3
    virtual oxq::result_t OXQ_STDCALL Unsubscribe(IVxProductSettings2Events* sink) = 0;  // slot 4

protected:
    ~IVxProductSettings2EventsSubscription() = default;
};

}  // namespace vx

static_assert(std::is_standard_layout_v<vx::HeuristicModeSettings>);
static_assert(std::is_trivially_copyable_v<vx::HeuristicModeSettings>);
static_assert(sizeof(vx::HeuristicModeSettings) == 12);
static_assert(std::is_standard_layout_v<vx::VxProductSettings2>);
static_assert(offsetof(vx::VxProductSettings2, modeSettings) == 32);

#if defined(_WIN32) && !defined(_WIN64)
// The sequence's begin and end pointers stand at 32 and 36.
static_assert(sizeof(oxq::types::vector_t<vx::HeuristicModeSettings>) == 16);
static_assert(sizeof(vx::VxProductSettings2) == 48);
#endif
