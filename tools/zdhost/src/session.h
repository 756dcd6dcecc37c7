#pragma once
// One main object of the library, driven as the host's service manager drives it: created
// through the class factory with the stand-in's service locator, Construct with the database
// directory, Verify, Init; the interfaces the commands call; released at the end, after which
// the library must report that it can be unloaded.

#include <host/ref.h>
#include <interfaces/event_log.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/service_manager.h>

#include <cstdio>
#include <string>

#include "library.h"
#include "standin.h"

namespace zdhost {

class Session {
public:
    Session(const Library& library, StandIn& host, std::FILE* out)
        : m_library(library), m_host(host), m_out(out) {}
    // Stops a session still running.
    ~Session() { (void)Stop(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Creates and starts the main object over `dbDir` (a Z:\ path; empty for the default
    // directory). False, after printing the step and its code, when a step fails; whatever was
    // created is released again.
    bool Start(const std::u16string& dbDir);

    // Releases the main object, then checks that the library has no live object and that every
    // block taken from the host allocator came back. False, after printing why, otherwise.
    bool Stop();

    vx::heuristic_detect_log::IEventLogProvider& Provider() const { return *m_provider; }
    zd::IEventLogUpdater& Updater() const { return *m_updater; }
    zd::IEventLogRequester& Requester() const { return *m_requester; }
    vx::IHeuristicStateProvider& StateProvider() const { return *m_stateProvider; }
    zd::IHeuristicStateManager& States() const { return *m_states; }

private:
    template <class I>
    bool query(host::Ref<I>& target);
    bool step(const char* what, oxq::result_t code);
    void releaseAll();

    const Library& m_library;
    StandIn& m_host;
    std::FILE* m_out;
    bool m_started = false;
    host::Ref<app_core::service_manager::IObjectState> m_object;
    host::Ref<vx::heuristic_detect_log::IEventLogProvider> m_provider;
    host::Ref<zd::IEventLogUpdater> m_updater;
    host::Ref<zd::IEventLogRequester> m_requester;
    host::Ref<vx::IHeuristicStateProvider> m_stateProvider;
    host::Ref<zd::IHeuristicStateManager> m_states;
};

}  // namespace zdhost
