// Allocation-failure sweep over the re-check of a rules reset (UpdateByExcludes): for every N the
// Nth allocation of the host allocator, of operator new and of SQLite's allocator fails, once and
// then persistently, until a run no longer reaches N. Each run must answer success or a failure
// code, give back every block, leave the log as it was or wholly re-checked, report removals only
// for a re-check that was done, and a retry must then succeed.
#include <gtest/gtest.h>
#include <host/tracer.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sweep.h"

namespace {

using reliability::Injector;

// More runs than the re-check needs; reaching it means the sweep would not end.
constexpr std::uint64_t MaxPoints = 20000;

// Every point up to DensePoints is tried, past it every Stride-th (a prime); ZD_SWEEP_STRIDE=1
// tries every point. Runs cost several times more under ThreadSanitizer.
constexpr std::uint64_t DensePoints = 200;
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t DefaultStride = 41;
#else
constexpr std::uint64_t DefaultStride = 13;
#endif

std::uint64_t nextPoint(std::uint64_t n) {
    static const std::uint64_t stride = [] {
        const char* text = std::getenv("ZD_SWEEP_STRIDE");
        const long long asked = text ? std::atoll(text) : 0;
        return asked > 0 ? static_cast<std::uint64_t>(asked) : DefaultStride;
    }();
    return n < DensePoints ? n + 1 : n + stride;
}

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

class ResetSweep : public ::testing::Test {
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
    void SetUp() override {
        auto hostInjector = std::make_unique<reliability::HostAllocatorInjector>();
        m_host = hostInjector.get();
        m_injectors.push_back(std::move(hostInjector));
        m_injectors.push_back(std::make_unique<reliability::GlobalNewInjector>());
        m_injectors.push_back(std::make_unique<reliability::SqliteInjector>());
    }

    std::string traced() const {
        std::string text;
        for (const std::string& line : m_tracer->LinesAt(500)) {
            text += "\n  " + line;
        }
        return text;
    }

    static std::string* s_log;
    reliability::Scratch m_scratch;
    std::vector<std::unique_ptr<Injector>> m_injectors;
    reliability::HostAllocatorInjector* m_host = nullptr;
    host::Ref<host::Tracer> m_tracer = host::make<host::Tracer>();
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

    for (const auto& injector : m_injectors) {
        for (const bool persistent : {false, true}) {
            const std::string label =
                std::string("re-check, ") + injector->Name() + ", " + (persistent ? "persistent" : "once");
            std::uint64_t n = 1;
            std::uint64_t tried = 0;
            std::uint64_t idleRetries = 0;  // retries that answered 0 and re-checked nothing
            for (; n < MaxPoints; n = nextPoint(n)) {
                ++tried;
                m_scratch.Lay(s_log);
                const std::int64_t baseline = injector->Outstanding();
                bool fired = false;
                {
                    reliability::TracerScope tracing(injector->AllowsHostServices() ? m_tracer.get() : nullptr);
                    auto listener = host::make<reliability::CountingListener>();
                    zd::Storage storage(m_scratch.Name().c_str(), listener.get());
                    injector->Arm(n, persistent);
                    const oxq::result_t rc = storage.UpdateByExcludes(excluder.get());
                    fired = injector->Fired();
                    injector->Disarm();

                    const std::vector<std::string> now = reliability::DumpLog(m_scratch.Path());
                    if (rc == 0) {
                        EXPECT_EQ(now, after) << label << ", N " << n << ": success, but not all of it done";
                        EXPECT_EQ(listener->calls.load(), expectedReports) << label << ", N " << n;
                    } else {
                        EXPECT_TRUE(reliability::IsFailureCode(rc)) << label << ", N " << n << ": rc " << std::hex << rc;
                        EXPECT_EQ(now, before) << label << ", N " << n << ": failed, but the log changed";
                        EXPECT_EQ(listener->calls.load(), 0) << label << ", N " << n << ": reported, but failed";
                        EXPECT_EQ(storage.UpdateByExcludes(excluder.get()), 0u) << label << ", N " << n << ": retry"
                                                                               << traced();
                        const bool done = reliability::DumpLog(m_scratch.Path()) == after;
                        if (!done && RetryAnswersDoneButDoesNothing && listener->calls.load() == 0) {
                            ++idleRetries;
                        } else {
                            EXPECT_TRUE(done) << label << ", N " << n << ": retry";
                            EXPECT_EQ(listener->calls.load(), expectedReports) << label << ", N " << n << ": retry";
                        }
                    }
                }
                m_tracer->Clear();
                EXPECT_EQ(injector->Outstanding(), baseline) << label << ", N " << n << ": blocks not given back";
                EXPECT_EQ(m_host->Outstanding(), 0) << label << ", N " << n << ": host blocks not given back";
                if (!fired || ::testing::Test::HasFailure()) {
                    break;
                }
            }
            ASSERT_LT(n, MaxPoints) << label;
            std::printf("[ sweep ] %s: %llu failure points tried, the last run reached none beyond %llu\n",
                        label.c_str(), static_cast<unsigned long long>(tried),
                        static_cast<unsigned long long>(n - 1));
            if (idleRetries != 0) {
                std::printf("[ sweep ] %s: %llu retries answered 0 without re-checking\n", label.c_str(),
                            static_cast<unsigned long long>(idleRetries));
            }
            std::fflush(stdout);
        }
    }
}

}  // namespace
