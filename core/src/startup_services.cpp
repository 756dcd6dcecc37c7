/*
 * Supplies the steps Verify runs while starting: naming the database file, finding its directory,
 * creating the thread pool, copying heuristic states from a previous instance and queuing a change
 * notice. The functions share no state and work only on their arguments. Failures surface
 * differently: the file name comes back empty, the pool throws, the state copy returns a result
 * code, and the scheduling only logs.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/runnable_adapter.h>
#include <component/oxq/rtl/trace.h>
#include <component/oxq/rtl/vector.h>
#include <component/oxq/system/environment.h>
#include <component/oxq/system/file/filesystem.h>
#include <core/startup_services.h>
#include <interfaces/heuristic_info.h>

#include <exception>

namespace zd {

namespace {

using NotificationTask = oxq::RunnableAdapter<void (*)(oxq::IServiceLocator*), oxq::IServiceLocator*,
                                              oxq::detail::NullType, oxq::detail::NullType>;

}  // namespace

oxq::string16_t getDbFileName(oxq::IServiceLocator* sl, const oxq::string16_t& configuredPath) {
    const oxq::check::Site site{"zd::`anonymous-namespace'::getDbFileName"};
    OXQ_TRACE(site.tracer, oxq::trace::levels::Detail, site.function);

    oxq::string16_t dbPath(configuredPath);
    if (dbPath.empty()) {
        // The default already ends in a separator and makes the string non-empty, which the read
        // of the last character below depends on.
        dbPath.assign(u"%DataRoot%/VxmrHist/");
    }
    // Tested before the expansion: a reference gets its separator whatever it expands to.
    const char16_t last = dbPath.data()[dbPath.size() - 1];
    // Either slash counts, so "C:\Logs" becomes "C:\Logs/" while "C:\Logs\" stays as it is.
    if (last != u'\\' && last != u'/') {
        dbPath.append(u"/");
    }

    oxq::string16_t dbFileName;
    OXQ_RETURN_IF(site, oxq::trace::levels::Error,
                  !vx::expandEnvironmentStrings(sl, dbPath.c_str(), dbFileName), oxq::string16_t());
    // Added after the expansion, so a successful result is never empty and an empty string can
    // only mean that the expansion failed.
    dbFileName.append(u"zd.db");
    OXQ_TRACE(site.tracer, oxq::trace::levels::Detail, site.function)
        << "fileName: '" << oxq::trace::Utf16{dbFileName.data(), dbFileName.size()} << "'";
    return dbFileName;
}

oxq::string16_t dbDirectoryOf(const oxq::string16_t& dbFileName) {
    return oxq::string16_t(dbFileName.data(),
                           oxq::filesystem::SplitDirectoryAndName(dbFileName).directoryLength);
}

// Throws instead of returning a null pool: a failed creation or Init leaves by exception, which
// Verify turns into its result code, and the smart pointer drops the half-made pool.
oxq::objptr_t<oxq::IThreadPool> createThreadPool(oxq::IServiceLocator* sl) {
    const oxq::check::Site site{"zd::`anonymous-namespace'::createThreadPool"};
    oxq::objptr_t<oxq::IThreadPool> res;
    OXQ_THROW_IF_FAILED(site, oxq::trace::levels::Error,
                        oxq::CreateInstance(sl, OXQ_CLSID_THREADPOOL, res.Ref()));
    OXQ_THROW_IF_FAILED(site, oxq::trace::levels::Error, res->Init());
    return res;
}

// Replaces the states in `dst` with those of `src`; it does not merge them. An empty list from
// `src` therefore leaves `dst` empty.
oxq::result_t copyHeuristicStates(IHeuristicStateManager* dst, oxq::IObject* src) {
    if (dst == nullptr || src == nullptr) {
        return oxq::results::InvalidArgument;
    }
    const oxq::check::Site site{"zd::`anonymous-namespace'::copyHeuristicStates"};

    oxq::objptr_t<vx::IHeuristicStateProvider> stateProvider;
    oxq::result_t res =
        OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Check, oxq::QueryInterface(src, stateProvider.Ref()));
    if (oxq::Failed(res)) {
        return res;
    }
    oxq::types::vector_t<vx::HeuristicState> states;
    res = OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Check, stateProvider->GetHeuristicStates(states));
    if (oxq::Failed(res)) {
        return res;
    }
    // Removal waits until the source has been read in full, so a source without the interface or
    // with a failing read leaves the states of `dst` untouched.
    res = OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Check, dst->RemoveHeuristicStates());
    if (oxq::Failed(res)) {
        return res;
    }
    // One refused state is logged and skipped, and the rest are still added; the function then
    // reports success all the same.
    for (const vx::HeuristicState* it = states.begin(); it != states.end(); ++it) {
        (void)OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Info,
                                dst->AddHeuristicState(it->id, it->state, false));
    }
    return 0;
}

// Body of the queued task. It looks the notifier up when it runs, not when it is queued, and has
// no caller to report to, so a failed lookup ends in the log.
void notifyAboutHeuristicInfoChanged(oxq::IServiceLocator* sl) {
    const oxq::check::Site site{"zd::`anonymous-namespace'::notifyAboutHeuristicInfoChanged"};
    OXQ_TRACE(site.tracer, oxq::trace::levels::Info, site.function);
    oxq::objptr_t<vx::IHeuristicInfoChangedNotifier> notifier;
    if (oxq::Failed(
            OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Error, oxq::GetInterface(sl, notifier.Ref())))) {
        return;
    }
    (void)notifier->NotifyHeuristicInfoChanged();
}

void scheduleHeuristicInfoChangedNotification(oxq::IServiceLocator* sl,
                                              const oxq::objptr_t<oxq::IThreadPool>& threadPool) noexcept {
    // Declared outside the try block because both the trace site and the handler need it.
    const char* const function = "zd::`anonymous-namespace'::scheduleHeuristicInfoChangedNotification";
    try {
        // Only an update handled before Verify has no pool; there is nobody to run the task.
        if (!threadPool) {
            return;
        }
        const oxq::check::Site site{function};
        // The task carries the bare locator pointer, so the locator has to outlive the pool's
        // work; the main object's destructor stops the pool before its locator goes.
        const oxq::objptr_t<oxq::IRunnable> task(new NotificationTask(&notifyAboutHeuristicInfoChanged, sl));
        oxq::IRunnable* const action = task.get();
        (void)OXQ_LOG_IF_FAILED(site, oxq::trace::levels::Error, threadPool->AddTask(action));
    } catch (const std::exception&) {
        (void)vx::TraceAndTranslateException(function);
    }
}

}  // namespace zd
