#pragma once
// The exclusion statistics of a rules reset: the policy question, one StatisticItem built from
// each usable rule, and the sending of the Statistics record with its descriptor. Each host
// service is fetched when it is used and released before the operation returns. Nothing here
// traces; only memory exhaustion throws, and it passes to the caller.

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/string.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>
#include <interfaces/statistics.h>
#include <statistics/exclusion_records.h>
#include <statistics/ser_registry.h>

#include <array>
#include <cstdint>
#include <exception>

namespace qmx {

namespace detail {

// "0x" and `serId` in lowercase hexadecimal without leading zeros, on no allocator.
oxq::basic_string_t<char16_t> MakeTypeIdText(std::uint32_t serId);

// Send without its type: `descriptor` when it is set, else the host registry's answer for
// `serId`; then SendStatistics. False when no descriptor is found.
bool SendRecord(oxq::IServiceLocator* sl, const void* record, const oxq::SerObjDescriptor* descriptor,
                std::uint32_t serId, const oxq::basic_string_t<char16_t>& typeId);

}  // namespace detail

// The type-id text of a registered type: "0xdc9472e3" for the exclusion Statistics.
template <class T>
requires oxq::SerRegistered<T> oxq::basic_string_t<char16_t> MakeTypeIdString() {
    return detail::MakeTypeIdText(oxq::SerTypeInfo<T>::SerId);
}

// True when the host's statistics policy (0xA791CE78) answers 0 for `typeId`; false when it
// answers anything else or is missing.
bool NeedToSend(oxq::IServiceLocator* sl, const oxq::basic_string_t<char16_t>& typeId);

// NeedToSend for the type-id text of T. An exhausted heap while the text is made answers false:
// the reset that asks has no use for statistics it cannot build.
template <class T>
requires oxq::SerRegistered<T>
bool NeedToSend(oxq::IServiceLocator* sl) noexcept {
    try {
        return NeedToSend(sl, MakeTypeIdString<T>());
    } catch (...) {
        return false;
    }
}

// Hands `object` to the typed sender (0x2BE8AB19) or, without one, to the plain sender
// (0x2702A491), and tells the send log (0x4C28270D) after a successful send. Without a send log
// nothing is sent; a failing typed sender is not followed by the plain one. True when sent.
bool SendStatistics(oxq::IServiceLocator* sl, const oxq::SerObjRef& object,
                    const oxq::basic_string_t<char16_t>& typeId);

// Sends `record` with the type's descriptor, asking the host's descriptor registry (0xFE7DA4E6)
// only while the library's own pointer is empty. False when no descriptor is found or the send
// fails. The record need live only for the call.
template <class T>
requires oxq::SerRegistered<T>
bool Send(oxq::IServiceLocator* sl, const T& record, const oxq::basic_string_t<char16_t>& typeId) {
    return detail::SendRecord(sl, &record, oxq::SerTypeInfo<T>::descriptor, oxq::SerTypeInfo<T>::SerId,
                              typeId);
}

}  // namespace qmx

namespace zd {

// The account of a SID given as bytes: 0 when it is shorter than 12 bytes, not a valid SID or
// shorter than its sub-authority count needs; 1 for S-1-5-18, 2 for S-1-5-19, 3 for S-1-5-20;
// 4 for any other valid SID.
std::uint32_t getAccountType(const oxq::types::vector_t<unsigned char>& sid);

// Fills `info` from a rule's block: the hash when `hashSet` (else zeros), and, when `pathSet`,
// the file name and directory of `path` (the directory always ends in a separator, a backslash
// added when needed) with the resolver's template code when it gives one. False, with `info`
// untouched, when neither flag is set.
bool fillObjectInfo(qmx::stat::vx::heuristics::excludes::ObjectInfo& info, IPathTemplateResolver* resolver,
                    const std::array<unsigned char, 32>& hash, bool hashSet,
                    const oxq::basic_string_t<char16_t>& path, bool pathSet);

namespace detail {

// The item every statistics item starts from: heuristicState 0xFFFFFFFF, every other number 0,
// no optional member present. Built on first use, destroyed when the library unloads.
const qmx::stat::vx::heuristics::excludes::StatisticItem& itemTemplate();

// The part of makeStatisticItem that needs neither the states nor the settings: the account
// type and the four blocks.
void fillItemFromRule(qmx::stat::vx::heuristics::excludes::StatisticItem& item,
                      const exclude::zandrel::ExclusionRule& rule, IPathTemplateResolver* resolver);

}  // namespace detail

// Fills `item` from `rule`, starting from the item template: the heuristic's id, its state from
// `states` (may be null: state 0xFFFFFFFF) and its action from `settings` (must be given; 0 when
// it has none), the account type and the four blocks. False, with `item` untouched, for a rule
// that is not valid or has no mask. The main object passes its HeuristicStateManager and
// Vx2ProductSettingsReceiver; a template, so that the statistics need neither class.
template <class States, class Settings>
bool makeStatisticItem(qmx::stat::vx::heuristics::excludes::StatisticItem& item,
                       const exclude::zandrel::ExclusionRule& rule, States* states, Settings* settings,
                       IPathTemplateResolver* resolver) {
    using Rule = exclude::zandrel::ExclusionRule;
    if (rule.valid == 0 || rule.mask == 0) {
        return false;
    }
    item = detail::itemTemplate();
    if ((rule.mask & Rule::MaskHeuristicId) != 0) {
        item.heuristicId = rule.heuristicId;
        vx::HeuristicState state{};
        if (states != nullptr && states->GetHeuristicState(rule.heuristicId, &state) == 0) {
            item.heuristicState = state.state.value;
        }
        vx::HeuristicModeSettings mode{};
        item.heuristicAction = settings->GetHeuristicModeSettings(rule.heuristicId, mode) ? mode.action : 0;
    }
    detail::fillItemFromRule(item, rule, resolver);
    return true;
}

}  // namespace zd
