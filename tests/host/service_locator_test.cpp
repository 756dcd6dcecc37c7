/*
 * Checks how the locator keeps services by id: what a lookup hands out, how refusals and removals
 * change its answer, and what it counts. The tests register an allocator, look its id up, then
 * compare the result code, the pointer and the allocator's reference count. A successful lookup
 * gives the caller a reference, so each one is paired with a Release, and the exact counts depend
 * on that. The last test does the same from several threads at once.
 */
#include <gtest/gtest.h>
#include <host/allocator.h>
#include <host/ref.h>
#include <host/service_locator.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr oxq::iid_t AllocatorId = oxq::IAllocator::IID;

struct LocatorFixture : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so the service starts out with the
    // fixture's one reference.
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::Allocator> service = host::make<host::Allocator>();

    // One lookup of the allocator id: its result and whether the expected pointer came back.
    // Anything handed out is released again.
    oxq::result_t lookup(void** got) {
        int garbage = 0;
        *got = &garbage;  // a failed lookup must leave the target null, whatever it held
        const oxq::result_t result = locator->GetInterface(AllocatorId, 0, got);
        // This gives back only the caller's reference. The fixture still holds the service, so the
        // pointer left in the target can be tested against null.
        if (*got != nullptr) static_cast<oxq::IAllocator*>(*got)->Release();
        return result;
    }
};

TEST_F(LocatorFixture, LookupHandsOutAReferencedService) {
    locator->Add<oxq::IAllocator>(service.get());
    EXPECT_EQ(2u, service->RefCount());  // the locator's own reference

    void* got = nullptr;
    ASSERT_EQ(0u, locator->GetInterface(AllocatorId, 0, &got));
    EXPECT_EQ(static_cast<oxq::IAllocator*>(service.get()), got);
    // Fixture, locator and caller hold one each: 1 + 1 + 1 = 3. The Release and the Remove below
    // bring it back to 1.
    EXPECT_EQ(3u, service->RefCount());
    static_cast<oxq::IAllocator*>(got)->Release();

    locator->Remove(AllocatorId);
    EXPECT_EQ(1u, service->RefCount());
}

// Each case configures the locator, then looks the allocator id up three times.
TEST_F(LocatorFixture, RefusalsAndRemovalByCase) {
    constexpr oxq::result_t NotFound = 0x8000004C;
    constexpr oxq::result_t Denied = 0x80000045;
    struct Case {
        const char* name;
        std::function<void(host::ServiceLocator&, oxq::IAllocator*)> configure;
        oxq::result_t expected[3];
    };
    const Case cases[] = {
        {"registered", [](auto& l, auto* s) { l.Add(s); }, {0, 0, 0}},
        {"never registered", [](auto&, auto*) {}, {NotFound, NotFound, NotFound}},
        {"removed",
         [](auto& l, auto* s) {
             l.Add(s);
             l.Remove(AllocatorId);
         },
         {NotFound, NotFound, NotFound}},
        {"refused always with a chosen code",
         [](auto& l, auto* s) {
             l.Add(s);
             l.Refuse(AllocatorId, Denied);
         },
         {Denied, Denied, Denied}},
        {"refused then allowed",
         [](auto& l, auto* s) {
             l.Add(s);
             l.Refuse(AllocatorId);
             l.Allow(AllocatorId);
         },
         {0, 0, 0}},
        {"only the second lookup refused",
         [](auto& l, auto* s) {
             l.Add(s);
             // Lookups are counted from 1, so 2 refuses the one at index 1 of the expected
             // results, and the third succeeds again.
             l.RefuseNth(AllocatorId, 2, Denied);
         },
         {0, Denied, 0}},
        {"refusal of another id",
         [](auto& l, auto* s) {
             l.Add(s);
             l.Refuse(oxq::ITracer::IID);
         },
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locator = host::make<host::ServiceLocator>();
        c.configure(*locator, service.get());
        for (int i = 0; i < 3; ++i) {
            void* got = nullptr;
            const oxq::result_t result = lookup(&got);
            EXPECT_EQ(c.expected[i], result) << "lookup " << i + 1;
            EXPECT_EQ(result == 0, got != nullptr) << "lookup " << i + 1;
        }
        // Failed lookups are counted too, so each case reaches 3. The count is kept per id: the
        // tracer id stays at 0 even where a refusal was set for it.
        EXPECT_EQ(3u, locator->LookupCount(AllocatorId));
        EXPECT_EQ(0u, locator->LookupCount(oxq::ITracer::IID));
        locator.reset();
        EXPECT_EQ(1u, service->RefCount()) << "the locator released what it held";
    }
}

TEST_F(LocatorFixture, AddReplacesAndReleasesTheEarlierService) {
    auto second = host::make<host::Allocator>();
    locator->Add<oxq::IAllocator>(service.get());
    locator->Add<oxq::IAllocator>(second.get());
    EXPECT_EQ(1u, service->RefCount());
    void* got = nullptr;
    ASSERT_EQ(0u, locator->GetInterface(AllocatorId, 0, &got));
    EXPECT_EQ(static_cast<oxq::IAllocator*>(second.get()), got);
    static_cast<oxq::IAllocator*>(got)->Release();
}

TEST_F(LocatorFixture, NonZeroSecondArgumentIsRecordedAndRefused) {
    locator->Add<oxq::IAllocator>(service.get());
    void* got = &got;
    EXPECT_EQ(0x80000046u, locator->GetInterface(AllocatorId, 1, &got));
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(1u, locator->ReservedViolations());
    EXPECT_EQ(2u, service->RefCount());
}

TEST_F(LocatorFixture, ConcurrentLookupsAndRemovalsKeepCountsExact) {
    constexpr int Threads = 4;
    constexpr int Lookups = 2000;
    std::vector<std::thread> readers;
    for (int t = 0; t < Threads; ++t) {
        readers.emplace_back([this] {
            for (int i = 0; i < Lookups; ++i) {
                void* got = nullptr;
                // A lookup may fall between a Remove and the next Add and find nothing, so failure
                // is accepted here, and only a success has a reference to give back.
                if (locator->GetInterface(AllocatorId, 0, &got) == 0) {
                    static_cast<oxq::IAllocator*>(got)->Release();
                }
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        locator->Add<oxq::IAllocator>(service.get());
        locator->Remove(AllocatorId);
    }
    for (std::thread& t : readers) t.join();
    // 4 x 2000 = 8000 lookups, whether they found the service or not. The main loop ends on a
    // Remove, so only the fixture's reference is left.
    EXPECT_EQ(static_cast<std::uint32_t>(Threads * Lookups), locator->LookupCount(AllocatorId));
    EXPECT_EQ(1u, service->RefCount());
}

}  // namespace
