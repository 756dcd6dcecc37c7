/*
 * Checks ResizeVector, which sets the size of a vector and reports failures as result codes
 * instead of exceptions. Item logs its destruction and can throw from a chosen copy, and the
 * fixture's allocator can refuse a chosen allocation. Both are steered through globals that the
 * fixture sets before each test and clears after it. The tests then compare size, buffer, contents
 * and outstanding blocks before and after the call.
 */
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector_result.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "counting_allocator.h"

namespace {

namespace results = oxq::results;
using oxq::result_t;

// Destructions of tagged items, in order.
std::vector<int>* g_destroyed = nullptr;
// Copies left before one throws; 0: none does.
int g_copiesUntilThrow = 0;

// Kept apart from Item so that sizeof can be taken for the filler bytes that bring Item to its
// fixed size.
struct ItemFields {
    std::uint32_t numbers[4] = {};
    int tag = -1;
    bool hasText = false;
    oxq::string16_t text;
};

// Stands in for a statistics item: four numbers and an optional text member, 432 bytes, so that
// the largest count is the one of the real record.
struct Item {
    Item() = default;
    explicit Item(int tag) { fields.tag = tag; }
    // Declaring a copy constructor leaves Item without a move constructor, so growth has to copy
    // the elements, and the countdown can strike in the middle of it. With 2, the first copy
    // passes and the second throws.
    Item(const Item& other) : fields(other.fields) {
        if (g_copiesUntilThrow != 0 && --g_copiesUntilThrow == 0) throw std::runtime_error("copy");
    }
    Item& operator=(const Item&) = delete;
    ~Item() {
        // Default-built items have tag -1 and are not logged, so the list holds tagged items only.
        if (g_destroyed != nullptr && fields.tag >= 0) g_destroyed->push_back(fields.tag);
    }

    ItemFields fields;
    unsigned char rest[432 - sizeof(ItemFields)] = {};
};
static_assert(sizeof(Item) == 432);

using Items = oxq::types::vector_t<Item>;
// The byte size has to fit in 32 bits: 0xFFFFFFFF / 432 = 9942053, which is 0x97B425.
static_assert(Items::MaxCount == 0x97B425);

class ResizeVector : public ::testing::Test {
protected:
    void SetUp() override {
        g_destroyed = &destroyed;
        g_copiesUntilThrow = 0;
    }
    void TearDown() override {
        // The list is a member of the fixture, so the global must not point to it once the fixture
        // is gone.
        g_destroyed = nullptr;
        g_copiesUntilThrow = 0;
    }

    Items filled(int count) {
        Items items{oxq::Allocator<Item>(&allocator)};
        for (int i = 1; i <= count; ++i) items.push_back(Item(i));
        // Filling destroys the temporaries and, on growth, the old copies. Those entries are
        // removed so that a test sees only its own.
        destroyed.clear();
        return items;
    }

    oxq::test::CountingAllocator allocator;
    std::vector<int> destroyed;
};

TEST_F(ResizeVector, ShrinkingDestroysTheTailInOrderAndKeepsTheBuffer) {
    Items items = filled(3);
    const Item* const buffer = items.begin();
    const std::uint32_t capacity = items.capacity();
    EXPECT_EQ(oxq::detail::ResizeVector(items, 1), 0u);
    EXPECT_EQ(destroyed, (std::vector<int>{2, 3}));
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin(), buffer);
    EXPECT_EQ(items.capacity(), capacity);
    EXPECT_EQ(items[0].fields.tag, 1);

    destroyed.clear();
    EXPECT_EQ(oxq::detail::ResizeVector(items, 1), 0u) << "the same size";
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(items.begin(), buffer);
}

TEST_F(ResizeVector, GrowingAppendsValueInitialisedItemsThroughANewBuffer) {
    Items items = filled(1);
    // With room for 10 the resize to 3 still takes a new buffer, and the capacity falls to max(2 *
    // 1, 3) = 3.
    items.reserve(10);
    const Item* const buffer = items.begin();
    EXPECT_EQ(oxq::detail::ResizeVector(items, 3), 0u);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_NE(items.begin(), buffer) << "grows even though the capacity would suffice";
    EXPECT_EQ(items.capacity(), 3u) << "the larger of twice the size and the new size";
    EXPECT_EQ(items[0].fields.tag, 1);
    for (std::uint32_t i = 1; i < 3; ++i) {
        for (std::uint32_t number : items[i].fields.numbers) EXPECT_EQ(number, 0u) << "item " << i;
        EXPECT_FALSE(items[i].fields.hasText) << "item " << i;
    }
}

// The first two cases fail on the count alone, without a refused allocation being set up. In the
// last one a copy has already been built when the second throws, so it must be destroyed and the
// new buffer returned.
TEST_F(ResizeVector, FailuresAnswerACodeAndLeaveTheVectorUnchanged) {
    struct Case {
        const char* name;
        int size;
        std::uint32_t n;
        int failAllocation;  // nth allocation from now fails; 0: none
        int copiesUntilThrow;
        result_t result;
    };
    const Case cases[] = {
        {"one more than the largest count", 0, Items::MaxCount + 1, 0, 0, results::OutOfMemory},
        {"past the largest count from a non-empty vector", 2, Items::MaxCount + 1, 0, 0,
         results::OutOfMemory},
        {"no memory", 2, 5, 1, 0, results::OutOfMemory},
        {"an element's copy throws", 2, 5, 0, 2, results::UnknownException},
    };
    for (const Case& c : cases) {
        Items items = filled(c.size);
        const Item* const buffer = items.begin();
        const std::size_t outstanding = allocator.Outstanding();
        if (c.failAllocation != 0) allocator.FailAt(c.failAllocation);
        g_copiesUntilThrow = c.copiesUntilThrow;
        EXPECT_EQ(oxq::detail::ResizeVector(items, c.n), c.result) << c.name;
        // Disarmed before anything else can copy an item, including the filling for the next case.
        g_copiesUntilThrow = 0;
        EXPECT_EQ(items.size(), static_cast<std::uint32_t>(c.size)) << c.name;
        EXPECT_EQ(items.begin(), buffer) << c.name;
        EXPECT_EQ(allocator.Outstanding(), outstanding) << c.name << ": the new buffer went back";
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(items[i].fields.tag, i + 1) << c.name;
    }
}

}  // namespace
