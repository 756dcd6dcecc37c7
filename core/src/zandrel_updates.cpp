// The main object's update slots: each forwards to the update handling with what it reads of the
// object.

#include <core/update_handling.h>
#include <core/zandrel.h>

namespace zd {

using app_core::service_manager::IFileStorage;
using app_core::service_manager::StorageUpdateInfo;
using app_core::service_manager::UpdateCategory;

update::MainObjectState Zandrel::updateState() noexcept {
    return {static_cast<const void*>(this),
            GetTracer(),
            GetServiceLocator(),
            m_threadPool,
            m_lock,
            m_updateFlags};
}

oxq::result_t Zandrel::VerifyUpdate(const oxq::types::vector_t<UpdateCategory>& categories) noexcept {
    return update::VerifyUpdate(updateState(), categories);
}

oxq::result_t Zandrel::HandleUpdate(const oxq::types::vector_t<UpdateCategory>& categories) noexcept {
    return update::HandleUpdate(updateState(), categories);
}

// Both interfaces' slots: nothing is undone.
oxq::result_t Zandrel::RollbackUpdate() noexcept {
    return update::RollbackUpdate(updateState());
}

oxq::result_t Zandrel::VerifyUpdate(IFileStorage* storage, const StorageUpdateInfo& info) noexcept {
    return update::VerifyUpdate(updateState(), storage, info);
}

// The storage itself is not looked at: the names in `info` decide.
oxq::result_t Zandrel::HandleUpdate(IFileStorage* /*storage*/, const StorageUpdateInfo& info) noexcept {
    return update::HandleUpdate(updateState(), info);
}

}  // namespace zd
