#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/heuristic_state_manager.h>
#include <core/product_settings_receiver.h>
#include <core/rules_reset.h>
#include <statistics/exclusion_records.h>
#include <statistics/send.h>
#include <statistics/statistic_item.h>
#include <storage/storage.h>

#include <exception>

namespace zd {

namespace {

using Statistics = qmx::stat::vx::heuristics::excludes::Statistics;
using StatisticItem = qmx::stat::vx::heuristics::excludes::StatisticItem;
using oxq::trace::levels::Info;

constexpr char OnRulesResetName[] = "zd::Zandrel::OnRulesReset";

// Builds one item per usable rule and sends them in one record; throws only when memory runs
// out.
void sendStatistics(const RulesResetParts& parts,
                    const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) {
    // Optional: without it the items carry no path templates.
    oxq::objptr_t<IPathTemplateResolver> resolver;
    if (oxq::Failed(oxq::GetInterface(parts.sl, resolver.Ref()))) {
        resolver = nullptr;
    }
    Statistics statistics;
    StatisticItem item{};
    for (const exclude::zandrel::ExclusionRule& rule : rules) {
        if (makeStatisticItem(item, rule, parts.states, &parts.settings, resolver.get())) {
            statistics.statisticItems.push_back(item);
        }
    }
    if (statistics.statisticItems.size() != 0) {
        // The answer is of no use: a reset is not undone for a statistics record.
        (void)qmx::Send(parts.sl, statistics, qmx::MakeTypeIdString<Statistics>());
    }
}

}  // namespace

oxq::result_t HandleRulesReset(const RulesResetParts& parts,
                               const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) noexcept {
    const oxq::check::Site site{parts.tracer, OnRulesResetName};
    OXQ_TRACE(site.tracer, Info, site.function) << parts.self << ", rulesCount: " << rules.size();

    // `sl` and the unqualified name give the traced call its text.
    oxq::IServiceLocator* const sl = parts.sl;
    using oxq::GetInterface;
    oxq::objptr_t<exclude::zandrel::IExcluder> excluder;
    const oxq::result_t found = OXQ_LOG_IF_FAILED(site, Info, GetInterface(sl, excluder.Ref()));
    if (oxq::Failed(found)) {
        return found;
    }

    const oxq::result_t res = parts.storage.UpdateByExcludes(excluder.get());

    OXQ_RETURN_IF(site, Info, !qmx::NeedToSend<Statistics>(sl), res);
    try {
        sendStatistics(parts, rules);
    } catch (...) {
        // The statistics never change the reset's answer.
        (void)vx::TraceAndTranslateException(OnRulesResetName);
    }
    return res;
}

}  // namespace zd
