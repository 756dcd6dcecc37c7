#pragma once
// The heuristic states: the records, the interfaces through which the host reads and changes
// them on the main object, and the host's listener that hears of every change.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/vector.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vx {

// The state of one heuristic.
struct HeuristicStateData {
    std::uint32_t value = 0;
    // Stored, copied, traced and handed on with `value`; never interpreted.
    std::uint32_t extra = 0;
};

// One entry of a state list.
struct HeuristicState {
    std::uint32_t id = 0;
    HeuristicStateData state;
};

struct IHeuristicStateProvider : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x54A0F272;
    // Replaces `states` by every state, in ascending id order.
    virtual oxq::result_t OXQ_STDCALL
    GetHeuristicStates(oxq::types::vector_t<HeuristicState>& states) noexcept = 0;  // slot 3
    // "Not found" leaves `*state` untouched.
    virtual oxq::result_t OXQ_STDCALL GetHeuristicState(std::uint32_t id,
                                                        HeuristicState* state) noexcept = 0;  // slot 4

protected:
    ~IHeuristicStateProvider() = default;
};

// The host's listener. A null `oldState` says the state was added, a null `newState` that it was
// removed; the pointers are valid only during the call. The result is ignored.
struct IHeuristicStateEvents : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xD6689598;
    virtual oxq::result_t OXQ_STDCALL
    OnHeuristicStateChanged(std::uint32_t id, const HeuristicStateData* oldState,
                            const HeuristicStateData* newState) = 0;  // slot 3

protected:
    ~IHeuristicStateEvents() = default;
};

}  // namespace vx

namespace zd {

struct IHeuristicStateManager : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x41682744;
    // "Already exists" for an id already held; the listener hears of the addition only with doNotify.
    virtual oxq::result_t OXQ_STDCALL AddHeuristicState(std::uint32_t id,
                                                        const vx::HeuristicStateData& stateData,
                                                        bool doNotify) noexcept = 0;  // slot 3
    virtual oxq::result_t OXQ_STDCALL
    UpdateHeuristicState(std::uint32_t id, const vx::HeuristicStateData& oldState,
                         const vx::HeuristicStateData& newState) noexcept = 0;              // slot 4
    virtual oxq::result_t OXQ_STDCALL RemoveHeuristicState(std::uint32_t id) noexcept = 0;  // slot 5
    virtual oxq::result_t OXQ_STDCALL RemoveHeuristicStates() noexcept = 0;                 // slot 6

protected:
    ~IHeuristicStateManager() = default;
};

}  // namespace zd

static_assert(std::is_standard_layout_v<vx::HeuristicStateData>);
static_assert(std::is_standard_layout_v<vx::HeuristicState>);
static_assert(std::is_trivially_copyable_v<vx::HeuristicState>);
// Three 32-bit words on every target: the state vector's element size is 12.
static_assert(sizeof(vx::HeuristicStateData) == 8);
static_assert(sizeof(vx::HeuristicState) == 12);
static_assert(offsetof(vx::HeuristicState, state) == 4);
