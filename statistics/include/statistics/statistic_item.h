#pragma once
// The items of the exclusion statistics of a rules reset: one StatisticItem built from each usable
// rule, with the account type of its SID and the file name and directory of each path. Nothing
// here traces; only memory exhaustion throws, and it passes to the caller.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>
#include <interfaces/statistics.h>
#include <statistics/exclusion_records.h>

#include <array>
#include <cstdint>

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
