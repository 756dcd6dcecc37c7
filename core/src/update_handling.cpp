/*
 * Carries out the update calls of the main object on the state passed in. Verifying computes flags
 * only for the trace and may check the storage's files, while handling computes them again, stores
 * them and may queue a notification. Each step exists for two descriptions of an update, a
 * category list and a storage record, and both handling paths meet in storeFlags.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <core/startup_services.h>
#include <core/update_flags.h>
#include <core/update_handling.h>

namespace zd::update {

namespace {

using app_core::service_manager::StorageUpdateInfo;
using app_core::service_manager::UpdateCategory;

// A heuristics update also queues the change announcement. Without a thread pool the scheduler
// returns quietly, and the flags are stored all the same.
void storeFlags(const MainObjectState& state, std::uint32_t flags) noexcept {
    OXQ_TRACE(state.tracer, oxq::trace::levels::Info, "zd::Zandrel::handleUpdate")
        << "flags: " << oxq::trace::Result{flags};
    // Posted before the lock is taken: nothing is called under it.
    if ((flags & UpdateFlagHeuristics) != 0) {
        scheduleHeuristicInfoChangedNotification(state.serviceLocator, state.threadPool);
    }
    oxq::CriticalSectionGuard guard(state.lock);
    // Assigned, not combined: an update that touches no known file resets the flags of an earlier
    // one to 0.
    state.updateFlags = flags;
}

}  // namespace

// Accepts every category update; the flags reach the log and nothing else.
oxq::result_t VerifyUpdate(const MainObjectState& state,
                           const oxq::types::vector_t<UpdateCategory>& categories) noexcept {
    // The record is leased first, so the flags are computed only when level 700 is granted.
    OXQ_TRACE(state.tracer, oxq::trace::levels::Info, "zd::Zandrel::VerifyUpdate")
        << state.object << ", flags: " << oxq::trace::Result{getUpdateFlags(categories)};
    return oxq::results::NoError;
}

oxq::result_t VerifyUpdate(const MainObjectState& state, app_core::service_manager::IFileStorage* storage,
                           const StorageUpdateInfo& info) noexcept {
    OXQ_TRACE(state.tracer, oxq::trace::levels::Info, "zd::Zandrel::VerifyUpdate")
        << state.object << ", flags: " << oxq::trace::Result{getUpdateFlags(info)};
    // Without a storage there are no files to check, so the update is accepted.
    if (storage == nullptr) {
        return oxq::results::NoError;
    }
    const oxq::check::Site site{state.tracer, "zd::Zandrel::VerifyUpdate"};
    const oxq::result_t res =
        OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Check, validateUpdatableFiles(storage));
    // Failure codes such as BasesCorrupted pass through, while any success code is reduced to
    // NoError.
    return oxq::Failed(res) ? res : oxq::results::NoError;
}

oxq::result_t HandleUpdate(const MainObjectState& state,
                           const oxq::types::vector_t<UpdateCategory>& categories) noexcept {
    OXQ_TRACE(state.tracer, oxq::trace::levels::Info, "zd::Zandrel::HandleUpdate") << state.object;
    handleUpdate(state, categories);
    return oxq::results::NoError;
}

// Success is reported whatever happens inside, since neither computing the flags nor queuing the
// announcement returns an error.
oxq::result_t HandleUpdate(const MainObjectState& state, const StorageUpdateInfo& info) noexcept {
    OXQ_TRACE(state.tracer, oxq::trace::levels::Info, "zd::Zandrel::HandleUpdate") << state.object;
    handleUpdate(state, info);
    return oxq::results::NoError;
}

// Verification stores nothing that would need undoing, and flags stored by an earlier HandleUpdate
// stay as they are.
oxq::result_t RollbackUpdate(const MainObjectState& state) noexcept {
    OXQ_TRACE(state.tracer, oxq::trace::levels::Info, "zd::Zandrel::RollbackUpdate") << state.object;
    return oxq::results::NoError;
}

// The flags are computed before storeFlags takes the lock, so walking a long file list does not
// hold up readers of the flags.
void handleUpdate(const MainObjectState& state,
                  const oxq::types::vector_t<UpdateCategory>& categories) noexcept {
    storeFlags(state, getUpdateFlags(categories));
}

void handleUpdate(const MainObjectState& state, const StorageUpdateInfo& info) noexcept {
    storeFlags(state, getUpdateFlags(info));
}

}  // namespace zd::update
