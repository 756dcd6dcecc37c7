// The main object's side of an exclusion-rules reset, reached only through the exclusion proxy,
// which holds its lock for the whole call.

#include <core/heuristic_state_manager.h>
#include <core/rules_reset.h>
#include <core/zandrel.h>
#include <storage/storage.h>

namespace zd {

oxq::result_t Zandrel::OnRulesReset(const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) noexcept {
    // The proxy is made after the storage and the receiver and both outlive it, so both are there
    // whenever it calls; the state manager may not be there yet (Verify still building) or at all
    // (a failed Verify), and the statistics then carry no states.
    const RulesResetParts parts{GetTracer(),
                                static_cast<const void*>(this),
                                GetServiceLocator(),
                                *m_storage,
                                m_hsmForReset.load(std::memory_order_acquire),
                                *m_vxProductSettings.get()};
    return HandleRulesReset(parts, rules);
}

}  // namespace zd
