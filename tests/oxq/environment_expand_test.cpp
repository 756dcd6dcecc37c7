/*
 * Checks how vx::expandEnvironmentStrings fetches IEnvironment from a locator, expands a text
 * through it and reports failure. The fixture registers a host environment with the locator and
 * puts a host tracer into the module-wide slot, because the function is handed the locator but
 * finds the tracer by itself. The tests then compare the returned bool, the destination and the
 * traced lines. Reference counts show that the service reference taken for the call is given back
 * on success and on failure.
 */
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/system/environment.h>
#include <gtest/gtest.h>
#include <host/environment.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/tracer.h>

#include <string>
#include <vector>

namespace {

namespace results = oxq::results;
using oxq::string16_t;

std::u16string std16(const string16_t& text) {
    return std::u16string(text.data(), text.size());
}

// The environment expansion traces through the module-wide tracer; the fixture holds it there.
class ExpandEnvironmentStrings : public ::testing::Test {
protected:
    void SetUp() override {
        oxq::module::detail::TracerSlot().store(tracer.get());
        locator->Add<oxq::IEnvironment>(environment.get());
        environment->Set(u"DataRoot", u"C:\\data");
    }
    // Fixture members are destroyed only after TearDown, so the slot is cleared while the tracer
    // still lives and no later test finds a dangling pointer there.
    void TearDown() override { oxq::module::detail::TracerSlot().store(nullptr); }

    std::vector<host::Tracer::Line> Lines() const { return tracer->Lines(); }

    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::Environment> environment = host::make<host::Environment>();
};

TEST_F(ExpandEnvironmentStrings, ExpandsThroughTheService) {
    string16_t destination;
    // Only the variable is replaced: %DataRoot% becomes C:\data and the rest follows as written,
    // so the result mixes both separators.
    EXPECT_TRUE(vx::expandEnvironmentStrings(locator.get(), u"%DataRoot%/VxmrHist/", destination));
    EXPECT_EQ(std16(destination), u"C:\\data/VxmrHist/");
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(environment->RefCount(), 2u)
        << "the service reference is released (fixture and locator remain)";
}

TEST_F(ExpandEnvironmentStrings, MissingServiceIsTraced) {
    struct Case {
        const char* name;
        oxq::result_t refusal;  // 0: the service is simply not registered
        const char* line;
    };
    const Case cases[] = {
        {"not registered", 0,
         "zd\tvx::expandEnvironmentStrings\tCannot get IEnvironment interface, res: 8000004c"},
        {"refused", results::AccessDenied,
         "zd\tvx::expandEnvironmentStrings\tCannot get IEnvironment interface, res: 80000045"},
    };
    for (const Case& c : cases) {
        tracer->Clear();
        if (c.refusal == 0) {
            locator->Remove(oxq::IEnvironment::IID);
        } else {
            // The row before removed the service. It is registered again so that the traced code
            // is the refusal's 80000045 and not the 8000004c of an absent service.
            locator->Add<oxq::IEnvironment>(environment.get());
            locator->Refuse(oxq::IEnvironment::IID, c.refusal);
        }
        // Starts non-empty so that a failed call which cleared or overwrote the destination would
        // show.
        string16_t destination(u"kept");
        EXPECT_FALSE(vx::expandEnvironmentStrings(locator.get(), u"%DataRoot%", destination)) << c.name;
        EXPECT_EQ(std16(destination), u"kept") << c.name;
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, 300u) << c.name;
        EXPECT_EQ(lines[0].text, c.line) << c.name;
    }
    // Neither row gets as far as the service, since the lookup fails first.
    EXPECT_EQ(environment->CallCount(), 0u);
}

TEST_F(ExpandEnvironmentStrings, FailedExpansionIsTracedWithItsSource) {
    struct Case {
        const char* name;
        const char16_t* source;
        oxq::result_t failure;  // 0: the service's own answer
        const char* line;
    };
    // The null source is printed as (null) and the code is the environment's own answer. In the
    // second row the single unit U+00E9 arrives as the two bytes C3 A9, so the trace text is
    // UTF-8.
    const Case cases[] = {
        {"null source", nullptr, 0,
         "zd\tvx::expandEnvironmentStrings\tExpandEnvironmentVars failed, src: '(null)' res: 80000046"},
        {"service fails", u"%Dat\u00e9%\\x", results::AccessDenied,
         "zd\tvx::expandEnvironmentStrings\tExpandEnvironmentVars failed, src: '%Dat\xc3\xa9%\\x' res: "
         "80000045"},
    };
    for (const Case& c : cases) {
        tracer->Clear();
        if (c.failure != 0) {
            environment->FailWith(c.failure);
        }
        string16_t destination;
        EXPECT_FALSE(vx::expandEnvironmentStrings(locator.get(), c.source, destination)) << c.name;
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, 300u) << c.name;
        EXPECT_EQ(lines[0].text, c.line) << c.name;
        environment->StopFailing();
    }
    EXPECT_EQ(environment->RefCount(), 2u) << "the service reference is released on failure too";
}

TEST_F(ExpandEnvironmentStrings, NothingIsTracedWithoutModuleTracer) {
    // The null source fails as in the table above, but with an empty slot the return value is the
    // only sign of it.
    oxq::module::detail::TracerSlot().store(nullptr);
    string16_t destination;
    EXPECT_FALSE(vx::expandEnvironmentStrings(locator.get(), nullptr, destination));
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
