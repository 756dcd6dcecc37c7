#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <component/oxq/system/file/filesystem.h>
#include <core/zandrel.h>

#include <exception>
#include <utility>

#include "startup_services.h"

namespace zd {

namespace {

using oxq::trace::levels::Check;
using oxq::trace::levels::Error;
using oxq::trace::levels::Info;

// The answer of an operation whose work has not landed yet: "Not initialized" while the part it
// forwards to is missing, so that a call before Verify touches nothing.
oxq::result_t pendingAnswer(bool partBuilt) noexcept {
    return partBuilt ? oxq::results::NotImplemented : oxq::results::NotInitialized;
}

}  // namespace

Zandrel::Zandrel(oxq::IServiceLocator* locator) : ObjectRootEx(locator), m_moduleTracerRef(locator) {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::Zandrel") << static_cast<const void*>(this);
}

Zandrel::~Zandrel() {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::~Zandrel") << static_cast<const void*>(this);
    // Stopped before anything a queued task uses is released; the results are of no use here.
    if (m_threadPool) {
        (void)m_threadPool->Stop();
        (void)m_threadPool->Deinit();
    }
    // The members go in reverse order of declaration: the excluder, the pool, the state manager,
    // the proxy, the receiver, the storage, the directory, the lock and the tracer share; then
    // the root's locator, tracer and allocator.
}

void Zandrel::FinalRelease() {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::FinalRelease") << static_cast<const void*>(this);
    // The exclusion proxy's Shutdown, then the settings receiver's, go here with those parts:
    // each unsubscribes from the host, so no host event reaches the object after this.
}

bool Zandrel::started() const noexcept {
    return m_storage || m_vxProductSettings || m_emehProxy || m_hsm || m_threadPool;
}

oxq::result_t Zandrel::Construct(const vx::heuristic_detect_log::EventLogProviderSettings* settings) {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::Construct") << static_cast<const void*>(this);
    const oxq::check::Site site{GetTracer(), "zd::Zandrel::Construct"};
    OXQ_RETURN_IF(site, Error, !settings, oxq::results::InvalidArgument);
    try {
        oxq::CriticalSectionGuard guard(m_lock);
        m_dbPath = settings->dbPath;
        return 0;
    } catch (const std::exception&) {
        return vx::TraceAndTranslateException("zd::Zandrel::Construct");
    }
}

oxq::result_t Zandrel::Verify(oxq::IObject* prevInstance) {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::Verify") << static_cast<const void*>(this);
    const oxq::check::Site site{GetTracer(), "zd::Zandrel::Verify"};
    // Building again would leave the first receiver and proxy subscribed with nobody to shut
    // them down.
    OXQ_RETURN_IF(site, Error, started(), oxq::results::InvalidState);
    try {
        oxq::IServiceLocator* const sl = GetServiceLocator();

        oxq::string16_t dbPath;
        {
            oxq::CriticalSectionGuard guard(m_lock);
            dbPath = m_dbPath;
        }
        const oxq::string16_t dbFileName = getDbFileName(sl, dbPath);

        const oxq::string16_t dbDirectory = dbDirectoryOf(dbFileName);
        (void)OXQ_LOG_IF_FAILED(site, Error, oxq::filesystem::CreateDirectoryRecursively(dbDirectory));

        oxq::objptr_t<vx::heuristic_detect_log::IEventLogProviderEvents> eventLogProviderEvents;
        OXQ_THROW_IF_FAILED(site, Check, oxq::GetInterface(sl, eventLogProviderEvents.Ref()));

        // The storage (file name and listener), the settings receiver, the exclusion proxy and the
        // state manager are built here, in that order, as their parts land.

        m_threadPool = createThreadPool(sl);

        if (prevInstance != nullptr) {
            // The state copy from the previous instance goes first here, with the state manager.
            oxq::objptr_t<IInternalData> internalData;
            if (oxq::Succeeded(oxq::QueryInterface(prevInstance, internalData.Ref())) && internalData) {
                const std::uint32_t flags = internalData->GetUpdateFlags();
                {
                    oxq::CriticalSectionGuard guard(m_lock);
                    m_updateFlags = flags;
                }
                scheduleHeuristicInfoChangedNotification(sl, m_threadPool);
            }
        }

        // Held, never called: each rules reset fetches its own. Its absence is no failure.
        oxq::objptr_t<exclude::zandrel::IExcluder> excluder;
        if (oxq::Succeeded(oxq::GetInterface(sl, excluder.Ref())) && excluder) {
            m_excluder = std::move(excluder);
        }

        OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::Verify") << static_cast<const void*>(this) << ", end";
        return 0;
    } catch (const std::exception&) {
        return vx::TraceAndTranslateException("zd::Zandrel::Verify");
    }
}

oxq::result_t Zandrel::Init() {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::Init") << static_cast<const void*>(this);
    return 0;
}

oxq::result_t Zandrel::SetStorage(app_core::service_manager::IFileStorage* /*storage*/) {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::SetStorage") << static_cast<const void*>(this);
    return 0;
}

std::uint32_t Zandrel::GetInternalDataVersion() {
    return 1;
}

std::uint32_t Zandrel::GetUpdateFlags() {
    oxq::CriticalSectionGuard guard(m_lock);
    return m_updateFlags;
}

// ---- update handling -------------------------------------------------------------------------

oxq::result_t Zandrel::VerifyUpdate(const oxq::types::vector_t<app_core::service_manager::UpdateCategory>&) {
    return oxq::results::NotImplemented;
}

oxq::result_t Zandrel::HandleUpdate(const oxq::types::vector_t<app_core::service_manager::UpdateCategory>&) {
    return oxq::results::NotImplemented;
}

oxq::result_t Zandrel::RollbackUpdate() {
    return oxq::results::NotImplemented;
}

oxq::result_t Zandrel::VerifyUpdate(app_core::service_manager::IFileStorage*,
                                    const app_core::service_manager::StorageUpdateInfo&) {
    return oxq::results::NotImplemented;
}

oxq::result_t Zandrel::HandleUpdate(app_core::service_manager::IFileStorage*,
                                    const app_core::service_manager::StorageUpdateInfo&) {
    return oxq::results::NotImplemented;
}

// ---- event log ---------------------------------------------------------------------------------

oxq::result_t Zandrel::GetEventRecordsCount(std::uint32_t, std::uint64_t*) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::GetEventRecordIds(std::uint32_t, std::uint64_t, std::uint64_t,
                                         oxq::range_t<std::uint64_t>&) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::GetEventRecords(std::uint32_t, std::uint64_t, std::uint64_t,
                                       oxq::range_t<vx::heuristic_detect_log::EventRecord>&) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::GetEventRecordsById(const oxq::range_t<std::uint64_t>&,
                                           oxq::range_t<vx::heuristic_detect_log::EventRecord>&) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::ApproveEventRecords(const oxq::range_t<std::uint64_t>&) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::GetDetectCount(std::uint32_t, std::uint64_t*) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::SaveDetectInfo(const DetectInfo&) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::HeuristicLearningComplete(std::uint32_t) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::SetHeuristicLearningPeriodBegin(std::uint32_t, std::uint64_t) {
    return pendingAnswer(m_storage != nullptr);
}

oxq::result_t Zandrel::GetLearningData(std::uint32_t, std::uint32_t, oxq::types::vector_t<unsigned char>&) {
    return pendingAnswer(m_storage != nullptr);
}

// ---- heuristic states --------------------------------------------------------------------------

oxq::result_t Zandrel::GetHeuristicStates(oxq::types::vector_t<vx::HeuristicState>&) {
    return pendingAnswer(m_hsm != nullptr);
}

oxq::result_t Zandrel::GetHeuristicState(std::uint32_t, vx::HeuristicState*) {
    return pendingAnswer(m_hsm != nullptr);
}

oxq::result_t Zandrel::AddHeuristicState(std::uint32_t, const vx::HeuristicStateData&, bool) {
    return pendingAnswer(m_hsm != nullptr);
}

oxq::result_t Zandrel::UpdateHeuristicState(std::uint32_t, const vx::HeuristicStateData&,
                                            const vx::HeuristicStateData&) {
    return pendingAnswer(m_hsm != nullptr);
}

oxq::result_t Zandrel::RemoveHeuristicState(std::uint32_t) {
    return pendingAnswer(m_hsm != nullptr);
}

oxq::result_t Zandrel::RemoveHeuristicStates() {
    return pendingAnswer(m_hsm != nullptr);
}

// ---- exclusion rules ---------------------------------------------------------------------------

oxq::result_t Zandrel::OnRulesReset(const oxq::range_t<exclude::zandrel::ExclusionRule>&) {
    return oxq::results::NotImplemented;
}

}  // namespace zd
