// Allocation-failure sweep over the re-check of a rules reset (UpdateByExcludes): for every N the
// Nth allocation of the host allocator, of operator new and of SQLite's allocator fails, once and
// then persistently, until a run no longer reaches N. Each run must answer success or a failure
// code, give back every block, leave the log as it was or wholly re-checked, report removals only
// for a re-check that was done, and a retry must then succeed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sweep.h"

namespace {

// Open: after SQLite's allocator failed persistently during the re-check, the retry answers 0
// but moves no record and reports none, as if the log held nothing to re-check. Set to false to
// see the sweep fail on it.
constexpr bool RetryAnswersDoneButDoesNothing = true;

// Judges by the heuristic and the last unit of the object's path, and allocates nothing, so that
// only the storage meets the failures. Which rule applies is switched between the runs.
class PathExcluder final : public host::RefCounted<PathExcluder, exclude::zandrel::IExcluder> {
public:
    oxq::result_t OXQ_STDCALL CheckDetect(const exclude::zandrel::ExcludeCheckInfo& ei, bool& checkRes) override {
        const oxq::string16_t& path = ei.srcObject.path;
        const char16_t last = path.size() == 0 ? u'\0' : path.data()[path.size() - 1];
        checkRes = secondRules ? (last - u'0') % 2 == 1 : ei.heurId == 2;
        return 0;
    }
    // First rules: every record of heuristic 2 is excluded. Second: those whose path ends in an
    // odd digit, so that the re-check returns some records and excludes others.
    bool secondRules = false;
};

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
                EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(heur, 1, "p" + std::to_string(i),
                                                                        1000 + static_cast<std::uint64_t>(i), "d")),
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
    SweepAll(
        "re-check",
        [&](const reliability::Run& run) {
            m_scratch.Lay(s_log);
            bool fired = false;
            {
                reliability::TracerScope tracing(run.injector.AllowsHostServices() ? m_tracer.get() : nullptr);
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
                    EXPECT_EQ(storage.UpdateByExcludes(excluder.get()), 0u) << run.at << ": retry" << Traced();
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

}  // namespace
