/*
 * Runs the check macros inside small functions and compares what comes back with the exact trace
 * lines written. One form returns a given code when its condition holds, one traces a failed call
 * and hands its code on, and two trace and then throw. The fixture puts a tracer in the
 * module-wide slot, which a site built from a function name alone writes to; a site given its own
 * tracer writes there instead. Where a test catches an exception and calls
 * TraceAndTranslateException, that adds a second line and turns the exception back into a code.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/runtime_error.h>
#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/tracer.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

namespace results = oxq::results;
using oxq::result_t;
using oxq::trace::Level;
using oxq::trace::LevelNumber;
namespace levels = oxq::trace::levels;

constexpr char Function[] = "zd::Storage::SaveDetectInfo";
// Trace lines are compared whole, so this prefix, with its two tabs, must match exactly what a
// site writes ahead of its message.
const std::string Head = std::string("zd\t") + Function + "\t";

// Counts how often the checked expression is evaluated.
struct Counter {
    int evaluations = 0;
    result_t answer(result_t code) {
        // Counted before returning, so the number also holds when the macro around the call goes
        // on to throw.
        ++evaluations;
        return code;
    }
    bool holds(bool value) {
        ++evaluations;
        return value;
    }
};

// The three forms as a component operation writes them.
result_t guarded(const int* settings, Level level, result_t code, int& bodyRuns) {
    const oxq::check::Site site{Function};
    // The condition's source text ends up in the trace, so renaming settings would change the line
    // the tests expect.
    OXQ_RETURN_IF(site, level, !settings, code);
    ++bodyRuns;
    return 0;
}

result_t guardedOnce(Counter& counter, bool fails) {
    const oxq::check::Site site{Function};
    OXQ_RETURN_IF(site, levels::Info, counter.holds(fails), results::InvalidArgument);
    return 0;
}

result_t logged(Counter& counter, Level level, result_t code) {
    const oxq::check::Site site{Function};
    // The macro is an expression that yields the call's code, so it can stand directly in a return
    // statement.
    return OXQ_LOG_IF_FAILED(site, level, counter.answer(code));
}

result_t thrown(Counter& counter, Level level, result_t code) {
    const oxq::check::Site site{Function};
    return OXQ_THROW_IF_FAILED(site, level, counter.answer(code));
}

void thrownIf(Counter& counter, bool fails) {
    const oxq::check::Site site{Function};
    // This form takes no level: it traces at 700, and the handler later reports the exception at
    // 500.
    OXQ_THROW_IF(site, counter.holds(fails));
}

// A check with a macro inside its call text keeps the text as written.
result_t threadPoolCall(oxq::clsid_t clsid) {
    return clsid == OXQ_CLSID_THREADPOOL ? results::ClassNotFound : 0;
}

void throwWithMacroText() {
    const oxq::check::Site site{Function};
    // The preprocessor keeps an argument as written only where # is applied to it directly. Passed
    // through another macro first, OXQ_CLSID_THREADPOOL would show up in the text as its
    // expansion.
    OXQ_THROW_IF_FAILED(site, levels::Error, threadPoolCall(OXQ_CLSID_THREADPOOL));
}

// A call result must be a result code, not something that merely converts to one.
template <class T>
concept Checkable = requires(T value) {
    oxq::check::detail::AsResult(value);
};
static_assert(Checkable<result_t>);
// A bool would otherwise slip through as a code of 0 or 1.
static_assert(!Checkable<bool>);
static_assert(!Checkable<int>);
static_assert(!Checkable<void*>);

// A level is one of the named ones: a number does not pass for one.
static_assert(!std::is_convertible_v<int, Level>);
static_assert(!std::is_convertible_v<std::uint32_t, Level>);

class Check : public ::testing::Test {
protected:
    void SetUp() override { oxq::module::detail::TracerSlot().store(tracer.get()); }
    // The slot was given a raw pointer, while the tracer is owned by the fixture. Clearing the
    // slot first keeps later checks from reaching a tracer that may be gone.
    void TearDown() override { oxq::module::detail::TracerSlot().store(nullptr); }

    std::vector<host::Tracer::Line> Lines() const { return tracer->Lines(); }

    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
};

TEST_F(Check, PreconditionTracesItsConditionAndReturnsItsCode) {
    struct Case {
        const char* name;
        Level level;
        result_t code;
    };
    const Case cases[] = {
        {"invalid argument at 300", levels::Check, results::InvalidArgument},
        {"already exists at 500", levels::Error, results::AlreadyExists},
        {"0 at 700", levels::Info, 0},
    };
    for (const Case& c : cases) {
        tracer->Clear();
        int bodyRuns = 0;
        EXPECT_EQ(guarded(nullptr, c.level, c.code, bodyRuns), c.code) << c.name;
        // In the last case the code is 0, the same as the normal return, so only this count shows
        // that the function left early. That case also shows that the line depends on the
        // condition, not on the code being a failure.
        EXPECT_EQ(bodyRuns, 0) << c.name << ": nothing after the check runs";
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, LevelNumber(c.level)) << c.name;
        EXPECT_EQ(lines[0].text, Head + "expr: '!settings'") << c.name;
    }

    tracer->Clear();
    const int settings = 1;
    int bodyRuns = 0;
    EXPECT_EQ(guarded(&settings, levels::Error, results::InvalidArgument, bodyRuns), 0u);
    EXPECT_EQ(bodyRuns, 1);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Check, EachFormEvaluatesItsArgumentOnce) {
    for (const bool fails : {false, true}) {
        Counter counter;
        (void)guardedOnce(counter, fails);
        EXPECT_EQ(counter.evaluations, 1) << "precondition, fails=" << fails;
    }
    for (const result_t code : {result_t{0}, results::AccessDenied}) {
        Counter logCounter;
        (void)logged(logCounter, levels::Error, code);
        EXPECT_EQ(logCounter.evaluations, 1) << "call result " << code;
        Counter throwCounter;
        // The macro throws for AccessDenied but not for 0. The exception is swallowed without
        // being translated, so no handler line is added.
        try {
            (void)thrown(throwCounter, levels::Error, code);
        } catch (const vx::runtime_error&) {
        }
        EXPECT_EQ(throwCounter.evaluations, 1) << "throwing check " << code;
    }
    // One line comes from the precondition that failed and one each from the logged and the thrown
    // AccessDenied; the passing rounds write nothing.
    ASSERT_EQ(Lines().size(), 3u);
    EXPECT_EQ(Lines()[0].text, Head + "expr: 'counter.holds(fails)'");
}

TEST_F(Check, CallResultIsTracedOnlyOnFailureAndHandedBack) {
    struct Case {
        const char* name;
        Level level;
        result_t code;
        const char* line;  // null: none
    };
    // results::False counts as a success just as 0 does, so it leaves no line. A failure's code is
    // written as eight lowercase hex digits without a 0x prefix.
    const Case cases[] = {
        {"success", levels::Error, 0, nullptr},
        {"negative success", levels::Error, results::False, nullptr},
        {"failure at 500", levels::Error, results::AccessDenied,
         "expr: 'counter.answer(code)' failed with res: 80000045"},
        {"failure at 700", levels::Info, results::NotFound,
         "expr: 'counter.answer(code)' failed with res: 8000004c"},
    };
    for (const Case& c : cases) {
        tracer->Clear();
        Counter counter;
        EXPECT_EQ(logged(counter, c.level, c.code), c.code) << c.name;
        const auto lines = Lines();
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, LevelNumber(c.level)) << c.name;
        EXPECT_EQ(lines[0].text, Head + c.line) << c.name;
    }
}

TEST_F(Check, ThrowingCheckTracesAt700AndThrowsWithItsLevel) {
    for (const Level level : {levels::Check, levels::Error}) {
        tracer->Clear();
        Counter counter;
        try {
            (void)thrown(counter, level, results::NotFound);
            ADD_FAILURE() << "no throw at level " << LevelNumber(level);
        } catch (const vx::runtime_error& e) {
            EXPECT_STREQ(e.what(), "expr: 'counter.answer(code)' failed");
            EXPECT_EQ(LevelNumber(e.Level()), LevelNumber(level));
            // The exception carries the code apart from its text, which is why what() above ends
            // at "failed" with no number.
            EXPECT_EQ(e.Result(), results::NotFound);
            // The operation's handler traces it once more, at the check's level.
            EXPECT_EQ(vx::TraceAndTranslateException(Function), results::NotFound);
        }
        const auto lines = Lines();
        // The macro writes the first line at a fixed 700 as it throws. The second comes from the
        // handler, at the level the exception carried, with "error: " ahead of the message and the
        // code behind it.
        ASSERT_EQ(lines.size(), 2u) << LevelNumber(level);
        EXPECT_EQ(lines[0].level, 700u);
        EXPECT_EQ(lines[0].text, Head + "~throw~, res: 8000004c");
        EXPECT_EQ(lines[1].level, LevelNumber(level));
        EXPECT_EQ(lines[1].text, Head + "error: expr: 'counter.answer(code)' failed, res: 8000004c");
    }

    tracer->Clear();
    Counter counter;
    EXPECT_EQ(thrown(counter, levels::Error, results::False), results::False) << "a success passes through";
    EXPECT_TRUE(Lines().empty());

    try {
        throwWithMacroText();
        ADD_FAILURE() << "no throw";
    } catch (const vx::runtime_error& e) {
        EXPECT_STREQ(e.what(), "expr: 'threadPoolCall(OXQ_CLSID_THREADPOOL)' failed");
    }
}

TEST_F(Check, ThrowingConditionTracesAt700AndThrowsAStandardErrorNamingIt) {
    for (const bool fails : {false, true}) {
        tracer->Clear();
        Counter counter;
        bool threw = false;
        try {
            thrownIf(counter, fails);
        } catch (const vx::runtime_error&) {
            // Caught ahead of std::runtime_error, so the component's own type fails the test even
            // if it derives from the standard one.
            ADD_FAILURE() << "not the component's own error";
        } catch (const std::runtime_error& e) {
            threw = true;
            EXPECT_STREQ(e.what(), "expr: 'counter.holds(fails)'");
            // The operation's handler answers it as an unspecified error, at 500.
            EXPECT_EQ(vx::TraceAndTranslateException(Function), results::UnspecifiedError);
        }
        EXPECT_EQ(threw, fails);
        EXPECT_EQ(counter.evaluations, 1) << "fails=" << fails;
        const auto lines = Lines();
        if (!fails) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, 700u);
        // A bare condition has no result code, so no "res:" part follows, unlike the line from a
        // failed call.
        EXPECT_EQ(lines[0].text, Head + "~throw~");
        EXPECT_EQ(lines[1].level, 500u);
        EXPECT_EQ(lines[1].text, Head + "error: expr: 'counter.holds(fails)'");
    }
}

TEST_F(Check, SitesThatTraceNothing) {
    // Level 500 silences the first two calls below and level 700 the line written before a throw;
    // the results must stay the same either way.
    tracer->RefuseLevel(500);
    tracer->RefuseLevel(700);
    int bodyRuns = 0;
    Counter counter;
    EXPECT_EQ(guarded(nullptr, levels::Error, results::InvalidArgument, bodyRuns), results::InvalidArgument);
    EXPECT_EQ(logged(counter, levels::Error, results::AccessDenied), results::AccessDenied);
    EXPECT_THROW((void)thrown(counter, levels::Error, results::AccessDenied), vx::runtime_error)
        << "a refused trace does not stop the throw";
    // One evaluation each from logged and thrown; guarded does not use the counter.
    EXPECT_EQ(counter.evaluations, 2);
    EXPECT_TRUE(Lines().empty());
    // A refused line must not leave a lease open with the tracer.
    EXPECT_EQ(tracer->OutstandingLeases(), 0u);

    oxq::module::detail::TracerSlot().store(nullptr);
    EXPECT_EQ(guarded(nullptr, levels::Check, results::InvalidArgument, bodyRuns), results::InvalidArgument)
        << "no module-wide tracer";
    // Covers both guarded calls, the one with a refusing tracer and the one with none.
    EXPECT_EQ(bodyRuns, 0);
}

TEST_F(Check, SiteWithItsOwnTracer) {
    auto own = host::make<host::Tracer>();
    // The site gets a raw pointer, so own must outlive it; being declared first, it is destroyed
    // last.
    const oxq::check::Site site{own.get(), "zd::Zandrel::Construct"};
    // The return type is spelled out because the macro returns a result code and the last line a
    // plain 0, from which a lambda could deduce two different types.
    const auto construct = [&site](const void* settings) -> result_t {
        OXQ_RETURN_IF(site, levels::Error, !settings, results::InvalidArgument);
        return 0;
    };
    EXPECT_EQ(construct(nullptr), results::InvalidArgument);
    ASSERT_EQ(own->Lines().size(), 1u);
    EXPECT_EQ(own->Lines()[0].text, "zd\tzd::Zandrel::Construct\texpr: '!settings'");
    EXPECT_TRUE(Lines().empty()) << "the module-wide tracer hears nothing";
}

}  // namespace
