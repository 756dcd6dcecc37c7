#pragma once
// zd::Zandrel, the component's main object: the one object the host creates through the class
// factory, and the owner of everything else. The host's service manager drives its life:
// created with a service locator, Construct (the database directory), Verify (builds the
// component, optionally taking over from the instance it replaces), Init, SetStorage, then the
// event-log, state and update calls, and the last Release (FinalRelease, then the destructor).

#include <component/oxq/rtl/object.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/object_root.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/wz.h>
#include <component/oxq/system/sync/critical_section.h>
#include <core/exclusion_proxy.h>
#include <core/module_tracer_ref.h>
#include <core/product_settings_receiver.h>
#include <core/update_handling.h>
#include <interfaces/event_log.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/internal_data.h>
#include <interfaces/product_settings.h>
#include <interfaces/service_manager.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zd {

class Zandrel;
class Storage;
class HeuristicStateManager;

}  // namespace zd

OXQ_WZ_TAG(zd::Zandrel);

namespace zd {

class Zandrel : public app_core::service_manager::IObjectState,
                public app_core::service_manager::IUpdateDelegate,
                public app_core::service_manager::IStorageObjectState,
                public app_core::service_manager::IStorageUpdateDelegate,
                public vx::heuristic_detect_log::IEventLogProviderConstruct,
                public vx::heuristic_detect_log::IEventLogProvider,
                public IEventLogUpdater,
                public IEventLogRequester,
                public vx::IHeuristicStateProvider,
                public IHeuristicStateManager,
                public IExcludeManagerEventsHandler,
                public IInternalData,
                public wz::tag<Zandrel>,
                public oxq::ObjectRootEx<oxq::CompositeServiceStrategyHelper<
                    oxq::AllocatorProvider, oxq::TracerProvider, oxq::ServiceLocatorProvider>> {
public:
    // Every base but IExcludeManagerEventsHandler, which only the exclusion proxy reaches.
    using Interfaces = oxq::InterfaceList<
        app_core::service_manager::IObjectState, app_core::service_manager::IUpdateDelegate,
        app_core::service_manager::IStorageObjectState, app_core::service_manager::IStorageUpdateDelegate,
        vx::heuristic_detect_log::IEventLogProviderConstruct, vx::heuristic_detect_log::IEventLogProvider,
        IEventLogUpdater, IEventLogRequester, vx::IHeuristicStateProvider, IHeuristicStateManager,
        IInternalData>;

    // Keeps the locator's allocator and tracer (throws GetInterfaceException when either is
    // missing) and the locator itself, and takes a share of the module-wide tracer.
    explicit Zandrel(oxq::IServiceLocator* locator);
    ~Zandrel();

    Zandrel(const Zandrel&) = delete;
    Zandrel& operator=(const Zandrel&) = delete;

    // Shuts down the exclusion proxy, then the settings receiver, so that no host event reaches
    // the object once its last reference is gone.
    void FinalRelease();

    // IObjectState. Verify builds the component; a second Verify once something is built answers
    // 0x8000006A "Invalid state" and changes nothing.
    oxq::result_t OXQ_STDCALL Verify(oxq::IObject* prevInstance) noexcept override;
    oxq::result_t OXQ_STDCALL Init() noexcept override;

    // IUpdateDelegate
    oxq::result_t OXQ_STDCALL VerifyUpdate(
        const oxq::types::vector_t<app_core::service_manager::UpdateCategory>& categories) noexcept override;
    oxq::result_t OXQ_STDCALL HandleUpdate(
        const oxq::types::vector_t<app_core::service_manager::UpdateCategory>& categories) noexcept override;
    // Also IStorageUpdateDelegate's: both slots run this one operation.
    oxq::result_t OXQ_STDCALL RollbackUpdate() noexcept override;

    // IStorageObjectState: only traced; the storage is not kept.
    oxq::result_t OXQ_STDCALL SetStorage(app_core::service_manager::IFileStorage* storage) noexcept override;

    // IStorageUpdateDelegate
    oxq::result_t OXQ_STDCALL
    VerifyUpdate(app_core::service_manager::IFileStorage* storage,
                 const app_core::service_manager::StorageUpdateInfo& info) noexcept override;
    oxq::result_t OXQ_STDCALL
    HandleUpdate(app_core::service_manager::IFileStorage* storage,
                 const app_core::service_manager::StorageUpdateInfo& info) noexcept override;

    // IEventLogProviderConstruct: keeps the database directory; null answers 0x80000046.
    oxq::result_t OXQ_STDCALL
    Construct(const vx::heuristic_detect_log::EventLogProviderSettings* settings) noexcept override;

    // The event-log and state operations trace the call through the object's own tracer, then
    // answer what the storage (event log) or the state manager (states) answers. Until a Verify
    // has built that part they answer 0x8000006B "Not initialized" and touch nothing, not even
    // the tracer.

    // IEventLogProvider
    oxq::result_t OXQ_STDCALL GetEventRecordsCount(std::uint32_t heurId,
                                                   std::uint64_t* count) noexcept override;
    oxq::result_t OXQ_STDCALL GetEventRecordIds(std::uint32_t heurId, std::uint64_t offset,
                                                std::uint64_t count,
                                                oxq::range_t<std::uint64_t>& ids) noexcept override;
    oxq::result_t OXQ_STDCALL
    GetEventRecords(std::uint32_t heurId, std::uint64_t offset, std::uint64_t count,
                    oxq::range_t<vx::heuristic_detect_log::EventRecord>& records) noexcept override;
    // Up to RecordsBucketSize records asked for (the smaller of the two ranges) are read by the
    // fixed statement, more through the temporary id table.
    oxq::result_t OXQ_STDCALL
    GetEventRecordsById(const oxq::range_t<std::uint64_t>& ids,
                        oxq::range_t<vx::heuristic_detect_log::EventRecord>& records) noexcept override;
    oxq::result_t OXQ_STDCALL
    ApproveEventRecords(const oxq::range_t<std::uint64_t>& recordIds) noexcept override;
    oxq::result_t OXQ_STDCALL GetDetectCount(std::uint32_t heurId, std::uint64_t* count) noexcept override;

    // IEventLogUpdater
    oxq::result_t OXQ_STDCALL SaveDetectInfo(const DetectInfo& info) noexcept override;
    oxq::result_t OXQ_STDCALL HeuristicLearningComplete(std::uint32_t heurId) noexcept override;
    oxq::result_t OXQ_STDCALL SetHeuristicLearningPeriodBegin(std::uint32_t heurId,
                                                              std::uint64_t timestamp) noexcept override;

    // IEventLogRequester
    oxq::result_t OXQ_STDCALL GetLearningData(std::uint32_t heurId, std::uint32_t heurSubId,
                                              oxq::types::vector_t<unsigned char>& data) noexcept override;

    // IHeuristicStateProvider
    oxq::result_t OXQ_STDCALL
    GetHeuristicStates(oxq::types::vector_t<vx::HeuristicState>& states) noexcept override;
    oxq::result_t OXQ_STDCALL GetHeuristicState(std::uint32_t id,
                                                vx::HeuristicState* state) noexcept override;

    // IHeuristicStateManager
    oxq::result_t OXQ_STDCALL AddHeuristicState(std::uint32_t id, const vx::HeuristicStateData& stateData,
                                                bool doNotify) noexcept override;
    oxq::result_t OXQ_STDCALL UpdateHeuristicState(std::uint32_t id, const vx::HeuristicStateData& oldState,
                                                   const vx::HeuristicStateData& newState) noexcept override;
    oxq::result_t OXQ_STDCALL RemoveHeuristicState(std::uint32_t id) noexcept override;
    oxq::result_t OXQ_STDCALL RemoveHeuristicStates() noexcept override;

    // IExcludeManagerEventsHandler
    oxq::result_t OXQ_STDCALL
    OnRulesReset(const oxq::range_t<exclude::zandrel::ExclusionRule>& rules) noexcept override;

    // IInternalData: version 1, and the flags of the last handled update.
    std::uint32_t OXQ_STDCALL GetInternalDataVersion() noexcept override;
    std::uint32_t OXQ_STDCALL GetUpdateFlags() noexcept override;

private:
    // True once a Verify has built any part that a second one would replace.
    bool started() const noexcept;

    // What the update operations use of the object, for one call.
    update::MainObjectState updateState() noexcept;

    ModuleTracerRef m_moduleTracerRef;
    // Guards m_dbPath and m_updateFlags, nothing else.
    oxq::CriticalSection m_lock;
    oxq::string16_t m_dbPath OXQ_GUARDED_BY(m_lock);
    // The parts below (all but m_updateFlags) are written only by Verify and the destructor; the
    // event-log, state and rules-reset operations read them without a lock, as the host calls
    // none of those at the same time as either.
    std::unique_ptr<Storage> m_storage;
    std::uint32_t m_updateFlags OXQ_GUARDED_BY(m_lock) = 0;
    oxq::objptr_t<Vx2ProductSettingsReceiverObject> m_vxProductSettings;
    oxq::objptr_t<ExcludeManagerEventsHandlerProxyObject> m_emehProxy;
    std::unique_ptr<HeuristicStateManager> m_hsm;
    // m_hsm as a rules reset reads it: the proxy is subscribed before the state manager is made,
    // so a reset on a host thread can run while Verify is still building.
    std::atomic<HeuristicStateManager*> m_hsmForReset{nullptr};
    oxq::objptr_t<oxq::IThreadPool> m_threadPool;
    oxq::objptr_t<exclude::zandrel::IExcluder> m_excluder;
};

// The completed main object, and the class factory that creates it.
using ZandrelObject = oxq::Object<Zandrel, oxq::LocatorObjectFactory>;
using ZandrelFactory =
    oxq::Object<oxq::GenericObjectFactory<Zandrel, ZandrelObject>, oxq::SimpleObjectFactory>;

}  // namespace zd
