#pragma once
// The main object's handling of an exclusion-rules reset: the storage re-checks every active and
// excluded record against the host's excluder, then, when the host's statistics policy wants
// them, one statistics item per usable rule is sent. Zandrel::OnRulesReset forwards here.

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/types.h>
#include <interfaces/exclusion.h>
#include <interfaces/range.h>

namespace zd {

class Storage;
class HeuristicStateManager;
class Vx2ProductSettingsReceiver;

// What a reset reaches of the main object. `tracer` and `self` are the main object's own tracer
// and address, under which the reset traces; `states` may be null (the statistics then carry no
// heuristic states), the others must be given.
struct RulesResetParts {
    oxq::ITracer* tracer;
    const void* self;
    oxq::IServiceLocator* sl;
    Storage& storage;
    HeuristicStateManager* states;
    Vx2ProductSettingsReceiver& settings;
};

// Fetches the excluder (0xAA0350A7) anew and has the storage re-check the log with it; the
// answer is the re-check's, or the locator's code when there is no excluder (then nothing else
// happens). The statistics are asked for whatever the re-check answered; nothing in them changes
// the answer, and no exception leaves.
oxq::result_t HandleRulesReset(const RulesResetParts& parts,
                               const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) noexcept;

}  // namespace zd
