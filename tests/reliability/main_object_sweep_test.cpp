// Allocation-failure sweeps through the main object: a heuristic-state change with its listener
// notice, a settings delivery, and a save and a page of records through the event-log
// interfaces. For every N the Nth allocation of each allocator the path reaches (as each case
// names them: the host allocator, operator new, SQLite's allocator) fails, once and then
// persistently, until a run no longer reaches N; paths that name none must allocate nothing. Each run
// must answer 0 or a failure code, give back every block (the main object's own included), leave
// what the path changes as it was or wholly changed, with the host told exactly of what was done,
// and the same call must then succeed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main_object.h"
#include "sweep.h"

namespace {

using reliability::HostHeap;
using reliability::MainObject;
using reliability::NewHeap;
using reliability::ReachesNone;
using reliability::SqliteHeap;
using reliability::Window;
using Rule = exclude::zandrel::ExclusionRule;

// One call through the main object: builds its inputs, makes the call inside the window and
// answers the call's answer, with what came back described in `out`.
using Call = std::function<oxq::result_t(MainObject&, oxq::IAllocator* outputs, Window&, std::string& out)>;

// What the host can see of the part a call changes, read with nothing armed.
using Observe = std::function<std::string(MainObject&)>;

struct PathCase {
    const char* name;
    bool records;                // over the log of twelve records, else over an empty log
    reliability::Reach reaches;  // the injectors its path must reach
    Call call;
    Observe observe;
    bool retryMayDiffer;  // a retried save may take other ids
};

vx::HeuristicStateData data(std::uint32_t value, std::uint32_t extra) {
    return vx::HeuristicStateData{value, extra};
}

Rule heuristicRule(std::uint32_t heurId) {
    Rule r;
    r.valid = 1;
    r.mask = Rule::MaskHeuristicId;
    r.heuristicId = heurId;
    return r;
}

class MainObjectSweep : public reliability::SweepTest {
public:
    // An empty log, and one of twelve records over heuristics 1 and 2.
    static void SetUpTestSuite() {
        reliability::Scratch scratch;
        { zd::Storage storage(scratch.Name().c_str(), nullptr); }
        s_empty = new std::string(scratch.Read());
        {
            zd::Storage storage(scratch.Name().c_str(), nullptr);
            for (int i = 0; i < 12; ++i) {
                EXPECT_EQ(storage.SaveDetectInfo(
                              reliability::Detection(i % 3 == 0 ? 2 : 1, 1, "p" + std::to_string(i),
                                                     1000 + static_cast<std::uint64_t>(i), "d")),
                          0u);
            }
        }
        s_records = new std::string(scratch.Read());
    }
    static void TearDownTestSuite() {
        delete s_empty;
        delete s_records;
    }

protected:
    void sweepPath(const PathCase& c);

    // Made anew for each run: the stand-in registry keeps every pool it made.
    std::optional<reliability::MainObjectHost> m_world;
    static std::string* s_empty;
    static std::string* s_records;
};

std::string* MainObjectSweep::s_empty = nullptr;
std::string* MainObjectSweep::s_records = nullptr;

void MainObjectSweep::sweepPath(const PathCase& c) {
    const std::string* file = c.records ? s_records : s_empty;
    std::string before;
    std::string after;
    std::string expectedOut;
    m_world.emplace(*m_host, m_tracer.get());
    m_world->scratch.Lay(file);
    {
        MainObject object(*m_world);
        ASSERT_TRUE(object.Started()) << c.name;
        reliability::Prepare(object, *m_world);
        before = c.observe(object);
        Window unarmed(nullptr, 0, false);
        ASSERT_EQ(c.call(object, m_host->Get(), unarmed, expectedOut), 0u) << c.name;
        after = c.observe(object);
    }
    // A change must show in what is observed, a read in what it hands out.
    ASSERT_TRUE(before != after || !expectedOut.empty()) << c.name << ": the fixture shows nothing";

    SweepAll(c.name, c.reaches, [&](const reliability::Run& run) {
        m_world.emplace(*m_host, m_tracer.get());
        m_world->scratch.Lay(file);
        m_world->UseTracer(run.injector.AllowsHostServices());
        bool fired = false;
        {
            MainObject object(*m_world);
            if (!object.Started()) {
                return false;
            }
            reliability::Prepare(object, *m_world);
            // Under operator new the outputs take the process heap, as the host allocator
            // cannot meet failures of its own bookkeeping.
            oxq::IAllocator* outputs = run.injector.AllowsHostServices() ? m_host->Get() : nullptr;
            std::string out;
            oxq::result_t rc = 0;
            {
                Window window(&run.injector, run.nth, run.persistent);
                rc = c.call(object, outputs, window, out);
                window.Close();
                fired = window.Fired();
            }
            const std::string now = c.observe(object);
            if (rc == 0) {
                EXPECT_EQ(out, expectedOut) << run.at;
                EXPECT_EQ(now, after) << run.at << ": success, but not all of it done";
            } else {
                EXPECT_TRUE(reliability::IsFailureCode(rc)) << run.at << ": rc " << std::hex << rc;
                EXPECT_EQ(now, before) << run.at << ": failed, but something changed or was told";
                std::string retried;
                Window unarmed(nullptr, 0, false);
                EXPECT_EQ(c.call(object, outputs, unarmed, retried), 0u) << run.at << ": retry" << Traced();
                if (!c.retryMayDiffer) {
                    EXPECT_EQ(retried, expectedOut) << run.at << ": retry";
                    EXPECT_EQ(c.observe(object), after) << run.at << ": retry";
                }
            }
        }
        m_world.reset();
        m_tracer->Clear();
        return fired;
    });
}

// The states as the host reads them, and the changes its listener heard.
std::string statesSeen(MainObject& object, reliability::MainObjectHost& world) {
    return reliability::States(object) + " heard " + world.states->Changes();
}

TEST_F(MainObjectSweep, StateChangesFailWholeOrSucceedWhole) {
    const Observe seen = [this](MainObject& object) { return statesSeen(object, *m_world); };
    const auto change = [](std::function<oxq::result_t(zd::IHeuristicStateManager*)> f) {
        return [f](MainObject& object, oxq::IAllocator*, Window& w, std::string&) {
            auto* states = object.As<zd::IHeuristicStateManager>();
            w.Open();
            return f(states);
        };
    };
    const PathCase cases[] = {
        {"add a state, told", false, NewHeap,
         change([](zd::IHeuristicStateManager* s) { return s->AddHeuristicState(7, data(4, 4), true); }),
         seen, false},
        {"update a held state", false, ReachesNone, change([](zd::IHeuristicStateManager* s) {
             return s->UpdateHeuristicState(2, data(3, 1), data(6, 0));
         }),
         seen, false},
        {"update a state not held", false, NewHeap, change([](zd::IHeuristicStateManager* s) {
             return s->UpdateHeuristicState(9, data(0, 0), data(1, 2));
         }),
         seen, false},
        {"remove a state", false, ReachesNone,
         change([](zd::IHeuristicStateManager* s) { return s->RemoveHeuristicState(2); }), seen, false},
        {"remove every state", false, ReachesNone,
         change([](zd::IHeuristicStateManager* s) { return s->RemoveHeuristicStates(); }), seen, false},
    };
    for (const PathCase& c : cases) {
        sweepPath(c);
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(MainObjectSweep, ASettingsDeliveryReplacesTheTableWholeOrNotAtAll) {
    // The receiver's table as the statistics of a rules reset read it: each heuristic's action.
    const Observe actions = [this](MainObject& object) {
        m_world->statistics->Clear();
        EXPECT_EQ(object.ResetRules({heuristicRule(1), heuristicRule(2), heuristicRule(3)}), 0u);
        return m_world->statistics->Sent();
    };
    sweepPath({"deliver settings", false, NewHeap,
               [](MainObject& object, oxq::IAllocator*, Window& w, std::string&) {
                   vx::VxProductSettings2 settings;
                   settings.modeSettings.push_back({1, 0, 6});
                   settings.modeSettings.push_back({2, 0, 8});
                   settings.modeSettings.push_back({2, 0, 9});  // the first of an id wins
                   w.Open();
                   return object.DeliverSettings(settings);
               },
               actions, false});
}

TEST_F(MainObjectSweep, TheEventLogInterfacesAddNoUnsafePath) {
    const Observe log = [this](MainObject&) {
        std::string text = "told " + std::to_string(m_world->listener->calls.load()) + ":";
        for (const std::string& row : reliability::DumpLog(m_world->scratch.Path())) {
            text += "\n" + row;
        }
        return text;
    };
    const PathCase cases[] = {
        {"save through the main object", true, NewHeap | SqliteHeap,
         [](MainObject& object, oxq::IAllocator*, Window& w, std::string&) {
             const zd::DetectInfo info = reliability::Detection(1, 4, "new", 5000, "fresh");
             w.Open();
             return object.As<zd::IEventLogUpdater>()->SaveDetectInfo(info);
         },
         log, true},
        {"page through the main object", true, HostHeap | SqliteHeap,
         [](MainObject& object, oxq::IAllocator* outputs, Window& w, std::string& out) {
             std::vector<vx::heuristic_detect_log::EventRecord> records = reliability::Slots(outputs, 8);
             oxq::range_t<vx::heuristic_detect_log::EventRecord> range{records.data(),
                                                                       records.data() + records.size()};
             w.Open();
             const oxq::result_t rc =
                 object.As<vx::heuristic_detect_log::IEventLogProvider>()->GetEventRecords(0, 2, 8, range);
             w.Close();
             out = reliability::Describe(range);
             return rc;
         },
         log, false},
    };
    for (const PathCase& c : cases) {
        sweepPath(c);
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
