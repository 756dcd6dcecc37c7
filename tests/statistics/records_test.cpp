// Copies, moves, assignments and destruction of the exclusion-statistics records: what is
// present afterwards, and that every text block comes back to the allocator it came from.

#include <gtest/gtest.h>
#include <statistics/ser_registry.h>

#include <new>
#include <string>
#include <utility>

#include "fixtures.h"
#include "host_serializer.h"

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
using oxq::SerTypeInfo;

// Renders an item through its registered descriptor instead of its C++ members, so equal dumps
// mean that a descriptor walk finds the same values in both. The descriptor pointer is
// dereferenced unchecked, so it must have been set when the binary loaded.
std::string dump(const ex::StatisticItem& item) {
    return hostser::Dump(&item, *SerTypeInfo<ex::StatisticItem>::descriptor);
}

std::string dump(const ex::Statistics& statistics) {
    return hostser::Dump(&statistics, *SerTypeInfo<ex::Statistics>::descriptor);
}

// Which of the four optional members an item holds: source/target process, source/target object.
struct Members {
    // The tables below initialise these by position: `{false, true, true, false}` means target
    // process and source object.
    bool sourceProcess, targetProcess, sourceObject, targetObject;
};

// Starts from an item with all four members and resets the unwanted ones, so what stays still
// carries fixture texts from `allocator`. Measure outstanding blocks after this call, since
// building and resetting have already changed the allocation total.
ex::StatisticItem itemWith(host::Allocator& allocator, Members m, std::uint32_t id) {
    ex::StatisticItem item = fixtures::FullItem(allocator);
    item.heuristicId = id;
    if (!m.sourceProcess) item.sourceProcess.reset();
    if (!m.targetProcess) item.targetProcess.reset();
    if (!m.sourceObject) item.sourceObject.reset();
    if (!m.targetObject) item.targetObject.reset();
    return item;
}

// Gives every present member of `item` other values, so an assignment that skips one shows.
void retag(host::Allocator& allocator, ex::StatisticItem& item) {
    // `heuristicId` is left as it was; callers give source and target different ids, so that
    // member shows a skipped assignment too.
    item.heuristicState = item.heuristicAction = item.accountType = 0xEE;
    // Processes wrap their object in `imageInfo` while the other two are objects themselves, so
    // the list brings both to one pointer type, with null for an absent member.
    for (ex::ObjectInfo* info : {item.sourceProcess ? &item.sourceProcess->imageInfo : nullptr,
                                 item.targetProcess ? &item.targetProcess->imageInfo : nullptr,
                                 item.sourceObject ? &*item.sourceObject : nullptr,
                                 item.targetObject ? &*item.targetObject : nullptr}) {
        if (info != nullptr)
            *info = fixtures::Object(allocator, u"previous-value.txt", u"E:\\old\\", 0xEE, 0xE0);
    }
}

// Compares presence alone; the values inside the members are left to the dump comparison.
void expectPresent(const ex::StatisticItem& item, Members m) {
    EXPECT_EQ(m.sourceProcess, item.sourceProcess.has_value());
    EXPECT_EQ(m.targetProcess, item.targetProcess.has_value());
    EXPECT_EQ(m.sourceObject, item.sourceObject.has_value());
    EXPECT_EQ(m.targetObject, item.targetObject.has_value());
}

constexpr Members None{false, false, false, false};
constexpr Members All{true, true, true, true};
constexpr Members OnlyTargetObject{false, false, false, true};
constexpr Members Processes{true, true, false, false};

TEST(StatisticItem, CopyHoldsWhatTheSourceHolds) {
    auto allocator = host::make<host::Allocator>();
    // Each `std::pair` deduces `const char*` for its literal, so names of different length still
    // give one element type, which the braced list needs.
    for (const auto& [name, members] :
         {std::pair{"none", None}, std::pair{"all", All}, std::pair{"only targetObject", OnlyTargetObject}}) {
        SCOPED_TRACE(name);
        const ex::StatisticItem source = itemWith(*allocator, members, 5);
        // Taken before the copy exists, so it counts the source's texts alone: 0 for "none", 8 for
        // "all".
        const std::size_t blocks = allocator->OutstandingBlocks();
        {
            const ex::StatisticItem copy(source);
            expectPresent(copy, members);
            EXPECT_EQ(dump(source), dump(copy));
            EXPECT_EQ(2 * blocks, allocator->OutstandingBlocks()) << "the copy's texts share the allocator";
        }
        // The inner scope has destroyed the copy by now, so a higher count means that its
        // destructor kept a text.
        EXPECT_EQ(blocks, allocator->OutstandingBlocks());
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

// The four cases of the two presence flags, member by member, in one assignment each.
TEST(StatisticItem, AssignmentFollowsBothPresenceFlags) {
    struct Case {
        const char* name;
        Members source;
        Members target;
    };
    // "mixed" meets all four flag cases in one assignment: the source process must be built, the
    // target process assigned over, the source object removed, and the target object stays absent.
    const Case cases[] = {
        {"both absent", None, None},
        {"source present, target absent", All, None},
        {"source absent, target present", None, All},
        {"both present", All, All},
        {"only targetObject onto all four", OnlyTargetObject, All},
        {"mixed", Processes, {false, true, true, false}},
    };
    auto allocator = host::make<host::Allocator>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const ex::StatisticItem source = itemWith(*allocator, c.source, 1);
            // Read before the target is built, so it holds the source's share alone and can be
            // doubled as the expected total.
            const std::size_t sourceBlocks = allocator->OutstandingBlocks();
            ex::StatisticItem target = itemWith(*allocator, c.target, 2);
            retag(*allocator, target);

            target = source;
            expectPresent(target, c.source);
            EXPECT_EQ(dump(source), dump(target));
            // With both present the source has 8 blocks and the target must end with 8, so 16 in
            // all. A replaced text that was not given back would raise the sum.
            EXPECT_EQ(2 * sourceBlocks, allocator->OutstandingBlocks())
                << "the target's old members are gone";
        }
        EXPECT_EQ(0u, allocator->OutstandingBlocks());
    }
}

TEST(StatisticItem, SelfAssignmentChangesNothing) {
    auto allocator = host::make<host::Allocator>();
    ex::StatisticItem item = itemWith(*allocator, Processes, 9);
    const std::string before = dump(item);
    const std::uint64_t allocations = allocator->TotalAllocations();
    ex::StatisticItem& same = item;
    item = same;
    // Assigns one optional member to itself, which reaches that member's own assignment without a
    // self-check of the whole item in front of it.
    item.targetProcess = same.targetProcess;
    EXPECT_EQ(before, dump(item));
    // The running total is compared because freeing a text and allocating it again would leave the
    // outstanding count unchanged.
    EXPECT_EQ(allocations, allocator->TotalAllocations());
}

// A move hands the texts over and leaves the source's optional members absent.
TEST(StatisticItem, MoveTakesTheMembersAndEmptiesTheSource) {
    auto allocator = host::make<host::Allocator>();
    ex::StatisticItem source = itemWith(*allocator, All, 4);
    const std::string before = dump(source);
    const std::uint64_t allocations = allocator->TotalAllocations();
    const std::size_t blocks = allocator->OutstandingBlocks();

    ex::StatisticItem moved(std::move(source));
    EXPECT_EQ(before, dump(moved));
    // A moved-from `std::optional` stays engaged, but these members must read as absent, so the
    // source no longer claims texts it gave away.
    expectPresent(source, None);
    EXPECT_EQ(allocations, allocator->TotalAllocations());
    EXPECT_EQ(blocks, allocator->OutstandingBlocks());
}

// Each allocation of a copy made to fail in turn: the copy throws and keeps nothing.
TEST(StatisticItem, FailedCopyKeepsNoBlock) {
    auto allocator = host::make<host::Allocator>();
    const ex::StatisticItem source = itemWith(*allocator, All, 6);
    const std::size_t blocks = allocator->OutstandingBlocks();
    // A full item has two texts in each of four members, so a copy makes 8 allocations. Failing
    // the fifth, for example, leaves four finished texts that the unwinding copy must give back.
    for (std::uint32_t nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE("failing allocation " + std::to_string(nth));
        // The number counts from this call, so every round starts afresh although the source has
        // already allocated.
        allocator->FailAllocation(nth);
        EXPECT_THROW({ ex::StatisticItem copy(source); }, std::bad_alloc);
        EXPECT_EQ(blocks, allocator->OutstandingBlocks());
    }
    // The copy needs only 8 allocations, so a failure set for the ninth is not reached. This
    // confirms that the loop above covered them all.
    allocator->FailAllocation(9);
    EXPECT_NO_THROW({ ex::StatisticItem copy(source); });
    allocator->StopFailing();
}

TEST(Statistics, GrowingMovesItemsIntact) {
    auto allocator = host::make<host::Allocator>();
    {
        // The vector gets the counting allocator explicitly, so the final zero check covers the
        // item array as well as the texts.
        ex::Statistics statistics{
            oxq::types::vector_t<ex::StatisticItem>(oxq::Allocator<ex::StatisticItem>(allocator.get()))};
        std::string expected;
        for (std::uint32_t i = 0; i < 5; ++i) {
            const ex::StatisticItem item = itemWith(*allocator, i % 2 ? All : OnlyTargetObject, i);
            expected += dump(item);
            // No capacity is reserved, so the vector has to grow while it already holds items, and
            // those must arrive in the new array with their texts.
            statistics.statisticItems.push_back(item);
        }
        // 22 is the length of the expected line: 14 characters of name, 6 of `.size=`, the digit
        // and the line break.
        EXPECT_EQ("statisticItems.size=5\n", dump(statistics).substr(0, 22));
        std::string items;
        // Items are dumped one by one because a dump of the whole record puts `statisticItems[i].`
        // before each line and would not match the text gathered from single items.
        for (const ex::StatisticItem& item : statistics.statisticItems) items += dump(item);
        EXPECT_EQ(expected, items);
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

// An assignment that runs out of memory leaves the target's items as they were.
TEST(Statistics, FailedAssignmentLeavesTheTarget) {
    auto allocator = host::make<host::Allocator>();
    {
        ex::Statistics source;
        source.statisticItems.push_back(itemWith(*allocator, All, 1));
        source.statisticItems.push_back(itemWith(*allocator, All, 2));
        ex::Statistics target;
        target.statisticItems.push_back(itemWith(*allocator, Processes, 3));
        const std::string before = dump(target);
        const std::size_t blocks = allocator->OutstandingBlocks();

        // At 8 texts an item, the first takes allocations 1 to 8 and the second the next 8. The
        // twelfth therefore falls in the second item even if the array takes a block first.
        allocator->FailAllocation(12);  // inside the second item's texts
        EXPECT_THROW(target = source, std::bad_alloc);
        allocator->StopFailing();
        // The same dump shows that the old items were not touched before the new ones were
        // complete; the same block count shows that the partial copy is gone.
        EXPECT_EQ(before, dump(target));
        EXPECT_EQ(blocks, allocator->OutstandingBlocks());

        target = target;
        EXPECT_EQ(before, dump(target));
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

}  // namespace
