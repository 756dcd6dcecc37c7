#pragma once
// The bodies of the main object's update operations (IUpdateDelegate and IStorageUpdateDelegate).
// They live apart from the main object so that each of its update slots is one forward:
//
//   oxq::result_t Zandrel::HandleUpdate(const oxq::types::vector_t<UpdateCategory>& categories) {
//       return update::HandleUpdate(updateState(), categories);
//   }
//
// Records go through the main object's own tracer under "zd::Zandrel::<operation>"; the flag
// functions of update_flags.h trace through the module-wide tracer.

#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/types.h>
#include <component/oxq/rtl/vector.h>
#include <component/oxq/system/sync/critical_section.h>
#include <interfaces/update.h>

#include <cstdint>

namespace zd::update {

// What the update operations use of the main object, by reference, for one call.
struct MainObjectState {
    const void* object;                                 // the main object's address, for the records
    oxq::ITracer* tracer;                               // the main object's own tracer (null: no records)
    oxq::IServiceLocator* serviceLocator;               // handed to the notification
    const oxq::objptr_t<oxq::IThreadPool>& threadPool;  // null until Verify made it
    oxq::CriticalSection& lock;                         // the object lock, guarding updateFlags
    std::uint32_t& updateFlags OXQ_GUARDED_BY(lock);    // the flags of the last handled update
};

// IUpdateDelegate::VerifyUpdate: 0. The flags are computed and traced only when the tracer
// grants level 700.
oxq::result_t VerifyUpdate(
    const MainObjectState& state,
    const oxq::types::vector_t<app_core::service_manager::UpdateCategory>& categories) noexcept;

// IStorageUpdateDelegate::VerifyUpdate: 0 for a null storage or one whose rule files are not
// empty; otherwise the code of validateUpdatableFiles, traced at 300.
oxq::result_t VerifyUpdate(const MainObjectState& state, app_core::service_manager::IFileStorage* storage,
                           const app_core::service_manager::StorageUpdateInfo& info) noexcept;

// HandleUpdate of both interfaces: traces the address, runs handleUpdate, answers 0.
oxq::result_t HandleUpdate(
    const MainObjectState& state,
    const oxq::types::vector_t<app_core::service_manager::UpdateCategory>& categories) noexcept;
oxq::result_t HandleUpdate(const MainObjectState& state,
                           const app_core::service_manager::StorageUpdateInfo& info) noexcept;

// RollbackUpdate of both interfaces: traces the address, answers 0; nothing is undone.
oxq::result_t RollbackUpdate(const MainObjectState& state) noexcept;

// Computes the update's flags, posts one heuristic-information-changed notification on the pool
// when they hold UpdateFlagHeuristics, then replaces updateFlags under the lock.
void handleUpdate(const MainObjectState& state,
                  const oxq::types::vector_t<app_core::service_manager::UpdateCategory>& categories) noexcept;
void handleUpdate(const MainObjectState& state,
                  const app_core::service_manager::StorageUpdateInfo& info) noexcept;

}  // namespace zd::update
