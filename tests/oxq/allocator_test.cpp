/*
 * Checks that oxq::Allocator hands byte counts and blocks unchanged to its host allocator, holds a
 * counted reference to it, and uses the process heap when it has none.
 */
#include <component/oxq/rtl/allocator.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "counting_allocator.h"

namespace {

using oxq::test::CountingAllocator;

TEST(Allocator, HostAllocatorGetsTheExactByteCountAndItsBlocksBack) {
    CountingAllocator heap;
    {
        const oxq::Allocator<int> a(&heap);
        // The argument is in bytes, not elements: 12 reaches the host as 12, even for int.
        void* const block = a.allocate(12);
        EXPECT_EQ(12u, heap.LastSize());
        EXPECT_TRUE(heap.Owns(block));
        a.deallocate(block);
        EXPECT_EQ(0u, heap.Outstanding());

        heap.FailAt(1);
        EXPECT_THROW((void)a.allocate(4), std::bad_alloc);

        // Rebinding and copying share the host allocator and count as the same.
        const oxq::Allocator<char> rebound(a);
        EXPECT_TRUE(rebound == a);
        // One reference belongs to a and one to rebound; both are released when the scope ends.
        EXPECT_EQ(2u, heap.Refs());
        EXPECT_FALSE(oxq::Allocator<char>() == a);
        EXPECT_TRUE(oxq::Allocator<char>() == oxq::Allocator<int>());
    }
    EXPECT_EQ(0u, heap.Refs());
    EXPECT_EQ(0u, heap.Misuse());
}

TEST(Allocator, EmptyAllocatorUsesTheProcessHeap) {
    const oxq::Allocator<char> a;
    EXPECT_EQ(nullptr, a.host());
    char* const block = static_cast<char*>(a.allocate(16));
    ASSERT_NE(nullptr, block);
    std::memset(block, 0x5A, 16);
    a.deallocate(block);
}

}  // namespace
