/*
 * Checks the bookkeeping of host::Allocator: live blocks and bytes, successful and failed
 * allocations, and recorded errors. A test can arm it to answer null at a chosen allocation, which
 * lets other tests provoke running out of memory at an exact point. Wrong frees are answered with
 * an error code and noted in Errors(). The last test runs the counters from several threads at
 * once.
 */
#include <gtest/gtest.h>
#include <host/allocator.h>
#include <host/ref.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// Blocks and bytes are counted apart: sizes 10, 20 and 0 make three blocks but 30 bytes.
TEST(Allocator, CountsBlocksAndBytesOutstanding) {
    auto allocator = host::make<host::Allocator>();
    void* a = allocator->Alloc(10);
    void* b = allocator->Alloc(20);
    void* empty = allocator->Alloc(0);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, empty) << "a zero-size block is still a block, not out of memory";
    EXPECT_EQ(3u, allocator->OutstandingBlocks());
    EXPECT_EQ(30u, allocator->OutstandingBytes());

    EXPECT_EQ(0u, allocator->Free(a));
    EXPECT_EQ(2u, allocator->OutstandingBlocks());
    EXPECT_EQ(20u, allocator->OutstandingBytes());
    allocator->Free(b);
    allocator->Free(empty);
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
    EXPECT_EQ(0u, allocator->OutstandingBytes());
    // The total counts allocations made and does not go down when blocks are freed.
    EXPECT_EQ(3u, allocator->TotalAllocations());
    EXPECT_TRUE(allocator->Errors().empty());
}

// Each case arms a failure, then allocates five times; 'x' marks a null answer.
TEST(Allocator, FailsTheRequestedAllocations) {
    struct Case {
        const char* name;
        std::function<void(host::Allocator&)> configure;
        // One character per allocation, in order: "..x.." means that the third of five answers
        // null.
        const char* pattern;
    };
    const Case cases[] = {
        {"none armed", [](auto&) {}, "....."},
        {"first once", [](auto& a) { a.FailAllocation(1); }, "x...."},
        {"third once", [](auto& a) { a.FailAllocation(3); }, "..x.."},
        {"second on", [](auto& a) { a.FailAllocation(2, true); }, ".xxxx"},
        {"counted from arming",
         [](auto& a) {
             // One allocation happens before arming, and the failure still hits the second one
             // after it: the count starts at FailAllocation, not at the allocator's creation.
             a.Free(a.Alloc(1));
             a.FailAllocation(2);
         },
         ".x..."},
        {"disarmed",
         [](auto& a) {
             a.FailAllocation(1, true);
             a.StopFailing();
         },
         "....."},
        {"nth 0 arms nothing", [](auto& a) { a.FailAllocation(0, true); }, "....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto allocator = host::make<host::Allocator>();
        c.configure(*allocator);
        // Taken after configure, because a case may have allocated already; "counted from arming"
        // starts here at 1.
        const std::uint64_t before = allocator->TotalAllocations();
        std::string got;
        std::vector<void*> blocks;
        for (int i = 0; i < 5; ++i) {
            void* block = allocator->Alloc(8);
            got += block == nullptr ? 'x' : '.';
            if (block != nullptr) blocks.push_back(block);
        }
        EXPECT_EQ(c.pattern, got);
        // Null answers do not enter the total but have a counter of their own. For ".xxxx" that
        // makes one allocation and four failures.
        EXPECT_EQ(blocks.size(), allocator->TotalAllocations() - before);
        EXPECT_EQ(5 - blocks.size(), allocator->FailedAllocations());
        EXPECT_EQ(blocks.size(), allocator->OutstandingBlocks());
        for (void* block : blocks) allocator->Free(block);
    }
}

// The allocator recognises its own live blocks by address. An unknown address and one that was
// already freed get the same code, and freeing null is allowed and answers 0.
TEST(Allocator, FreeOfAForeignBlockIsRecordedNotFreed) {
    auto allocator = host::make<host::Allocator>();
    int foreign = 0;
    EXPECT_EQ(0x80000046u, allocator->Free(&foreign));
    void* block = allocator->Alloc(4);
    allocator->Free(block);
    EXPECT_EQ(0x80000046u, allocator->Free(block)) << "second free of one block";
    EXPECT_EQ(0u, allocator->Free(nullptr));
    EXPECT_EQ(nullptr, allocator->Reserved4(nullptr, 4));
    EXPECT_EQ(3u, allocator->Errors().size());
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

// Each thread frees what it allocates, so the balance must end at zero; a lost update in a counter
// would leave a remainder. Sizes run from 0 to 1002, which includes an empty block.
TEST(Allocator, ConcurrentUseBalances) {
    auto allocator = host::make<host::Allocator>();
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, as the loop changes it while earlier threads are still running.
        users.emplace_back([&allocator, t] {
            for (int i = 0; i < 1000; ++i)
                allocator->Free(allocator->Alloc(static_cast<std::uint32_t>(t + i)));
        });
    }
    // The counters are read after the joins, when 4 threads with 1000 rounds each have made 4000
    // allocations.
    for (std::thread& u : users) u.join();
    EXPECT_EQ(4000u, allocator->TotalAllocations());
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
    EXPECT_EQ(0u, allocator->OutstandingBytes());
    EXPECT_TRUE(allocator->Errors().empty());
}

}  // namespace
