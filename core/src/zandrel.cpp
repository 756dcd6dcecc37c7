#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <component/oxq/system/file/filesystem.h>
#include <core/heuristic_state_manager.h>
#include <core/startup_services.h>
#include <core/zandrel.h>
#include <storage/storage.h>

#include <exception>
#include <utility>

namespace zd {

namespace {

using oxq::trace::levels::Check;
using oxq::trace::levels::Error;
using oxq::trace::levels::Info;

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
    // the proxy, the receiver, the storage (statements, then the connection), the directory, the
    // lock and the tracer share; then the root's locator, tracer and allocator.
}

void Zandrel::FinalRelease() {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::FinalRelease") << static_cast<const void*>(this);
    // Each unsubscribes from the host, so no host event reaches the object after this; the proxy
    // first, as it waits for a running rules reset that still reads the receiver.
    if (m_emehProxy) {
        m_emehProxy->Shutdown();
    }
    if (m_vxProductSettings) {
        m_vxProductSettings->Shutdown();
    }
}

bool Zandrel::started() const noexcept {
    return m_storage || m_vxProductSettings || m_emehProxy || m_hsm || m_threadPool;
}

oxq::result_t Zandrel::Construct(
    const vx::heuristic_detect_log::EventLogProviderSettings* settings) noexcept {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::Construct") << static_cast<const void*>(this);
    const oxq::check::Site site{GetTracer(), "zd::Zandrel::Construct"};
    OXQ_RETURN_IF(site, Error, !settings, oxq::results::InvalidArgument);
    try {
        oxq::CriticalSectionGuard guard(m_lock);
        m_dbPath = settings->dbPath;
        return 0;
    }
    OXQ_CATCH_RETURN("zd::Zandrel::Construct")
}

oxq::result_t Zandrel::Verify(oxq::IObject* prevInstance) noexcept {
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

        m_storage = std::make_unique<Storage>(dbFileName.c_str(), std::move(eventLogProviderEvents));

        m_vxProductSettings = wz::CreateInstance<Vx2ProductSettingsReceiver>();
        OXQ_THROW_IF_FAILED(site, Error, m_vxProductSettings->Initialize(sl));

        m_emehProxy = wz::CreateInstance<ExcludeManagerEventsHandlerProxy>();
        OXQ_THROW_IF_FAILED(site, Error, m_emehProxy->Initialize(sl, this));

        m_hsm.reset(new HeuristicStateManager(sl));
        m_hsmForReset.store(m_hsm.get(), std::memory_order_release);

        m_threadPool = createThreadPool(sl);

        if (prevInstance != nullptr) {
            // Through the object's own interface, so the removal and each addition are traced as
            // the host's calls are. A failure costs the states only; start-up goes on. The call
            // stays as written: its text is the trace's.
            // clang-format off
            (void)OXQ_LOG_IF_FAILED(site, Info,
                                    copyHeuristicStates(static_cast<IHeuristicStateManager *>(this), prevInstance));
            // clang-format on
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
    }
    OXQ_CATCH_RETURN("zd::Zandrel::Verify")
}

oxq::result_t Zandrel::Init() noexcept {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::Init") << static_cast<const void*>(this);
    return 0;
}

oxq::result_t Zandrel::SetStorage(app_core::service_manager::IFileStorage* /*storage*/) noexcept {
    OXQ_TRACE(GetTracer(), Info, "zd::Zandrel::SetStorage") << static_cast<const void*>(this);
    return 0;
}

std::uint32_t Zandrel::GetInternalDataVersion() noexcept {
    return 1;
}

std::uint32_t Zandrel::GetUpdateFlags() noexcept {
    oxq::CriticalSectionGuard guard(m_lock);
    return m_updateFlags;
}

}  // namespace zd
