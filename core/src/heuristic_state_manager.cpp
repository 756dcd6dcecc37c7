/*
 * Keeps a table of heuristic states by id and reports its changes to a listener fetched from the
 * service locator at construction. The changing calls share one pattern: take the lock, alter the
 * table, release the lock, then notify, so the listener never runs under the lock. For that reason
 * two threads' notifications can arrive in a different order from their changes. Readers get
 * copies, not references into the table.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/heuristic_state_manager.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace zd {

// A failed lookup throws, so a manager that exists has its sink and notify can call it without a
// check.
HeuristicStateManager::HeuristicStateManager(oxq::IServiceLocator* sl) {
    const oxq::check::Site site{"zd::HeuristicStateManager::HeuristicStateManager"};
    OXQ_THROW_IF_FAILED(site, oxq::trace::levels::Error, oxq::GetInterface(sl, m_stateEventsSink.Ref()));
}

HeuristicStateManager::~HeuristicStateManager() = default;

// The table is copied into a local vector first, so an exception while copying returns an error
// and leaves the caller's vector as it was.
oxq::result_t HeuristicStateManager::GetHeuristicStates(
    oxq::types::vector_t<vx::HeuristicState>& states) noexcept {
    try {
        oxq::types::vector_t<vx::HeuristicState> copy;
        {
            oxq::CriticalSectionGuard guard(m_lock);
            // One allocation under the lock; the hand-over below is a move.
            copy.reserve(static_cast<std::uint32_t>(m_states.size()));
            for (const auto& [id, data] : m_states) {
                copy.push_back(vx::HeuristicState{id, data});
            }
        }
        states = std::move(copy);
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN("zd::HeuristicStateManager::GetHeuristicStates")
}

// The data is copied while the lock is held. On NotFound nothing is written to *state, so read it
// only after success.
oxq::result_t HeuristicStateManager::GetHeuristicState(std::uint32_t id, vx::HeuristicState* state) noexcept {
    oxq::CriticalSectionGuard guard(m_lock);
    const auto it = m_states.find(id);
    if (it == m_states.end()) {
        return oxq::results::NotFound;
    }
    *state = vx::HeuristicState{id, it->second};
    return oxq::results::NoError;
}

oxq::result_t HeuristicStateManager::AddHeuristicState(std::uint32_t id,
                                                       const vx::HeuristicStateData& stateData,
                                                       bool doNotify) noexcept {
    const oxq::check::Site site{"zd::HeuristicStateManager::AddHeuristicState"};
    try {
        {
            oxq::CriticalSectionGuard guard(m_lock);
            // emplace does not overwrite: adding id 7 twice keeps the first data, and the second
            // call returns AlreadyExists without a notification.
            const auto res = m_states.emplace(id, stateData);
            OXQ_RETURN_IF(site, oxq::trace::levels::Error, !res.second, oxq::results::AlreadyExists);
        }
        if (doNotify) {
            // Passes the caller's data rather than the table entry, which another thread may
            // change or erase once the lock is released.
            notify(id, nullptr, &stateData);
        }
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN(site.function)
}

oxq::result_t HeuristicStateManager::UpdateHeuristicState(std::uint32_t id,
                                                          const vx::HeuristicStateData& oldState,
                                                          const vx::HeuristicStateData& newState) noexcept {
    try {
        {
            oxq::CriticalSectionGuard guard(m_lock);
            // One lookup either inserts or finds the entry, so an unknown id is simply added and
            // an update does not answer NotFound.
            const auto res = m_states.emplace(id, newState);
            if (!res.second) {
                OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Detail,
                          "zd::HeuristicStateManager::UpdateHeuristicState")
                    << "Found old state data: " << res.first->second;
                // Must follow the trace above, which prints the value being replaced.
                res.first->second = newState;
            }
        }
        // The caller's view of the old state, whatever the table held.
        notify(id, &oldState, &newState);
        return oxq::results::NoError;
    }
    OXQ_CATCH_RETURN("zd::HeuristicStateManager::UpdateHeuristicState")
}

oxq::result_t HeuristicStateManager::RemoveHeuristicState(std::uint32_t id) noexcept {
    vx::HeuristicStateData removed;
    {
        oxq::CriticalSectionGuard guard(m_lock);
        const auto it = m_states.find(id);
        if (it == m_states.end()) {
            return oxq::results::NotFound;
        }
        // Copied before the erase invalidates the iterator, because the notification needs the
        // data after the unlock.
        removed = it->second;
        m_states.erase(it);
    }
    notify(id, &removed, nullptr);
    return oxq::results::NoError;
}

oxq::result_t HeuristicStateManager::RemoveHeuristicStates() noexcept {
    // The new empty table takes no memory, so emptying cannot run out of it; the old entries are
    // announced and freed outside the lock.
    static_assert(std::is_nothrow_default_constructible_v<Table>);
    Table old;
    {
        oxq::CriticalSectionGuard guard(m_lock);
        // Entries that other threads add while the old ones are being announced go into the new
        // table and stay there.
        old.swap(m_states);
    }
    for (const auto& [id, data] : old) {
        notify(id, &data, nullptr);
    }
    return oxq::results::NoError;
}

// A null oldState means added, a null newState means removed, and both set means updated. The
// pointers refer to arguments or locals of the calling method, so a listener has to copy what it
// wants to keep.
void HeuristicStateManager::notify(std::uint32_t id, const vx::HeuristicStateData* oldState,
                                   const vx::HeuristicStateData* newState) noexcept {
    // The listener's answer changes nothing here.
    (void)m_stateEventsSink->OnHeuristicStateChanged(id, oldState, newState);
}

oxq::trace::detail::TraceStream& operator<<(oxq::trace::detail::TraceStream& stream,
                                            const vx::HeuristicStateData& data) noexcept {
    return stream << "[" << data.value << ":" << data.extra << "]";
}

}  // namespace zd
