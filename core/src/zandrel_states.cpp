// The main object's heuristic-state operations: one trace record through the object's own tracer,
// then the state manager's answer to the same arguments. The start-up hand-over comes through
// here too, so its removal and additions are traced like the host's calls.

#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/heuristic_state_manager.h>
#include <core/zandrel.h>

#include <cstdint>

namespace zd {

namespace {

using oxq::trace::levels::Detail;
using oxq::trace::levels::Info;

}  // namespace

// Reads and changes heuristic states through m_hsm, whose result code goes back to the caller
// unchanged. While m_hsm is null, every operation here answers NotInitialized, leaves its outputs
// untouched and writes no trace. Lookups are traced at Detail and changes at Info, so the two can
// be told apart by level.
oxq::result_t Zandrel::GetHeuristicStates(oxq::types::vector_t<vx::HeuristicState>& states) noexcept {
    if (!m_hsm) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetHeuristicStates") << static_cast<const void*>(this);
    return m_hsm->GetHeuristicStates(states);
}

oxq::result_t Zandrel::GetHeuristicState(std::uint32_t id, vx::HeuristicState* state) noexcept {
    if (!m_hsm) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Detail, "zd::Zandrel::GetHeuristicState")
        << static_cast<const void*>(this) << ", id: " << id;
    return m_hsm->GetHeuristicState(id, state);
}

// The doNotify flag is only traced and passed on; whatever notification follows is up to the state
// manager.
oxq::result_t Zandrel::AddHeuristicState(std::uint32_t id, const vx::HeuristicStateData& stateData,
                                         bool doNotify) noexcept {
    if (!m_hsm) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::AddHeuristicState")
        << static_cast<const void*>(this) << ", id: " << id << ", stateData: " << stateData
        << ", doNotify: " << doNotify;
    return m_hsm->AddHeuristicState(id, stateData, doNotify);
}

// Both the old and the new state are needed by the manager's call, so the caller has to supply the
// state it is replacing as well. The record is written before the manager answers: it shows the
// requested change, and a refused one looks the same in the trace.
oxq::result_t Zandrel::UpdateHeuristicState(std::uint32_t id, const vx::HeuristicStateData& oldState,
                                            const vx::HeuristicStateData& newState) noexcept {
    if (!m_hsm) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::UpdateHeuristicState")
        << static_cast<const void*>(this) << ", id: " << id << ", oldState: " << oldState
        << ", newState: " << newState;
    return m_hsm->UpdateHeuristicState(id, oldState, newState);
}

oxq::result_t Zandrel::RemoveHeuristicState(std::uint32_t id) noexcept {
    if (!m_hsm) {
        return oxq::results::NotInitialized;
    }
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::RemoveHeuristicState")
        << static_cast<const void*>(this) << ", id: " << id;
    return m_hsm->RemoveHeuristicState(id);
}

oxq::result_t Zandrel::RemoveHeuristicStates() noexcept {
    if (!m_hsm) {
        return oxq::results::NotInitialized;
    }
    // One record stands for the whole removal and names no ids, unlike RemoveHeuristicState, so
    // the trace does not tell which states were there.
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::RemoveHeuristicStates") << static_cast<const void*>(this);
    return m_hsm->RemoveHeuristicStates();
}

}  // namespace zd
