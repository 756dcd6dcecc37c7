// Allocation-failure sweep over the re-check of a rules reset (UpdateByExcludes): for every N the
// Nth allocation of operator new and of SQLite's allocator (the two its path reaches) fails, once
// and then persistently, until a run no longer reaches N. Each run must answer success or a failure
// code, give back every block, leave the log as it was or wholly re-checked, report removals only
// for a re-check that was done, and a retry must then succeed.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "main_object.h"
#include "sweep.h"

namespace {

using reliability::MainObject;
using reliability::PathExcluder;
using Rule = exclude::zandrel::ExclusionRule;

// Mended: after SQLite's allocator failed persistently during the re-check, its rollback failed
// too and left the transaction open, so the retry's scan read the failed moves as done and
// answered 0 having moved nothing. Set to true only to count such runs instead of failing.
constexpr bool RetryAnswersDoneButDoesNothing = false;

class ResetSweep : public reliability::SweepTest {
public:
    // A log of twelve records over heuristics 1 and 2, re-checked once under the first rules, so
    // that it holds both active and excluded records.
    static void SetUpTestSuite() {
        reliability::Scratch scratch;
        {
            zd::Storage storage(scratch.Name().c_str(), nullptr);
            for (int i = 0; i < 12; ++i) {
                const std::uint32_t heur = i % 3 == 0 ? 2 : 1;
                EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(
                              heur, 1, "p" + std::to_string(i), 1000 + static_cast<std::uint64_t>(i), "d")),
                          0u);
            }
            auto excluder = host::make<PathExcluder>();
            EXPECT_EQ(storage.UpdateByExcludes(excluder.get()), 0u);
        }
        s_log = new std::string(scratch.Read());
    }
    static void TearDownTestSuite() { delete s_log; }

protected:
    static std::string* s_log;
    reliability::Scratch m_scratch;
};

std::string* ResetSweep::s_log = nullptr;

TEST_F(ResetSweep, ReCheckFailsWholeOrSucceedsWhole) {
    auto excluder = host::make<PathExcluder>();
    excluder->secondRules = true;

    m_scratch.Lay(s_log);
    const std::vector<std::string> before = reliability::DumpLog(m_scratch.Path());
    ASSERT_GT(before.size(), 12u);
    std::vector<std::string> after;
    int expectedReports = 0;
    {
        auto listener = host::make<reliability::CountingListener>();
        zd::Storage storage(m_scratch.Name().c_str(), listener.get());
        ASSERT_EQ(storage.UpdateByExcludes(excluder.get()), 0u);
        after = reliability::DumpLog(m_scratch.Path());
        expectedReports = listener->calls.load();
    }
    // The fixture must move records both ways, or the sweep would cover half the re-check.
    ASSERT_NE(after, before);
    ASSERT_GT(expectedReports, 0);

    std::uint64_t idleRetries = 0;  // retries that answered 0 and re-checked nothing
    // The excluder and the listener allocate nothing, nor does the storage from the host's heap.
    SweepAll(
        "re-check", reliability::NewHeap | reliability::SqliteHeap,
        [&](const reliability::Run& run) {
            m_scratch.Lay(s_log);
            bool fired = false;
            {
                reliability::TracerScope tracing(run.injector.AllowsHostServices() ? m_tracer.get()
                                                                                   : nullptr);
                auto listener = host::make<reliability::CountingListener>();
                zd::Storage storage(m_scratch.Name().c_str(), listener.get());
                run.injector.Arm(run.nth, run.persistent);
                const oxq::result_t rc = storage.UpdateByExcludes(excluder.get());
                fired = run.injector.Fired();
                run.injector.Disarm();

                const std::vector<std::string> now = reliability::DumpLog(m_scratch.Path());
                if (rc == 0) {
                    EXPECT_EQ(now, after) << run.at << ": success, but not all of it done";
                    EXPECT_EQ(listener->calls.load(), expectedReports) << run.at;
                } else {
                    EXPECT_TRUE(reliability::IsFailureCode(rc)) << run.at << ": rc " << std::hex << rc;
                    EXPECT_EQ(now, before) << run.at << ": failed, but the log changed";
                    EXPECT_EQ(listener->calls.load(), 0) << run.at << ": reported, but failed";
                    EXPECT_EQ(storage.UpdateByExcludes(excluder.get()), 0u)
                        << run.at << ": retry" << Traced();
                    const bool done = reliability::DumpLog(m_scratch.Path()) == after;
                    if (!done && RetryAnswersDoneButDoesNothing && listener->calls.load() == 0) {
                        ++idleRetries;
                    } else {
                        EXPECT_TRUE(done) << run.at << ": retry";
                        EXPECT_EQ(listener->calls.load(), expectedReports) << run.at << ": retry";
                    }
                }
            }
            m_tracer->Clear();
            return fired;
        },
        [&](const std::string& label) {
            if (idleRetries != 0) {
                std::printf("[ sweep ] %s: %llu retries answered 0 without re-checking\n", label.c_str(),
                            static_cast<unsigned long long>(idleRetries));
                std::fflush(stdout);
            }
            idleRetries = 0;
        });
}

// A usable rule of `heurId` with the bits of `mask`, its source process under "C:\Windows\".
Rule rule(std::uint32_t heurId, std::uint32_t mask) {
    Rule r;
    r.valid = 1;
    r.mask = mask;
    r.heuristicId = heurId;
    r.sourceProcess.path = u"C:\\Windows\\app.exe";
    return r;
}

// The reset as the host delivers it: through its subscription to the proxy, the main object's
// re-check through the excluder, and the statistics of the rules through the stand-in services.
// The statistics describe the rules, not the re-check, and are sent whatever it answered; so a
// record must go whole or not at all, and one that cannot be built is dropped without changing
// the answer. The component keeps nothing of a failed reset: the host's next reset re-checks.
TEST_F(ResetSweep, AResetThroughTheMainObjectFailsWholeOrSucceedsWhole) {
    using Mask = Rule;
    const std::vector<Rule> rules = {rule(1, Mask::MaskHeuristicId | Mask::MaskSourceProcessPath),
                                     rule(2, Mask::MaskHeuristicId), rule(3, 0)};
    std::optional<reliability::MainObjectHost> world;
    const auto makeWorld = [&] {
        // Made anew for each run: the stand-in registry keeps every pool it made.
        world.emplace(*m_host, m_tracer.get());
        world->excluder->secondRules = true;
        world->scratch.Lay(s_log);
    };

    makeWorld();
    const std::vector<std::string> before = reliability::DumpLog(world->scratch.Path());
    std::vector<std::string> after;
    int expectedReports = 0;
    std::string expectedSent;
    {
        MainObject object(*world);
        ASSERT_TRUE(object.Started());
        reliability::Prepare(object, *world);
        ASSERT_EQ(object.ResetRules(rules), 0u);
        after = reliability::DumpLog(world->scratch.Path());
        expectedReports = world->listener->calls.load();
        expectedSent = world->statistics->Sent();
    }
    ASSERT_NE(after, before);
    ASSERT_GT(expectedReports, 0);
    ASSERT_EQ(expectedSent, "0xdc9472e3: 1/2/5/0/C:\\Windows\\|app.exe|12; 2/3/0/0;\nlogged 1");
    const std::string nothingSent = "logged 0";

    std::uint64_t idleRetries = 0;  // retries that answered 0 and re-checked nothing
    std::uint64_t dropped = 0;      // runs whose statistics were not sent
    SweepAll(
        "reset through the main object", reliability::NewHeap | reliability::SqliteHeap,
        [&](const reliability::Run& run) {
            makeWorld();
            world->UseTracer(run.injector.AllowsHostServices());
            bool fired = false;
            {
                MainObject object(*world);
                if (!object.Started()) {
                    return false;
                }
                reliability::Prepare(object, *world);
                run.injector.Arm(run.nth, run.persistent);
                const oxq::result_t rc = object.ResetRules(rules);
                fired = run.injector.Fired();
                run.injector.Disarm();

                const std::string sent = world->statistics->Sent();
                EXPECT_TRUE(sent == expectedSent || sent == nothingSent) << run.at << ": sent " << sent;
                dropped += sent == nothingSent ? 1 : 0;
                const std::vector<std::string> now = reliability::DumpLog(world->scratch.Path());
                const int reports = world->listener->calls.load();
                if (rc == 0) {
                    EXPECT_EQ(now, after) << run.at << ": success, but not all of it done";
                    EXPECT_EQ(reports, expectedReports) << run.at;
                } else {
                    EXPECT_TRUE(reliability::IsFailureCode(rc)) << run.at << ": rc " << std::hex << rc;
                    EXPECT_EQ(now, before) << run.at << ": failed, but the log changed";
                    EXPECT_EQ(reports, 0) << run.at << ": reported, but failed";
                    world->statistics->Clear();
                    EXPECT_EQ(object.ResetRules(rules), 0u) << run.at << ": next reset" << Traced();
                    EXPECT_EQ(world->statistics->Sent(), expectedSent) << run.at << ": next reset";
                    const bool done = reliability::DumpLog(world->scratch.Path()) == after;
                    if (!done && RetryAnswersDoneButDoesNothing && world->listener->calls.load() == 0) {
                        ++idleRetries;
                    } else {
                        EXPECT_TRUE(done) << run.at << ": next reset";
                        EXPECT_EQ(world->listener->calls.load(), expectedReports) << run.at << ": next reset";
                    }
                }
            }
            world.reset();
            m_tracer->Clear();
            return fired;
        },
        [&](const std::string& label) {
            if (idleRetries != 0) {
                std::printf("[ sweep ] %s: %llu next resets answered 0 without re-checking\n", label.c_str(),
                            static_cast<unsigned long long>(idleRetries));
            }
            if (dropped != 0) {
                std::printf("[ sweep ] %s: %llu runs sent no statistics\n", label.c_str(),
                            static_cast<unsigned long long>(dropped));
            }
            std::fflush(stdout);
            idleRetries = 0;
            dropped = 0;
        });
}

}  // namespace
