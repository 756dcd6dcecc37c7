#pragma once
// The host's exclusion services: the rules-reset subscription, the sink the component subscribes
// with it, and the excluder that judges one stored detection; with the records they carry, and
// the main object's handler to which the component's sink forwards a reset.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/event_records.h>
#include <interfaces/range.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace exclude::zandrel {

using vx::heuristic_detect_log::EventObjectInfo;

// One exclusion rule as a reset delivers it; read only.
struct ExclusionRule {
    // 0: the rule gives no statistics item.
    std::uint8_t valid = 0;
    // Which members below are set (see the Mask constants); 0: no statistics item.
    std::uint32_t mask = 0;
    std::uint32_t heuristicId = 0;
    // The user's SID as bytes.
    oxq::types::vector_t<unsigned char> userSid;
    EventObjectInfo sourceProcess;
    EventObjectInfo sourceObject;
    EventObjectInfo targetProcess;
    EventObjectInfo targetObject;

    static constexpr std::uint32_t MaskHeuristicId = 0x1;
    static constexpr std::uint32_t MaskUserSid = 0x2;
    static constexpr std::uint32_t MaskSourceProcessPath = 0x4;
    static constexpr std::uint32_t MaskTargetProcessPath = 0x8;
    static constexpr std::uint32_t MaskSourceProcessHash = 0x10;
    static constexpr std::uint32_t MaskTargetProcessHash = 0x20;
    static constexpr std::uint32_t MaskSourceObjectPath = 0x40;
    static constexpr std::uint32_t MaskTargetObjectPath = 0x80;
    static constexpr std::uint32_t MaskSourceObjectHash = 0x100;
    static constexpr std::uint32_t MaskTargetObjectHash = 0x200;
};

// One stored detection as the excluder sees it. The four infos are always there: without a path
// the path is empty, without a hash of exactly 32 bytes the hash is 32 zero bytes.
struct ExcludeCheckInfo {
    std::uint32_t heurId = 0;
    oxq::types::vector_t<unsigned char> userId;
    EventObjectInfo srcProcess;
    EventObjectInfo srcObject;
    EventObjectInfo dstProcess;
    EventObjectInfo dstObject;
};

// The component's sink for rules resets.
struct IExlusionRulesEvents : oxq::IEvents {
    static constexpr oxq::iid_t IID = 0x22BF20C9;
    // The host's rules were reset; `rules` is the host's and only read during the call.
    virtual oxq::result_t OXQ_STDCALL
    OnRulesReset(const oxq::range_t<ExclusionRule>& rules) noexcept = 0;  // slot 3

protected:
    ~IExlusionRulesEvents() = default;
};

// After a successful Subscribe the host may reset the rules at any time, on any thread, until
// Unsubscribe. A negative result is a failure.
struct IExclusionRulesEventsSubscription : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x239CA8EC;
    virtual oxq::result_t OXQ_STDCALL Subscribe(IExlusionRulesEvents* sink) = 0;    // slot 3
    virtual oxq::result_t OXQ_STDCALL Unsubscribe(IExlusionRulesEvents* sink) = 0;  // slot 4

protected:
    ~IExclusionRulesEventsSubscription() = default;
};

struct IExcluder : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xAA0350A7;
    // Judges `ei` by the host's current rules. On success `checkRes` is set on every call: true
    // when a rule matches.
    virtual oxq::result_t OXQ_STDCALL CheckDetect(const ExcludeCheckInfo& ei, bool& checkRes) = 0;  // slot 3

protected:
    ~IExcluder() = default;
};

}  // namespace exclude::zandrel

namespace zd {

// The main object's handler of a rules reset, forwarded by the component's sink. It has no
// IObject slots and no id: only that sink holds it, through a plain pointer.
struct IExcludeManagerEventsHandler {
    virtual oxq::result_t OXQ_STDCALL
    OnRulesReset(const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) = 0;  // slot 0

protected:
    ~IExcludeManagerEventsHandler() = default;
};

}  // namespace zd

static_assert(std::is_standard_layout_v<exclude::zandrel::ExclusionRule>);
static_assert(std::is_standard_layout_v<exclude::zandrel::ExcludeCheckInfo>);
static_assert(std::is_standard_layout_v<oxq::range_t<exclude::zandrel::ExclusionRule>>);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(exclude::zandrel::ExclusionRule) == 284);
static_assert(offsetof(exclude::zandrel::ExclusionRule, valid) == 0);
static_assert(offsetof(exclude::zandrel::ExclusionRule, mask) == 4);
static_assert(offsetof(exclude::zandrel::ExclusionRule, heuristicId) == 8);
static_assert(offsetof(exclude::zandrel::ExclusionRule, userSid) == 12);
static_assert(offsetof(exclude::zandrel::ExclusionRule, sourceProcess) == 28);
static_assert(offsetof(exclude::zandrel::ExclusionRule, sourceObject) == 92);
static_assert(offsetof(exclude::zandrel::ExclusionRule, targetProcess) == 156);
static_assert(offsetof(exclude::zandrel::ExclusionRule, targetObject) == 220);
#endif
