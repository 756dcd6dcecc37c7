// Every process-wide static object of the library, defined in this one translation unit so that
// loading builds them in the order below and unloading destroys them in the reverse order (each
// registers its destruction with the exit list as it is built): SQLite is shut down last, after
// everything that could still use it.

#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/system/sync/critical_section.h>
#include <core/exports.h>
#include <core/module_tracer_ref.h>
#include <core/zandrel.h>
#include <db/sqlite_library_guard.h>
#include <storage/defaults.h>

#include <cstdint>

// 1. The serialization descriptor pointers of the record types, linked to one another;
// 2. then the nested type records of those descriptors.
#include <statistics/ser_statics.inc>

namespace {

// 3. SQLite, started here and shut down last.
const db::SqliteLibraryGuard g_sqliteLibrary;

}  // namespace

// 4. The storage's two process-wide default values: an empty path and 32 zero bytes.
namespace zd {

const vx::heuristic_detect_log::EventObjectInfo DefaultObjectInfo{};
const vx::heuristic_detect_log::EventObjectInfo DefaultProcessInfo{};

}  // namespace zd

namespace {

// 5. The tracer lock: guards the tracer user count and every write of the module-wide tracer.
// Initialised as it is built and deleted as it is destroyed, after the tracer holder below has
// released the tracer under it.
oxq::CriticalSection g_tracerLock;
// Live ModuleTracerRef instances; constant-initialised.
constinit std::uint32_t g_tracerUsers OXQ_GUARDED_BY(g_tracerLock) = 0;

// The module-wide tracer slot is the runtime's and carries no lock of its own: the writes made
// here go through these two, which the analysis holds to the tracer lock.
void storeTracer(oxq::ITracer* tracer) noexcept OXQ_REQUIRES(g_tracerLock) {
    oxq::module::detail::TracerSlot().store(tracer, std::memory_order_release);
}

oxq::ITracer* takeTracer() noexcept OXQ_REQUIRES(g_tracerLock) {
    return oxq::module::detail::TracerSlot().exchange(nullptr, std::memory_order_acq_rel);
}

// What a ModuleTracerRef does as it is made and destroyed, in functions of their own: the
// analysis does not look inside constructors and destructors.
void takeTracerShare(oxq::IServiceLocator* locator) noexcept {
    oxq::CriticalSectionGuard guard(g_tracerLock);
    ++g_tracerUsers;
    if (oxq::module::detail::TracerSlot().load(std::memory_order_relaxed) == nullptr) {
        // A refusal leaves the slot empty; the next main object tries again.
        oxq::ITracer* tracer = nullptr;
        (void)locator->GetInterface(oxq::ITracer::IID, 0, reinterpret_cast<void**>(&tracer));
        storeTracer(tracer);
    }
}

// The tracer to release when this was the last share, else null.
oxq::ITracer* giveTracerShareBack() noexcept {
    oxq::CriticalSectionGuard guard(g_tracerLock);
    return --g_tracerUsers == 0 ? takeTracer() : nullptr;
}

// 6. The module-wide tracer slot, empty at load. Still held at unload only when the host unloads
// the library with a main object alive: then it is released once, here.
void initModuleTracerHolder() noexcept {
    oxq::module::detail::TracerSlot().store(nullptr, std::memory_order_release);
}

void releaseModuleTracer() noexcept {
    oxq::ITracer* tracer = nullptr;
    {
        oxq::CriticalSectionGuard guard(g_tracerLock);
        tracer = takeTracer();
    }
    if (tracer != nullptr) {
        tracer->Release();
    }
}

struct ModuleTracerHolder {
    ModuleTracerHolder() noexcept { initModuleTracerHolder(); }
    ~ModuleTracerHolder() { releaseModuleTracer(); }
};

const ModuleTracerHolder g_moduleTracerHolder;

}  // namespace

ModuleTracerRef::ModuleTracerRef(oxq::IServiceLocator* locator) noexcept {
    takeTracerShare(locator);
}

ModuleTracerRef::~ModuleTracerRef() {
    oxq::ITracer* const released = giveTracerShareBack();
    if (released != nullptr) {
        released->Release();
    }
}

extern "C" oxq::result_t oxqGetObjectFactory(oxq::IServiceLocator* locator, std::uint32_t classId,
                                             oxq::IObjectFactory** factory) noexcept {
    if (factory == nullptr) {
        return oxq::results::InvalidArgument;
    }
    if (classId != zd::CLSID_ZANDREL) {
        *factory = nullptr;
        return oxq::results::NotImplemented;
    }
    zd::ZandrelFactory* created = nullptr;
    const oxq::result_t result = oxq::SimpleObjectFactory::CreateInstance(locator, &created);
    if (oxq::Failed(result)) {
        return result;
    }
    // The host ends up with the only reference.
    const oxq::result_t answer =
        created->QueryInterface(oxq::IObjectFactory::IID, reinterpret_cast<void**>(factory));
    created->Release();
    return answer;
}

extern "C" oxq::result_t oxqCanUnloadModule() noexcept {
    return oxq::module::GetObjectCount() == 0 ? oxq::results::NoError : oxq::results::False;
}

oxq::ITracer* GetTracer() noexcept {
    return oxq::module::GetTracer();
}
