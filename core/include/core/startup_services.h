#pragma once
// The start-up services of the main object: the database file name and directory, the thread
// pool, the take-over of heuristic states and the heuristic-information-changed notification.
// Each traces under a fixed name of a file-local function ("zd::`anonymous-namespace'::..."),
// the text the readers of the log know.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/types.h>
#include <interfaces/heuristic_state.h>

namespace zd {

// The database file "zd.db" in `configuredPath`, or in "%DataRoot%/VxmrHist/" when that is empty,
// references expanded through the locator's environment; empty when the expansion fails.
oxq::string16_t getDbFileName(oxq::IServiceLocator* sl, const oxq::string16_t& configuredPath);

// The directory of a database file: the name up to its last component, without a trailing
// separator unless it follows ':' (a drive root keeps it: C:\).
oxq::string16_t dbDirectoryOf(const oxq::string16_t& dbFileName);

// The host's thread pool, created through the object-factory registry and initialised. Throws
// vx::runtime_error (level 500, the failing code) when either step fails.
oxq::objptr_t<oxq::IThreadPool> createThreadPool(oxq::IServiceLocator* sl);

// Replaces the states of `dst` by those of the previous instance `src`, without notifying the
// host's state listener. 0 also when single states could not be added (the first of a repeated
// id wins); the failure of the lookup, the list or the removal otherwise; 0x80000046 for a null
// argument.
oxq::result_t copyHeuristicStates(IHeuristicStateManager* dst, oxq::IObject* src);

// Runs on a thread of the pool: tells the host's notifier that the heuristic information changed.
void notifyAboutHeuristicInfoChanged(oxq::IServiceLocator* sl);

// Posts one notification task, bound to `sl` without a reference, to the pool. A refused task is
// traced and lost; so is one that cannot be made. Without a pool nothing is posted. Never
// throws.
void scheduleHeuristicInfoChangedNotification(oxq::IServiceLocator* sl,
                                              const oxq::objptr_t<oxq::IThreadPool>& threadPool) noexcept;

}  // namespace zd
