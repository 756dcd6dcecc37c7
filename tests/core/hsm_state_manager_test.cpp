/*
 * Checks the table of heuristic states: what adding, updating, removing and listing return, what
 * they store and what they announce to the listener. Each test drives a real manager built from a
 * host locator, then compares the stored states, the listener's recorded changes and the trace
 * lines. The later tests cover threads: announcements must be made after the state lock is
 * released, and parallel changes must neither lose nor duplicate an id. The last test stands apart
 * and checks how state data is written to a trace stream.
 */
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/runtime_error.h>
#include <component/oxq/rtl/trace.h>
#include <core/heuristic_state_manager.h>
#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/state_listener.h>
#include <host/tracer.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace results = oxq::results;
using vx::HeuristicState;
using vx::HeuristicStateData;
using Change = host::StateListener::Change;
using zd::operator<<;

// Renders a change as one line so that a failed comparison is readable: id 3 going from {10, 11}
// to {20, 21} gives "3 [10:11] -> [20:21]". A side without data becomes "null", as the old side of
// an add or the new side of a removal.
std::string describe(const Change& c) {
    auto data = [](const std::optional<HeuristicStateData>& d) {
        return d ? "[" + std::to_string(d->value) + ":" + std::to_string(d->extra) + "]"
                 : std::string("null");
    };
    return std::to_string(c.id) + " " + data(c.oldState) + " -> " + data(c.newState);
}

std::vector<std::string> describe(const std::vector<Change>& changes) {
    std::vector<std::string> out;
    for (const Change& c : changes) out.push_back(describe(c));
    return out;
}

// The manager traces through the module-wide tracer and takes its listener from the locator.
class HeuristicStateManagerTest : public ::testing::Test {
protected:
    // The slot is given a plain pointer, so the fixture's `tracer` has to outlive its use there.
    // It is set before the manager is built because the constructor already traces when it fails.
    void SetUp() override {
        oxq::module::detail::TracerSlot().store(tracer.get());
        locator->Add<vx::IHeuristicStateEvents>(listener.get());
        manager = std::make_unique<zd::HeuristicStateManager>(locator.get());
    }
    void TearDown() override {
        // The manager goes first, while the tracer is still reachable; then the slot is emptied
        // before the tracer itself is destroyed with the fixture.
        manager.reset();
        oxq::module::detail::TracerSlot().store(nullptr);
    }

    // Any result other than NoError becomes nullopt, so tests use it both to read a state and to
    // assert that one exists.
    std::optional<HeuristicState> stored(std::uint32_t id) {
        HeuristicState state{};
        if (manager->GetHeuristicState(id, &state) != results::NoError) return std::nullopt;
        return state;
    }

    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::StateListener> listener = host::make<host::StateListener>();
    std::unique_ptr<zd::HeuristicStateManager> manager;
};

TEST_F(HeuristicStateManagerTest, ConstructionWithoutListenerThrowsTheLocatorsCode) {
    // The fixture's own manager already has its listener; the refusal affects the lookup made by
    // the second manager below.
    locator->Refuse(vx::IHeuristicStateEvents::IID, results::AccessDenied);
    tracer->Clear();
    try {
        zd::HeuristicStateManager failing(locator.get());
        FAIL() << "construction succeeded without a listener";
    } catch (const vx::runtime_error& e) {
        EXPECT_STREQ(e.what(), "expr: 'oxq::GetInterface(sl, m_stateEventsSink.Ref())' failed");
        // Two levels are involved: the exception carries 500 for whoever catches it, while the
        // throw itself is traced at 700. The 80000045 in that line is the AccessDenied given to
        // Refuse.
        EXPECT_EQ(oxq::trace::LevelNumber(e.Level()), 500u);
        EXPECT_EQ(e.Result(), results::AccessDenied);
    }
    const auto lines = tracer->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 700u);
    EXPECT_EQ(lines[0].text, "zd\tzd::HeuristicStateManager::HeuristicStateManager\t~throw~, res: 80000045");
}

TEST_F(HeuristicStateManagerTest, AddingAnIdTwiceKeepsTheFirst) {
    EXPECT_EQ(manager->AddHeuristicState(5, {1, 2}, true), results::NoError);
    // The refused add changes nothing and announces nothing although it asks for notification; its
    // one effect besides the result is a trace line at level 500.
    EXPECT_EQ(manager->AddHeuristicState(5, {3, 4}, true), results::AlreadyExists);

    const auto state = stored(5);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state.value, 1u);
    EXPECT_EQ(state->state.extra, 2u);
    EXPECT_EQ(describe(listener->Changes()), std::vector<std::string>{"5 null -> [1:2]"});
    const auto lines = tracer->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 500u);
    EXPECT_EQ(lines[0].text, "zd\tzd::HeuristicStateManager::AddHeuristicState\texpr: '!res.second'");
}

TEST_F(HeuristicStateManagerTest, AddWithoutNotifyStoresSilently) {
    EXPECT_EQ(manager->AddHeuristicState(8, {7, 0}, false), results::NoError);
    // This add does ask for notification, so the empty change list proves that a refusal is silent
    // by itself and not because of the flag.
    EXPECT_EQ(manager->AddHeuristicState(8, {9, 9}, true), results::AlreadyExists);
    ASSERT_TRUE(stored(8));
    EXPECT_EQ(stored(8)->state.value, 7u);
    EXPECT_TRUE(listener->Changes().empty()) << "neither the silent add nor the refused one is announced";
}

TEST_F(HeuristicStateManagerTest, UpdateStoresNewStateAndAnnouncesTheCallersOldState) {
    struct Case {
        const char* name;
        std::optional<HeuristicStateData> before;  // stored before the update
        std::vector<std::string> detailLines;
    };
    const Case cases[] = {
        {"absent id is added", std::nullopt, {}},
        {"present id is overwritten",
         HeuristicStateData{1, 2},
         {"zd\tzd::HeuristicStateManager::UpdateHeuristicState\tFound old state data: [1:2]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so that id 3 is absent again unless the case stores it.
        manager = std::make_unique<zd::HeuristicStateManager>(locator.get());
        if (c.before) {
            ASSERT_EQ(manager->AddHeuristicState(3, *c.before, false), results::NoError);
        }
        listener->Clear();
        tracer->Clear();

        // The caller's old state differs from the stored one on purpose.
        EXPECT_EQ(manager->UpdateHeuristicState(3, {10, 11}, {20, 21}), results::NoError);

        ASSERT_TRUE(stored(3));
        EXPECT_EQ(stored(3)->state.value, 20u);
        EXPECT_EQ(stored(3)->state.extra, 21u);
        // The announced old state is the caller's [10:11], even when [1:2] was stored. The stored
        // one shows up just in the detail line, so listeners depend on callers passing a correct
        // old state.
        EXPECT_EQ(describe(listener->Changes()), std::vector<std::string>{"3 [10:11] -> [20:21]"});
        EXPECT_EQ(tracer->LinesAt(800), c.detailLines);
        // Comparing the total as well rules out lines at any level other than 800.
        EXPECT_EQ(tracer->Lines().size(), c.detailLines.size());
    }
}

TEST_F(HeuristicStateManagerTest, RemoveAnnouncesACopyOfTheRemovedData) {
    EXPECT_EQ(manager->RemoveHeuristicState(4), results::NotFound);
    EXPECT_TRUE(listener->Changes().empty());

    ASSERT_EQ(manager->AddHeuristicState(4, {6, 7}, false), results::NoError);
    EXPECT_EQ(manager->RemoveHeuristicState(4), results::NoError);
    EXPECT_EQ(describe(listener->Changes()), std::vector<std::string>{"4 [6:7] -> null"});

    // Recognisable values, to show that a failed lookup leaves the caller's structure untouched
    // instead of clearing it.
    HeuristicState untouched{99, {98, 97}};
    EXPECT_EQ(manager->GetHeuristicState(4, &untouched), results::NotFound);
    EXPECT_EQ(untouched.id, 99u);
    EXPECT_EQ(untouched.state.value, 98u);
    EXPECT_EQ(untouched.state.extra, 97u);
    EXPECT_EQ(manager->RemoveHeuristicState(4), results::NotFound);
    // Still the one change from the successful removal; removing an absent id returns NotFound
    // without an announcement or a trace line.
    EXPECT_EQ(listener->Changes().size(), 1u);
    EXPECT_TRUE(tracer->Lines().empty());
}

TEST_F(HeuristicStateManagerTest, RemoveAllAnnouncesInAscendingIdOrder) {
    // Clearing an empty table succeeds, unlike removing a single absent id, which gives NotFound.
    EXPECT_EQ(manager->RemoveHeuristicStates(), results::NoError);
    EXPECT_TRUE(listener->Changes().empty());

    // Added out of order so that the sorted announcements can't come from insertion order. Id 9
    // stores [90:9], which ties each announced state to its id.
    for (std::uint32_t id : {9u, 2u, 4u}) {
        ASSERT_EQ(manager->AddHeuristicState(id, {id * 10, id}, false), results::NoError);
    }
    EXPECT_EQ(manager->RemoveHeuristicStates(), results::NoError);
    EXPECT_EQ(describe(listener->Changes()),
              (std::vector<std::string>{"2 [20:2] -> null", "4 [40:4] -> null", "9 [90:9] -> null"}));
    oxq::types::vector_t<HeuristicState> states;
    EXPECT_EQ(manager->GetHeuristicStates(states), results::NoError);
    EXPECT_TRUE(states.empty());
}

TEST_F(HeuristicStateManagerTest, GetStatesReplacesTheListInAscendingOrder) {
    oxq::types::vector_t<HeuristicState> states;
    states.push_back(HeuristicState{77, {1, 1}});
    EXPECT_EQ(manager->GetHeuristicStates(states), results::NoError);
    EXPECT_TRUE(states.empty()) << "an empty table replaces what the list held";

    for (std::uint32_t id : {30u, 10u, 20u}) {
        ASSERT_EQ(manager->AddHeuristicState(id, {id + 1, id + 2}, false), results::NoError);
    }
    // A leftover entry again, this time with a filled table: a size of 3 and not 4 shows that the
    // list is replaced and not appended to.
    states.push_back(HeuristicState{77, {1, 1}});
    EXPECT_EQ(manager->GetHeuristicStates(states), results::NoError);
    ASSERT_EQ(states.size(), 3u);
    const std::uint32_t expected[] = {10, 20, 30};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(states[i].id, expected[i]);
        EXPECT_EQ(states[i].state.value, expected[i] + 1);
        EXPECT_EQ(states[i].state.extra, expected[i] + 2);
    }
}

// The state lock is re-entrant on its own thread, so the listener's call back is made from a
// second thread: it could not get in if the notifying thread still held the lock.
TEST_F(HeuristicStateManagerTest, ListenerIsCalledOutsideTheLock) {
    struct Case {
        const char* name;
        std::function<oxq::result_t(zd::HeuristicStateManager&)> change;
    };
    const Case cases[] = {
        {"add",
         [](zd::HeuristicStateManager& m) {
             return m.AddHeuristicState(1, {5, 5}, true);
         }},
        {"update",
         [](zd::HeuristicStateManager& m) {
             return m.UpdateHeuristicState(2, {0, 0}, {5, 5});
         }},
        {"remove", [](zd::HeuristicStateManager& m) { return m.RemoveHeuristicState(3); }},
        {"remove all", [](zd::HeuristicStateManager& m) { return m.RemoveHeuristicStates(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager = std::make_unique<zd::HeuristicStateManager>(locator.get());
        // Id 3 exists beforehand so that both removals have something to announce; add and update
        // work on ids 1 and 2, which are new.
        ASSERT_EQ(manager->AddHeuristicState(3, {1, 1}, false), results::NoError);
        std::vector<std::future<oxq::result_t>> callbacks;
        bool calledBackInTime = true;
        // Runs on the notifying thread and holds it for up to ten seconds while the second thread
        // tries to enter the manager. If the lock were held, the wait would time out, the hook
        // would return and the test would fail instead of hanging.
        listener->SetHook([&](const Change& change) {
            // The future is kept in a vector outside the hook because the destructor of a future
            // from std::async waits for its task; destroyed in here, it would block for good if
            // the lock were held. The id is copied so that the task does not depend on the
            // listener's argument.
            callbacks.push_back(std::async(std::launch::async, [&, id = change.id] {
                HeuristicState state{};
                (void)manager->GetHeuristicState(id, &state);
                // Adding 100 gives an unused id, such as 103 for id 3, so the add succeeds.
                // Without notification it does not set off the hook again.
                return manager->AddHeuristicState(100 + id, {1, 1}, false);
            }));
            calledBackInTime &=
                callbacks.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        });

        EXPECT_EQ(c.change(*manager), results::NoError);
        // The hook refers to locals of this loop pass, so it is removed before they go out of
        // scope.
        listener->SetHook(nullptr);
        // Without a call back the timing check below would pass without having tested anything.
        ASSERT_FALSE(callbacks.empty());
        EXPECT_TRUE(calledBackInTime) << "the listener's call back waited for the state lock";
        for (auto& callback : callbacks) EXPECT_EQ(callback.get(), results::NoError);
    }
}

TEST_F(HeuristicStateManagerTest, ConcurrentChangesKeepOneStatePerId) {
    constexpr std::uint32_t Threads = 4;
    constexpr std::uint32_t PerThread = 50;
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < PerThread; ++i) {
                // Each thread has its own block of ids: thread 2 at step 3 uses 103. No two
                // threads touch the same id, so each result is predictable while the table itself
                // is shared.
                const std::uint32_t id = t * PerThread + i;
                EXPECT_EQ(manager->AddHeuristicState(id, {1, t}, true), results::NoError);
                EXPECT_EQ(manager->UpdateHeuristicState(id, {1, t}, {2, t}), results::NoError);
                if (i % 2 == 0) {
                    EXPECT_EQ(manager->RemoveHeuristicState(id), results::NoError);
                }
                // Listing while others change the table must succeed; the contents are not
                // compared, since they depend on timing.
                oxq::types::vector_t<HeuristicState> states;
                EXPECT_EQ(manager->GetHeuristicStates(states), results::NoError);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    oxq::types::vector_t<HeuristicState> states;
    ASSERT_EQ(manager->GetHeuristicStates(states), results::NoError);
    // Half of the 200 ids are removed, leaving 100. As PerThread is even, an even step always
    // means an even id, so the survivors are the odd ones.
    ASSERT_EQ(states.size(), Threads * PerThread / 2);
    for (const HeuristicState& s : states) {
        EXPECT_EQ(s.id % 2, 1u) << s.id;
        EXPECT_EQ(s.state.value, 2u) << s.id;
        // Dividing gives back the thread that wrote the state: 103 / 50 is 2. Another value would
        // mean that states were mixed up between threads.
        EXPECT_EQ(s.state.extra, s.id / PerThread) << s.id;
    }
    // Each id is added and updated, and half are removed: 200 * 2 + 100 = 500 changes, the same as
    // 200 * 5 / 2.
    EXPECT_EQ(listener->Changes().size(), Threads * PerThread * 5 / 2);
}

TEST(HeuristicStateDataFormat, WritesValueAndExtraInTheStreamsBase) {
    auto tracer = host::make<host::Tracer>();
    const HeuristicStateData data{255, 16};
    OXQ_TRACE(tracer.get(), oxq::trace::levels::Info, "f") << data;
    // Hex applies to both numbers, 255 as ff and 16 as 10, and does not carry over to the next
    // trace statement, which is decimal again.
    OXQ_TRACE(tracer.get(), oxq::trace::levels::Info, "f") << oxq::trace::Hex << data;
    OXQ_TRACE(tracer.get(), oxq::trace::levels::Info, "f")
        << HeuristicStateData{3, 0} << "," << HeuristicStateData{0, 4000000000u};
    EXPECT_EQ(tracer->LinesAt(700),
              (std::vector<std::string>{"zd\tf\t[255:16]", "zd\tf\t[ff:10]", "zd\tf\t[3:0],[0:4000000000]"}));
}

}  // namespace
