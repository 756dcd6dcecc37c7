// The class-factory export when its factory object cannot be allocated.

#include <component/oxq/rtl/module_state.h>
#include <core/exports.h>
#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/tracer.h>
#include <support/new_failure.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The host's out-pointer keeps what it held, nothing stays alive, and the failure is traced
// through the tracer of the locator the host gave.
TEST(FactoryExport, OutOfMemoryAnswersTheCodeAndLeavesTheTargetAlone) {
    auto locator = host::make<host::ServiceLocator>();
    auto tracer = host::make<host::Tracer>();
    locator->Add<oxq::ITracer>(tracer.get());
    const std::uint32_t aliveBefore = oxq::module::GetObjectCount();

    auto* const held = reinterpret_cast<oxq::IObjectFactory*>(locator.get());  // any value of the host's
    oxq::IObjectFactory* factory = held;
    {
        const zd_test::new_failure::Scope failFirst(1, false);
        EXPECT_EQ(0x80000041u, oxqGetObjectFactory(locator.get(), zd::CLSID_ZANDREL, &factory));
        EXPECT_TRUE(zd_test::new_failure::Fired());
    }
    EXPECT_EQ(held, factory);
    EXPECT_EQ(aliveBefore, oxq::module::GetObjectCount());
    EXPECT_EQ((std::vector<std::string>{"Exception during object construction: std::bad_alloc"}),
              tracer->LinesAt(300));

    // With memory the same call hands out a factory that keeps the library in use.
    factory = nullptr;
    ASSERT_EQ(0u, oxqGetObjectFactory(locator.get(), zd::CLSID_ZANDREL, &factory));
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(aliveBefore + 1, oxq::module::GetObjectCount());
    EXPECT_EQ(0u, factory->Release());
    EXPECT_EQ(aliveBefore, oxq::module::GetObjectCount());
}

}  // namespace
