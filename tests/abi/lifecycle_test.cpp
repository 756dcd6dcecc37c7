// Start-up and shut-down of a main object as the host drives them: the sinks it subscribes and
// ends, the hand-over from the instance it replaces, settings and updates, Verify's failures,
// and calls that arrive before anything was built.

#include <gtest/gtest.h>
#include <host/exclusion.h>
#include <host/product_settings.h>
#include <host/ref_counted.h>
#include <host/state_listener.h>
#include <host/thread_pool.h>
#include <interfaces/event_log.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/internal_data.h>
#include <interfaces/service_manager.h>
#include <interfaces/update.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_setup.h"
#include "library.h"
#include "main_object.h"

namespace {

using app_core::service_manager::IStorageUpdateDelegate;
using app_core::service_manager::IUpdateDelegate;
using vx::heuristic_detect_log::EventRecord;
using vx::heuristic_detect_log::IEventLogProvider;

constexpr oxq::result_t NotInitialized = 0x8000006B;
constexpr oxq::result_t Refused = 0x80000045;
constexpr oxq::result_t NotFound = 0x8000004C;

struct Lifecycle : ::testing::Test {
    zdabi::Library library;
    zdabi::Host host;

    void SetUp() override { ASSERT_TRUE(library.Loaded()); }
};

oxq::types::vector_t<app_core::service_manager::UpdateCategory> categoryOf(const char16_t* category,
                                                                           const char16_t* file) {
    app_core::service_manager::UpdateCategory c;
    c.name.assign(category);
    app_core::service_manager::UpdateFileInfo f;
    f.name.assign(file);
    c.files.push_back(f);
    oxq::types::vector_t<app_core::service_manager::UpdateCategory> categories;
    categories.push_back(c);
    return categories;
}

std::uint32_t updateFlags(const zdabi::MainObject& object) {
    return object.As<zd::IInternalData>()->GetUpdateFlags();
}

// The host's locator as a test watches it: a step armed for an interface runs once, before the
// next lookup of that interface, on the looking thread and outside any lock of the host's; `atEnd`
// runs when the last reference goes.
class WatchedLocator final : public host::RefCounted<WatchedLocator, oxq::IServiceLocator> {
public:
    explicit WatchedLocator(host::Ref<host::ServiceLocator> inner, std::function<void()> atEnd = {})
        : m_inner(std::move(inner)), m_atEnd(std::move(atEnd)) {}
    ~WatchedLocator() {
        if (m_atEnd) m_atEnd();
    }

    void ArmBefore(oxq::iid_t iid, std::function<void()> step) {
        m_iid = iid;
        m_step = std::move(step);
    }

    oxq::result_t OXQ_STDCALL GetInterface(oxq::iid_t iid, std::uint32_t reserved, void** object) override {
        if (iid == m_iid) {
            if (auto step = std::exchange(m_step, {})) step();
        }
        return m_inner->GetInterface(iid, reserved, object);
    }

private:
    host::Ref<host::ServiceLocator> m_inner;
    std::function<void()> m_atEnd;
    oxq::iid_t m_iid = 0;
    std::function<void()> m_step;
};

TEST_F(Lifecycle, SettingsAndUpdatesReachTheObjectUntilItsSinksAreShutDown) {
    zdabi::MainObject object(library, host);
    ASSERT_EQ(0u, object.Start());
    EXPECT_EQ(1u, host.settings->Subscribers());
    EXPECT_EQ(1u, host.rules->Subscribers());
    EXPECT_EQ((std::vector<oxq::result_t>{0}), host.settings->Deliver({{7, 1, 2}}));

    auto* const updates = object.As<IUpdateDelegate>();
    const auto rules = categoryOf(u"VX2", u"heuristics.xms");
    EXPECT_EQ(0u, updates->VerifyUpdate(rules));
    EXPECT_EQ(0u, updates->HandleUpdate(rules));
    EXPECT_TRUE(host.notifier->WaitForCalls(1, std::chrono::seconds(10)));
    EXPECT_EQ(2u, updateFlags(object));
    EXPECT_EQ(0u, updates->RollbackUpdate());

    // The library file alone: its flag replaces the last ones, and nobody is notified.
    auto* const storageUpdates = object.As<IStorageUpdateDelegate>();
    app_core::service_manager::StorageUpdateInfo info;
    app_core::service_manager::StorageUpdateEntry entry;
    entry.name.assign(u"zandrel.dll");
    entry.status = 1;
    info.entries.push_back(entry);
    EXPECT_EQ(0u, storageUpdates->VerifyUpdate(nullptr, info));
    EXPECT_EQ(0u, storageUpdates->HandleUpdate(nullptr, info));
    EXPECT_EQ(1u, updateFlags(object));
    EXPECT_EQ(0u, storageUpdates->RollbackUpdate());

    // The proxy goes first: when its subscription ends, the receiver's still stands.
    std::size_t settingsSubscribersAtRulesEnd = 0;
    host.rules->OnUnsubscribe([&] { settingsSubscribersAtRulesEnd = host.settings->Subscribers(); });
    const host::Ref<host::ThreadPool> pool = host.registry->Pools().at(0);
    object.Release();
    EXPECT_EQ(1u, settingsSubscribersAtRulesEnd);
    EXPECT_EQ(0u, host.settings->Subscribers());
    EXPECT_EQ(0u, host.rules->Subscribers());
    EXPECT_EQ(1u, pool->StopCalls());
    EXPECT_EQ(1u, pool->DeinitCalls());
    EXPECT_EQ(1u, host.notifier->Calls());
    EXPECT_EQ(0u, host.allocator->OutstandingBlocks());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

// The end of a main object as the host sees it, in order: the pool's Stop, then its Deinit, and
// only then the release of the locator the object was made with. The pool's first call is seen
// from a task it is running (either call waits for it); the release from the locator's end, the
// object holding its last reference.
TEST_F(Lifecycle, TheDestructorStopsThenDeinitsThePoolBeforeReleasingTheLocator) {
    struct Journal {
        std::mutex lock;
        std::vector<std::string> entries;
        void Add(std::string entry) {
            std::lock_guard<std::mutex> guard(lock);
            entries.push_back(std::move(entry));
        }
    } journal;

    class Watch final : public host::RefCounted<Watch, oxq::IRunnable> {
    public:
        Watch(const host::ThreadPool& pool, std::function<void(const char*)> seen)
            : m_pool(pool), m_seen(std::move(seen)) {}
        ~Watch() = default;
        std::atomic<bool> running{false};
        void OXQ_STDCALL Run() override {
            running = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_pool.StopCalls() + m_pool.DeinitCalls() == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            m_seen(m_pool.StopCalls() == 1 && m_pool.DeinitCalls() == 0 ? "Stop" : "not Stop first");
        }

    private:
        const host::ThreadPool& m_pool;
        std::function<void(const char*)> m_seen;
    };

    host::ThreadPool* pool = nullptr;
    auto* const locator = new WatchedLocator(host.locator, [&] {
        journal.Add("locator released after " + std::to_string(pool->StopCalls()) + " Stop and " +
                    std::to_string(pool->DeinitCalls()) + " Deinit");
    });
    zdabi::MainObject object(library, host, locator);
    locator->Release();  // the object holds the last reference
    ASSERT_EQ(0u, object.Start());
    ASSERT_EQ(1u, host.registry->Pools().size());
    const host::Ref<host::ThreadPool> kept = host.registry->Pools()[0];
    pool = kept.get();
    const auto watch = host::make<Watch>(*pool, [&](const char* first) { journal.Add(first); });
    ASSERT_EQ(0u, pool->AddTask(watch.get(), 0));
    while (!watch->running) std::this_thread::yield();  // a queued task would be dropped unrun

    object.Release();
    EXPECT_EQ((std::vector<std::string>{"Stop", "locator released after 1 Stop and 1 Deinit"}),
              journal.entries);
}

TEST_F(Lifecycle, NewInstanceTakesOverStatesAndFlagsAndPostsTheNotification) {
    zdabi::MainObject previous(library, host);
    ASSERT_EQ(0u, previous.Start());
    ASSERT_EQ(0u, previous.As<zd::IHeuristicStateManager>()->AddHeuristicState(5, {1, 2}, true));
    ASSERT_EQ(0u, previous.As<zd::IHeuristicStateManager>()->AddHeuristicState(9, {3, 4}, false));
    ASSERT_EQ(0u, previous.As<IUpdateDelegate>()->HandleUpdate(categoryOf(u"vx2", u"heuristics_loc.xms")));
    ASSERT_TRUE(host.notifier->WaitForCalls(1, std::chrono::seconds(10)));
    host.tracer->Clear();
    host.states->Clear();

    zdabi::MainObject next(library, host);
    ASSERT_EQ(0u, next.Start(previous.Object()));
    EXPECT_TRUE(host.notifier->WaitForCalls(2, std::chrono::seconds(10)));
    EXPECT_EQ(2u, updateFlags(next));

    oxq::types::vector_t<vx::HeuristicState> states;
    ASSERT_EQ(0u, next.As<vx::IHeuristicStateProvider>()->GetHeuristicStates(states));
    ASSERT_EQ(2u, states.size());
    EXPECT_EQ(5u, states[0].id);
    EXPECT_EQ(2u, states[0].state.extra);
    EXPECT_EQ(9u, states[1].id);
    EXPECT_EQ(3u, states[1].state.value);
    // Taken over silently, through the new object's own traced calls.
    EXPECT_TRUE(host.states->Changes().empty());
    const std::string self = next.Self();
    EXPECT_EQ((std::vector<std::string>{self}), host.Messages(700, "zd::Zandrel::RemoveHeuristicStates"));
    EXPECT_EQ((std::vector<std::string>{self + ", id: 5, stateData: [1:2], doNotify: 0",
                                        self + ", id: 9, stateData: [3:4], doNotify: 0"}),
              host.Messages(700, "zd::Zandrel::AddHeuristicState"));

    previous.Release();
    next.Release();
    EXPECT_EQ(2u, host.notifier->Calls());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

// A previous instance that never saw an update hands over flags 0; the notification goes out all
// the same.
TEST_F(Lifecycle, NewInstancePostsTheNotificationAlsoForFlagsZero) {
    zdabi::MainObject previous(library, host);
    ASSERT_EQ(0u, previous.Start());
    ASSERT_EQ(0u, updateFlags(previous));
    zdabi::MainObject next(library, host);
    ASSERT_EQ(0u, next.Start(previous.Object()));
    EXPECT_TRUE(host.notifier->WaitForCalls(1, std::chrono::seconds(10)));
    EXPECT_EQ(0u, updateFlags(next));
    previous.Release();
    next.Release();
    EXPECT_EQ(1u, host.notifier->Calls());
}

TEST_F(Lifecycle, RulesResetRechecksTheLogThroughTheProxy) {
    zdabi::MainObject object(library, host);
    ASSERT_EQ(0u, object.Start());
    auto* const updater = object.As<zd::IEventLogUpdater>();
    ASSERT_EQ(0u, updater->SaveDetectInfo(zdabi::detection(7, 1, u"v", 10, 1, 1)));
    ASSERT_EQ(0u, updater->SaveDetectInfo(zdabi::detection(8, 1, u"v", 20, 1, 1)));
    host.excluder->SetRule([](const exclude::zandrel::ExcludeCheckInfo& info) { return info.heurId == 7; });
    host.tracer->Clear();

    const std::vector<exclude::zandrel::ExclusionRule> rules(2);
    EXPECT_EQ((std::vector<oxq::result_t>{0}), host.rules->Reset(rules));
    std::uint64_t count = 0;
    EXPECT_EQ(0u, object.As<IEventLogProvider>()->GetEventRecordsCount(0, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(2u, host.excluder->Checks().size());
    EXPECT_EQ(object.Self() + ", rulesCount: 2", host.Messages(700, "zd::Zandrel::OnRulesReset").at(0));

    // Without an excluder the reset answers the locator's code and checks nothing.
    host.locator->Remove(exclude::zandrel::IExcluder::IID);
    host.excluder->Clear();
    EXPECT_EQ((std::vector<oxq::result_t>{NotFound}), host.rules->Reset(rules));
    EXPECT_TRUE(host.excluder->Checks().empty());

    object.Release();
    EXPECT_EQ(0u, host.rules->Subscribers());
    EXPECT_TRUE(host.rules->Reset(rules).empty());
}

// The host may reset the rules as soon as the proxy has subscribed, while Verify is still making
// the state manager. Verify is held before the state manager's lookup until a reset on a host
// thread has run all the way, statistics included: it meets a whole object without a state
// manager, and its items carry no states (ThreadSanitizer watches the handover).
TEST_F(Lifecycle, RulesResetDuringVerifyMeetsAWholeObject) {
    zdabi::Host h(host::StandInOptions{1, true});
    const auto locator = host::make<WatchedLocator>(h.locator);
    exclude::zandrel::ExclusionRule rule;
    rule.valid = 1;
    rule.mask = exclude::zandrel::ExclusionRule::MaskHeuristicId;
    rule.heuristicId = 7;
    const std::vector<exclude::zandrel::ExclusionRule> rules{rule};
    std::vector<oxq::result_t> answers;
    // The state manager's lookup: Verify is making it.
    locator->ArmBefore(vx::IHeuristicStateEvents::IID,
                       [&] { std::thread([&] { answers = h.rules->Reset(rules); }).join(); });

    zdabi::MainObject object(library, h, locator.get());
    ASSERT_EQ(0u, object.Start());
    EXPECT_EQ((std::vector<oxq::result_t>{0}), answers);
    ASSERT_EQ(1u, h.sender->Sent().size());
    EXPECT_EQ(u"0xdc9472e3", h.sender->Sent()[0].typeId);
    object.Release();
    EXPECT_EQ(0u, library.CanUnloadModule());
}

TEST_F(Lifecycle, VerifyFailuresByCase) {
    struct Case {
        const char* name;
        std::function<void(zdabi::Host&)> breakHost;
        oxq::result_t result;
        const char* thrown;  // Verify's own "~throw~" line at 700, if it threw itself
        const char* error;   // Verify's error line at 500, if checked
        bool storageBuilt;
    };
    const std::vector<Case> cases{
        {"settings subscription refused", [](zdabi::Host& h) { h.settings->RefuseSubscribe(Refused); },
         Refused, "~throw~, res: 80000045",
         "error: expr: 'm_vxProductSettings->Initialize(sl)' failed, res: 80000045", true},
        {"rules subscription refused", [](zdabi::Host& h) { h.rules->RefuseSubscribe(Refused); }, Refused,
         "~throw~, res: 80000045", "error: expr: 'm_emehProxy->Initialize(sl, this)' failed, res: 80000045",
         true},
        {"no state listener", [](zdabi::Host& h) { h.locator->Remove(vx::IHeuristicStateEvents::IID); },
         NotFound, nullptr, nullptr, true},
        {"no event-log listener",
         [](zdabi::Host& h) { h.locator->Remove(vx::heuristic_detect_log::IEventLogProviderEvents::IID); },
         NotFound, "~throw~, res: 8000004c",
         "error: expr: 'oxq::GetInterface(sl, eventLogProviderEvents.Ref())' failed, res: 8000004c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zdabi::Host h;
        c.breakHost(h);
        zdabi::MainObject object(library, h);
        EXPECT_EQ(c.result, object.Start());
        std::vector<std::string> lines{object.Self()};
        if (c.thrown != nullptr) lines.push_back(c.thrown);
        EXPECT_EQ(lines, h.Messages(700, "zd::Zandrel::Verify"));
        if (c.error != nullptr) {
            const std::uint32_t level = c.storageBuilt ? 500 : 300;
            EXPECT_EQ((std::vector<std::string>{c.error}), h.Messages(level, "zd::Zandrel::Verify"));
        }
        EXPECT_TRUE(h.registry->Pools().empty());

        // What was built answers; what was not answers "Not initialized".
        std::uint64_t count = 7;
        EXPECT_EQ(c.storageBuilt ? 0u : NotInitialized,
                  object.As<IEventLogProvider>()->GetEventRecordsCount(0, &count));
        EXPECT_EQ(c.storageBuilt ? 0u : 7u, count);
        EXPECT_EQ(NotInitialized, object.As<zd::IHeuristicStateManager>()->RemoveHeuristicStates());

        object.Release();
        EXPECT_EQ(0u, h.settings->Subscribers());
        EXPECT_EQ(0u, h.rules->Subscribers());
        EXPECT_EQ(0u, h.allocator->OutstandingBlocks());
        EXPECT_EQ(0u, library.CanUnloadModule());
    }
}

// A failed expansion leaves the file name empty; the storage still starts, on a database of its
// own that lasts as long as the object.
TEST_F(Lifecycle, FailedExpansionKeepsTheLogForTheObjectsLife) {
    host.environment->FailWith(Refused);
    for (int life = 0; life < 2; ++life) {
        SCOPED_TRACE(life);
        zdabi::MainObject object(library, host);
        ASSERT_EQ(0u, object.Start());
        auto* const updater = object.As<zd::IEventLogUpdater>();
        ASSERT_EQ(0u, updater->SaveDetectInfo(zdabi::detection(7, 1, u"v", 10, 1, 1)));
        std::uint64_t count = 0;
        EXPECT_EQ(0u, object.As<IEventLogProvider>()->GetEventRecordsCount(0, &count));
        EXPECT_EQ(1u, count) << "the earlier life's record is gone";
        object.Release();
    }
    EXPECT_TRUE(std::filesystem::is_empty(host.dataRoot));
    EXPECT_EQ(0u, host.allocator->OutstandingBlocks());
    EXPECT_EQ(0u, library.CanUnloadModule());
}

TEST_F(Lifecycle, CallsBeforeVerifyAnswerNotInitializedAndTouchNothing) {
    zdabi::MainObject object(library, host);
    auto* const provider = object.As<IEventLogProvider>();
    auto* const updater = object.As<zd::IEventLogUpdater>();
    auto* const stateProvider = object.As<vx::IHeuristicStateProvider>();
    auto* const states = object.As<zd::IHeuristicStateManager>();
    host.tracer->Clear();

    std::uint64_t count = 42;
    std::vector<std::uint64_t> idSlots{1, 2};
    oxq::range_t<std::uint64_t> ids = zdabi::whole(idSlots);
    std::vector<EventRecord> slots(2);
    oxq::range_t<EventRecord> records = zdabi::whole(slots);
    oxq::types::vector_t<unsigned char> data = zdabi::bytes({9});
    oxq::types::vector_t<vx::HeuristicState> all;
    vx::HeuristicState state{3, {4, 5}};
    const std::vector<std::pair<const char*, std::function<oxq::result_t()>>> calls{
        {"GetEventRecordsCount", [&] { return provider->GetEventRecordsCount(0, &count); }},
        {"GetEventRecordIds", [&] { return provider->GetEventRecordIds(0, 0, 2, ids); }},
        {"GetEventRecords", [&] { return provider->GetEventRecords(0, 0, 2, records); }},
        {"GetEventRecordsById", [&] { return provider->GetEventRecordsById(ids, records); }},
        {"ApproveEventRecords", [&] { return provider->ApproveEventRecords(ids); }},
        {"GetDetectCount", [&] { return provider->GetDetectCount(1, &count); }},
        {"SaveDetectInfo", [&] { return updater->SaveDetectInfo(zdabi::detection(1, 1, u"v", 1, 1, 1)); }},
        {"HeuristicLearningComplete", [&] { return updater->HeuristicLearningComplete(1); }},
        {"SetHeuristicLearningPeriodBegin", [&] { return updater->SetHeuristicLearningPeriodBegin(1, 1); }},
        {"GetLearningData", [&] { return object.As<zd::IEventLogRequester>()->GetLearningData(1, 1, data); }},
        {"GetHeuristicStates", [&] { return stateProvider->GetHeuristicStates(all); }},
        {"GetHeuristicState", [&] { return stateProvider->GetHeuristicState(3, &state); }},
        {"AddHeuristicState", [&] { return states->AddHeuristicState(1, {}, true); }},
        {"UpdateHeuristicState", [&] { return states->UpdateHeuristicState(1, {}, {}); }},
        {"RemoveHeuristicState", [&] { return states->RemoveHeuristicState(1); }},
        {"RemoveHeuristicStates", [&] { return states->RemoveHeuristicStates(); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(NotInitialized, call()) << name;

    EXPECT_EQ(42u, count);
    EXPECT_EQ(2u, ids.size());
    EXPECT_EQ(2u, records.size());
    EXPECT_EQ(1u, data.size());
    EXPECT_EQ(4u, state.state.value);
    EXPECT_TRUE(host.tracer->Lines().empty());
    EXPECT_TRUE(host.states->Changes().empty());
    EXPECT_TRUE(host.listener->Calls().empty());
}

}  // namespace
