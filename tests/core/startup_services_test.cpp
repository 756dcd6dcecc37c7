#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/runtime_error.h>
#include <core/startup_services.h>
#include <gtest/gtest.h>
#include <host/environment.h>
#include <host/info_notifier.h>
#include <host/object_factory_registry.h>
#include <host/ref_counted.h>
#include <host/thread_pool.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scenario.h"

namespace {

using zd::test::Scenario;

// Copies by length into a standard string that can be compared with the expected literals.
std::u16string text(const oxq::string16_t& s) {
    return std::u16string(s.data(), s.size());
}

struct StartupServices : ::testing::Test {
    Scenario host;
    host::Ref<host::Environment> environment = host::make<host::Environment>();

    void SetUp() override {
        host.locator->Add<oxq::IEnvironment>(environment.get());
        host.ShareModuleTracer();
    }
};

// The function column of the trace must match this text exactly. A misspelt name would make
// Messages return an empty list, which would also satisfy a check for no messages.
constexpr char GetDbFileName[] = "zd::`anonymous-namespace'::getDbFileName";

TEST_F(StartupServices, DbFileNameByCase) {
    // An unknown reference stays as it is, so the result shows the text handed to the expansion.
    struct Case {
        const char16_t* configured;
        const char16_t* expected;
    };
    // A '/' is added unless the configured text already ends in '/' or '\', so "C:\data" gains one
    // and "C:\data\" does not. Only an empty configured text selects the default directory:
    // "%Empty%" is not empty before expansion and ends up as "/zd.db".
    const Case cases[] = {
        {u"", u"%DataRoot%/VxmrHist/zd.db"},
        {u"C:\\data", u"C:\\data/zd.db"},
        {u"C:\\data\\", u"C:\\data\\zd.db"},
        {u"C:/data/", u"C:/data/zd.db"},
        {u"%Known%", u"Z:\\known/zd.db"},  // the '/' follows the reference, not its value
        {u"%Empty%", u"/zd.db"},
    };
    environment->Set(u"Known", u"Z:\\known");
    environment->Set(u"Empty", u"");
    for (const Case& c : cases) {
        const std::u16string configured(c.configured);
        // Narrows character by character, which is enough because the table holds plain ASCII.
        SCOPED_TRACE(std::string(configured.begin(), configured.end()));
        host.tracer->Clear();
        const oxq::string16_t name = zd::getDbFileName(host.locator.get(), oxq::string16_t(c.configured));
        EXPECT_EQ(std::u16string(c.expected), text(name));
        const std::u16string expected(c.expected);
        // The empty message is the entry record; the second one shows the name after expansion.
        EXPECT_EQ((std::vector<std::string>{
                      "", "fileName: '" + std::string(expected.begin(), expected.end()) + "'"}),
                  host.Messages(800, GetDbFileName));
    }
}

TEST_F(StartupServices, DbFileNameIsEmptyWhenTheExpansionFails) {
    environment->FailWith(0x80000045);
    const oxq::string16_t name = zd::getDbFileName(host.locator.get(), oxq::string16_t());
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(
        (std::vector<std::string>{"expr: '!vx::expandEnvironmentStrings(sl, dbPath.c_str(), dbFileName)'"}),
        host.Messages(500, GetDbFileName));
    // The entry record stands alone: no file name is traced when there is none.
    EXPECT_EQ((std::vector<std::string>{""}), host.Messages(800, GetDbFileName));
}

TEST(DbDirectory, ByCase) {
    struct Case {
        const char16_t* file;
        const char16_t* directory;
    };
    // The text is cut before the last separator of either kind. A root keeps its separator, since
    // "C:" without it would mean the current directory of that drive, and a bare file name has an
    // empty directory.
    const Case cases[] = {
        {u"C:\\data\\VxmrHist\\zd.db", u"C:\\data\\VxmrHist"},
        {u"C:/data/VxmrHist/zd.db", u"C:/data/VxmrHist"},
        {u"C:\\zd.db", u"C:\\"},
        {u"/zd.db", u"/"},
        {u"zd.db", u""},
        {u"", u""},
    };
    for (const Case& c : cases) {
        const std::u16string file(c.file);
        SCOPED_TRACE(std::string(file.begin(), file.end()));
        EXPECT_EQ(std::u16string(c.directory), text(zd::dbDirectoryOf(oxq::string16_t(c.file))));
    }
}

constexpr char CreateThreadPool[] = "zd::`anonymous-namespace'::createThreadPool";

TEST_F(StartupServices, ThreadPoolIsCreatedAndInitialised) {
    auto registry = host::make<host::ObjectFactoryRegistry>(1);
    host.locator->Add<oxq::IObjectFactoryRegistry>(registry.get());
    oxq::objptr_t<oxq::IThreadPool> pool = zd::createThreadPool(host.locator.get());
    // Stops the test when the list is empty, because the lines below read its first element.
    ASSERT_EQ(1u, registry->Pools().size());
    EXPECT_EQ(static_cast<oxq::IThreadPool*>(registry->Pools()[0].get()), pool.get());
    // The pool comes back already initialised, so the caller must not call Init again but does
    // have to end it with Deinit.
    EXPECT_EQ(1u, registry->Pools()[0]->InitCalls());
    EXPECT_TRUE(host.tracer->Lines().empty());
    pool->Deinit();
}

TEST_F(StartupServices, ThreadPoolFailuresByCase) {
    constexpr oxq::result_t Refused = 0x80000045;
    struct Case {
        const char* name;
        std::function<void(host::ObjectFactoryRegistry&)> configure;
        const char* text;
        std::size_t pools;  // handed out by the registry
    };
    // The first two cases fail before a pool exists. The third fails with a pool in hand, which
    // then has to be given back.
    const Case cases[] = {
        {"factory refused", [](auto& r) { r.Refuse(Refused); },
         "expr: 'oxq::CreateInstance(sl, OXQ_CLSID_THREADPOOL, res.Ref())' failed", 0},
        {"creation refused", [](auto& r) { r.RefuseCreation(Refused); },
         "expr: 'oxq::CreateInstance(sl, OXQ_CLSID_THREADPOOL, res.Ref())' failed", 0},
        {"init fails", [](auto& r) { r.SetPoolSetup([](host::ThreadPool& p) { p.FailInit(Refused); }); },
         "expr: 'res->Init()' failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.tracer->Clear();
        // A new registry for each case starts without the earlier refusal and without the earlier
        // pools.
        auto registry = host::make<host::ObjectFactoryRegistry>(1);
        host.locator->Add<oxq::IObjectFactoryRegistry>(registry.get());
        c.configure(*registry);
        try {
            (void)zd::createThreadPool(host.locator.get());
            ADD_FAILURE() << "no exception";
        } catch (const vx::runtime_error& e) {
            EXPECT_STREQ(c.text, e.what());
            EXPECT_EQ(500u, oxq::trace::LevelNumber(e.Level()));
            // The code of the failing step reaches the caller unchanged and also appears in the
            // record of the throw.
            EXPECT_EQ(Refused, e.Result());
        }
        EXPECT_EQ((std::vector<std::string>{"~throw~, res: 80000045"}), host.Messages(700, CreateThreadPool));
        ASSERT_EQ(c.pools, registry->Pools().size());
        // A pool that failed its Init is given back: only the registry's record and this copy of
        // it hold it.
        for (const auto& pool : registry->Pools()) EXPECT_EQ(2u, pool->RefCount());
    }
}

// The previous instance as far as the state copy reads it.
class PreviousInstance final : public host::RefCounted<PreviousInstance, vx::IHeuristicStateProvider> {
public:
    std::vector<vx::HeuristicState> states;
    oxq::result_t listResult = 0;

    oxq::result_t OXQ_STDCALL
    GetHeuristicStates(oxq::types::vector_t<vx::HeuristicState>& out) noexcept override {
        // A refusal is answered before anything is written, so the caller's list stays empty.
        if (oxq::Failed(listResult)) return listResult;
        for (const vx::HeuristicState& s : states) out.push_back(s);
        return 0;
    }
    // Refuses single lookups, so a copy that succeeds must have used the list.
    oxq::result_t OXQ_STDCALL GetHeuristicState(std::uint32_t, vx::HeuristicState*) noexcept override {
        return 0x80000043;
    }
};

// An object without the state provider.
class Stranger final : public host::RefCounted<Stranger, vx::IHeuristicInfoChangedNotifier> {
public:
    oxq::result_t OXQ_STDCALL NotifyHeuristicInfoChanged() override { return 0; }
};

// The new instance's state manager: a table that refuses an id it holds, as the real one does.
class StateTable final : public zd::IHeuristicStateManager {
public:
    // Filled in the body: g++ 12 at -O2 warns falsely about an initializer-list member initialiser.
    StateTable() { states.emplace(99, vx::HeuristicStateData{9, 9}); }

    // Starts with id 99 in it, so a copy that forgot to clear the table would be noticed.
    std::map<std::uint32_t, vx::HeuristicStateData> states;
    // One entry for each attempt to add, including those refused as duplicates.
    std::vector<bool> notifyFlags;
    // Counts calls, including one that is then refused and clears nothing.
    std::uint32_t removals = 0;
    oxq::result_t removalResult = 0;

    // The table lives on the test's stack, so its count is a fixed pretence and Release destroys
    // nothing.
    std::uint32_t OXQ_STDCALL AddRef() override { return 2; }
    std::uint32_t OXQ_STDCALL Release() override { return 1; }
    oxq::result_t OXQ_STDCALL QueryInterface(oxq::iid_t, void**) override { return 0x80000001; }
    oxq::result_t OXQ_STDCALL AddHeuristicState(std::uint32_t id, const vx::HeuristicStateData& data,
                                                bool doNotify) noexcept override {
        notifyFlags.push_back(doNotify);
        // Emplace does not overwrite: a second record with a known id is refused and the first one
        // stays.
        return states.emplace(id, data).second ? 0 : 0x80010105;
    }
    oxq::result_t OXQ_STDCALL UpdateHeuristicState(std::uint32_t, const vx::HeuristicStateData&,
                                                   const vx::HeuristicStateData&) noexcept override {
        return 0x80000043;
    }
    oxq::result_t OXQ_STDCALL RemoveHeuristicState(std::uint32_t) noexcept override { return 0x80000043; }
    oxq::result_t OXQ_STDCALL RemoveHeuristicStates() noexcept override {
        ++removals;
        if (oxq::Failed(removalResult)) return removalResult;
        states.clear();
        return 0;
    }
};

constexpr char CopyStates[] = "zd::`anonymous-namespace'::copyHeuristicStates";

TEST_F(StartupServices, StateCopyTakesTheFirstOfARepeatedIdSilently) {
    auto previous = host::make<PreviousInstance>();
    // Id 5 comes twice: {50, 1} is kept and {55, 3} is refused.
    previous->states = {{5, {50, 1}}, {7, {70, 2}}, {5, {55, 3}}};
    StateTable table;
    EXPECT_EQ(0u, zd::copyHeuristicStates(&table, previous.get()));
    EXPECT_EQ(1u, table.removals);
    // Ids 5 and 7 remain. Id 99 was removed before the copy began.
    ASSERT_EQ(2u, table.states.size());
    EXPECT_EQ(50u, table.states[5].value);
    EXPECT_EQ(1u, table.states[5].extra);
    EXPECT_EQ(70u, table.states[7].value);
    // All three attempts asked for no notification, the refused one included.
    EXPECT_EQ((std::vector<bool>{false, false, false}), table.notifyFlags);
    // The repeated id leaves a line at 700 but none at 300, and the copy still answers 0.
    EXPECT_EQ((std::vector<std::string>{
                  "expr: 'dst->AddHeuristicState(it->id, it->state, false)' failed with res: 80010105"}),
              host.Messages(700, CopyStates));
    EXPECT_TRUE(host.Messages(300, CopyStates).empty());
    EXPECT_EQ(1u, previous->RefCount());
}

TEST_F(StartupServices, StateCopyFailuresByCase) {
    constexpr oxq::result_t Refused = 0x80000045;
    struct Case {
        const char* name;
        std::function<void(PreviousInstance&, StateTable&)> configure;
        bool stranger;  // a previous instance without the state provider
        oxq::result_t expected;
        std::uint32_t removals;
        std::vector<std::string> lines300;
    };
    // The cases follow the order of the steps. The list is read before the table is cleared, so a
    // refused list leaves the old states in place (0 removals), while an empty list still clears
    // them (1 removal).
    const Case cases[] = {
        {"empty list", [](auto&, auto&) {}, false, 0, 1, {}},
        {"no provider",
         [](auto&, auto&) {},
         true,
         0x80000001,
         0,
         {"expr: 'oxq::QueryInterface(src, stateProvider.Ref())' failed with res: 80000001"}},
        {"list refused",
         [](auto& p, auto&) { p.listResult = Refused; },
         false,
         Refused,
         0,
         {"expr: 'stateProvider->GetHeuristicStates(states)' failed with res: 80000045"}},
        {"removal refused",
         [](auto& p, auto& t) {
             // A state is supplied so that carrying on after the failed removal would show up as
             // an entry in notifyFlags.
             p.states = {{5, {1, 1}}};
             t.removalResult = Refused;
         },
         false,
         Refused,
         1,
         {"expr: 'dst->RemoveHeuristicStates()' failed with res: 80000045"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.tracer->Clear();
        auto previous = host::make<PreviousInstance>();
        auto stranger = host::make<Stranger>();
        StateTable table;
        c.configure(*previous, table);
        // The two sources have different types, so one is cast to the common base to give the
        // conditional a single type.
        oxq::IObject* const src = c.stranger ? static_cast<oxq::IObject*>(stranger.get()) : previous.get();
        EXPECT_EQ(c.expected, zd::copyHeuristicStates(&table, src));
        EXPECT_EQ(c.removals, table.removals);
        EXPECT_TRUE(table.notifyFlags.empty());
        EXPECT_EQ(c.lines300, host.Messages(300, CopyStates));
        EXPECT_EQ(1u, previous->RefCount());
        EXPECT_EQ(1u, stranger->RefCount());
    }
    StateTable table;
    // The locator serves as any non-null source. The answer is the code for a null argument, not
    // the one for a missing provider.
    EXPECT_EQ(0x80000046u, zd::copyHeuristicStates(nullptr, host.locator.get()));
    EXPECT_EQ(0x80000046u, zd::copyHeuristicStates(&table, nullptr));
}

// Posting and notifying trace under different names, so a message tells which of the two stages
// failed.
constexpr char Schedule[] = "zd::`anonymous-namespace'::scheduleHeuristicInfoChangedNotification";
constexpr char Notify[] = "zd::`anonymous-namespace'::notifyAboutHeuristicInfoChanged";

struct Notification : StartupServices {
    host::Ref<host::InfoNotifier> notifier = host::make<host::InfoNotifier>();
    host::Ref<host::ThreadPool> hostPool = host::make<host::ThreadPool>(2);
    // The scheduling function takes this type. It is declared after hostPool because it is
    // initialised from it.
    oxq::objptr_t<oxq::IThreadPool> pool{hostPool.get()};

    void SetUp() override {
        // The base version registers the environment and fills the module-wide tracer; this
        // override would otherwise replace it and the trace checks would find nothing.
        StartupServices::SetUp();
        host.locator->Add<vx::IHeuristicInfoChangedNotifier>(notifier.get());
        ASSERT_EQ(0u, hostPool->Init(0, 0));
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the pool is stopped while the
        // notifier and the locator its tasks use still exist.
        hostPool->Stop();
        hostPool->Deinit();
    }
};

TEST_F(Notification, TwoPostsGiveTwoNotificationsOnPoolThreads) {
    // Read after the fixture has set up the pool, so only the tasks posted below can change it.
    const std::uint32_t countBefore = oxq::module::GetObjectCount();
    zd::scheduleHeuristicInfoChangedNotification(host.locator.get(), pool);
    zd::scheduleHeuristicInfoChangedNotification(host.locator.get(), pool);
    ASSERT_TRUE(hostPool->WaitForTasksRun(2, std::chrono::seconds(10)));
    // Two posts are not merged into one, even when the first has not run yet.
    EXPECT_EQ(2u, notifier->Calls());
    for (const auto& id : hostPool->RunThreadIds()) EXPECT_NE(std::this_thread::get_id(), id);
    // Each run leaves one entry record with an empty message.
    EXPECT_EQ((std::vector<std::string>{"", ""}), host.Messages(700, Notify));
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
}

TEST_F(Notification, RefusedTaskIsTracedAndDestroyed) {
    const std::uint32_t countBefore = oxq::module::GetObjectCount();
    hostPool->RefuseTasks(0x80000045);
    zd::scheduleHeuristicInfoChangedNotification(host.locator.get(), pool);
    // The refusal is traced and not thrown, so the caller carries on without the notification.
    EXPECT_EQ((std::vector<std::string>{"expr: 'threadPool->AddTask(action)' failed with res: 80000045"}),
              host.Messages(500, Schedule));
    // The task existed before the pool refused it, so the count is back only if the scheduling
    // function also dropped its own reference.
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
    EXPECT_EQ(0u, notifier->Calls());
}

TEST_F(Notification, MissingNotifierIsTraced) {
    host.locator->Remove(vx::IHeuristicInfoChangedNotifier::IID);
    zd::scheduleHeuristicInfoChangedNotification(host.locator.get(), pool);
    // The notifier is looked up when the task runs, not when it is posted. The post therefore
    // succeeds, and the failure can be read only after this wait.
    ASSERT_TRUE(hostPool->WaitForTasksRun(1, std::chrono::seconds(10)));
    EXPECT_EQ(
        (std::vector<std::string>{"expr: 'oxq::GetInterface(sl, notifier.Ref())' failed with res: 8000004c"}),
        host.Messages(500, Notify));
}

TEST_F(Notification, WithoutAPoolNothingIsPosted) {
    const std::uint32_t countBefore = oxq::module::GetObjectCount();
    zd::scheduleHeuristicInfoChangedNotification(host.locator.get(), oxq::objptr_t<oxq::IThreadPool>());
    // An empty pool pointer ends the call quietly: no task is left behind and nothing is traced.
    EXPECT_EQ(countBefore, oxq::module::GetObjectCount());
    EXPECT_TRUE(host.tracer->Lines().empty());
}

}  // namespace
