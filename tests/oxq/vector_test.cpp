/*
 * Checks vector_t: its growth, count limits, copies, moves and state after a failure.
 * CountingAllocator shows buffer traffic and references, while Record counts live instances and
 * can throw from a chosen copy. Each test builds its vectors through make() or records(), so they
 * share the fixture's heap. TearDown runs after those vectors are gone and requires that no block,
 * reference or record is left, so each test is a leak check as well.
 */
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting_allocator.h"

namespace {

using oxq::test::CountingAllocator;
using oxq::types::vector_t;

// Stand-in for a heuristic state: 12 bytes of plain numbers.
struct State {
    std::uint32_t id;
    std::uint32_t a;
    std::uint32_t b;
};
static_assert(sizeof(State) == 12);

template <std::size_t N>
struct Sized {
    unsigned char bytes[N];
};

// The largest counts of the element sizes in use.
static_assert(vector_t<unsigned char>::MaxCount == 0xFFFFFFFFu);
// The limit is 0xFFFFFFFF divided by the element size, rounded down, so that the byte size fits in
// 32 bits. For 12 bytes that is 0x15555555, and 0x15555555 * 12 = 0xFFFFFFFC.
static_assert(vector_t<unsigned int>::MaxCount == 0x3FFFFFFFu);
static_assert(vector_t<State>::MaxCount == 0x15555555u);
static_assert(vector_t<Sized<64>>::MaxCount == 0x3FFFFFFu);
static_assert(vector_t<Sized<128>>::MaxCount == 0x1FFFFFFu);
static_assert(vector_t<Sized<144>>::MaxCount == 29826161u);
static_assert(vector_t<Sized<200>>::MaxCount == 21474836u);
static_assert(vector_t<Sized<432>>::MaxCount == 9942053u);
// Begin, end, capacity end, allocator.
static_assert(sizeof(vector_t<State>) == 4 * sizeof(void*));

// A record with a text member, as the statistics records have: counts live instances, logs its
// destruction and can be told to throw from its Nth copy.
struct Record {
    // Static, so shared by all tests in the program; SetUp resets these three before each one.
    static inline int live = 0;
    static inline int copiesUntilThrow = 0;  // 0: never
    static inline std::vector<int>* destroyed = nullptr;

    Record() : value(0) { ++live; }
    Record(int v, const char16_t* n) : value(v), name(n) { ++live; }
    Record(const Record& other) : value(other.value), name(other.name) {
        // Thrown before live is raised: the destructor does not run for an object whose
        // constructor threw, so counting first would leave live one too high.
        if (copiesUntilThrow != 0 && --copiesUntilThrow == 0) throw std::runtime_error("copy");
        ++live;
    }
    // Does not touch the countdown, so copiesUntilThrow counts real copies only. Being noexcept,
    // it cannot fail halfway through a growth.
    Record(Record&& other) noexcept : value(other.value), name(std::move(other.name)) { ++live; }
    Record& operator=(const Record&) = default;
    ~Record() {
        --live;
        if (destroyed != nullptr) destroyed->push_back(value);
    }

    int value;
    oxq::basic_string_t<char16_t> name;
};

class VectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Record::live = 0;
        Record::copiesUntilThrow = 0;
        Record::destroyed = nullptr;
    }
    void TearDown() override {
        // The fixture outlives the locals of the test body, so by now their destructors have run
        // and the counts must be back to zero.
        EXPECT_EQ(0u, heap.Outstanding()) << "blocks not given back";
        EXPECT_EQ(0u, heap.Refs()) << "allocator references not released";
        EXPECT_EQ(0u, heap.Misuse());
        EXPECT_EQ(0, Record::live) << "records not destroyed";
    }

    template <class T>
    vector_t<T> make() {
        return vector_t<T>(oxq::Allocator<T>(&heap));
    }

    // Three records with heap texts, so that copies and moves are told apart.
    vector_t<Record> records() {
        auto v = make<Record>();
        // Reserving exactly three leaves the vector full, and the growth tests rely on the next
        // element needing a new buffer.
        v.reserve(3);
        v.push_back(Record(1, u"first record"));
        v.push_back(Record(2, u"second record"));
        v.push_back(Record(3, u"third record"));
        return v;
    }

    CountingAllocator heap;
};

TEST_F(VectorTest, DefaultHasNoBufferAndGivesNothingBack) {
    {
        const vector_t<State> plain;
        EXPECT_EQ(nullptr, plain.begin());
        EXPECT_EQ(nullptr, plain.end());
        EXPECT_EQ(0u, plain.size());
        EXPECT_EQ(0u, plain.capacity());
        EXPECT_EQ(nullptr, plain.get_allocator().host());
        // Holding the allocator takes one reference but no memory; the vector without a host takes
        // neither.
        const auto held = make<State>();
        EXPECT_EQ(1u, heap.Refs());
    }
    EXPECT_EQ(0u, heap.Calls());
    EXPECT_EQ(0u, heap.Frees());
}

TEST_F(VectorTest, PushBackGrowsToOneTwoFourThenDoubles) {
    auto v = make<State>();
    // Capacity after each push_back. Nine elements need five buffers, of 1, 2, 4, 8 and 16
    // elements; the last one takes 16 * 12 = 192 bytes.
    const std::uint32_t capacities[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    std::uint32_t allocations = 0;
    for (std::uint32_t i = 0; i < std::size(capacities); ++i) {
        const std::uint32_t before = v.capacity();
        v.push_back(State{i, i * 2, i * 3});
        EXPECT_EQ(capacities[i], v.capacity()) << "push_back " << i + 1;
        if (v.capacity() != before) {
            ++allocations;
            EXPECT_EQ(capacities[i] * 12, heap.LastSize()) << "push_back " << i + 1;
        }
        EXPECT_EQ(1u, heap.Outstanding()) << "old buffer given back, push_back " << i + 1;
    }
    EXPECT_EQ(allocations, heap.Calls()) << "the room-left path does not allocate";
    for (std::uint32_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(i * 3, v[i].b) << i;
    }
}

TEST_F(VectorTest, AppendTakesTheLargerOfDoubleAndNeed) {
    const struct {
        std::uint32_t start;  // elements appended to an empty vector first (capacity = start)
        std::uint32_t more;
        std::uint32_t capacity;
    } cases[] = {{5, 3, 10}, {5, 20, 25}, {0, 4, 4}, {5, 0, 5}};
    for (const auto& c : cases) {
        auto v = make<unsigned int>();
        v.append(c.start);
        for (std::uint32_t i = 0; i < c.start; ++i) v[i] = i + 1;
        v.append(c.more);
        const std::string label = std::to_string(c.start) + "+" + std::to_string(c.more);
        EXPECT_EQ(c.start + c.more, v.size()) << label;
        EXPECT_EQ(c.capacity, v.capacity()) << label;
        for (std::uint32_t i = 0; i < v.size(); ++i) {
            // Old elements keep their values 1, 2, 3 and so on, and the appended ones must be
            // zero, also in the spare part of the buffer.
            EXPECT_EQ(i < c.start ? i + 1 : 0u, v[i]) << label << " element " << i;
        }
    }
    // With room left, nothing is allocated.
    auto v = make<unsigned int>();
    v.reserve(10);
    v.append(3);
    const std::uint32_t calls = heap.Calls();
    // 3 + 7 = 10 fills the reserved room to the last element, the edge at which growth is not yet
    // needed.
    v.append(7);
    EXPECT_EQ(calls, heap.Calls());
}

TEST_F(VectorTest, PushBackOfItsOwnElementWhenFull) {
    auto states = make<State>();
    states.push_back(State{7, 8, 9});
    states.push_back(states[0]);  // capacity 1 is full: the copy is made before the old buffer goes
    EXPECT_EQ(9u, states[1].b);

    auto v = records();
    // Without a full vector the next call would not grow, and the case would prove nothing.
    ASSERT_EQ(v.capacity(), v.size());
    // The argument refers to an element of the buffer being replaced. Growth moves the records out
    // of it, so the copy has to be taken first, or the text of v[0] would already be gone.
    v.push_back(v[0]);
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ(1, v[3].value);
    EXPECT_EQ(0, v[3].name.compare(v[0].name));
    EXPECT_EQ(0, v[0].name.compare(oxq::basic_string_t<char16_t>(u"first record")));

    auto bytes = make<unsigned char>();
    const unsigned char abc[] = {'a', 'b', 'c'};
    bytes.append(abc, 3);
    bytes.append(bytes.data(), 3);  // grows while reading itself
    EXPECT_EQ(std::string("abcabc"), std::string(bytes.begin(), bytes.end()));
}

TEST_F(VectorTest, GrowthMovesRecordsInsteadOfCopying) {
    auto v = records();
    // The address of the text tells a move from a copy: a move hands the same buffer on, while a
    // copy would have its own.
    const char16_t* const text = v[1].name.data();
    v.append(1);
    EXPECT_EQ(text, v[1].name.data()) << "the text buffer is taken over, not copied";
    // Three old records and one new: the moved-from ones in the old buffer must have been
    // destroyed.
    EXPECT_EQ(4, Record::live);
    EXPECT_EQ(0, v[3].value);
    EXPECT_TRUE(v[3].name.empty());
}

TEST_F(VectorTest, LargestCountsAreRefusedBeforeAllocating) {
    struct Case {
        const char* label;
        std::uint32_t start;
        void (*op)(vector_t<State>&);
        // The count check throws length_error with this text, naming the operation. Null stands
        // for a count that passes, so that the allocator refuses with bad_alloc.
        const char* what;  // null: the count passes and the allocator is asked (and refuses)
    };
    const Case cases[] = {
        {"append one more than the largest", 0, [](vector_t<State>& v) { v.append(0x15555556u); },
         "vector::append"},
        {"append the largest", 0, [](vector_t<State>& v) { v.append(0x15555555u); }, nullptr},
        {"append past the largest with elements", 2, [](vector_t<State>& v) { v.append(0x15555554u); },
         "vector::append"},
        {"append up to the largest with elements", 2, [](vector_t<State>& v) { v.append(0x15555553u); },
         nullptr},
        {"reserve one more than the largest", 0, [](vector_t<State>& v) { v.reserve(0x15555556u); },
         "vector::reserve"},
        {"reserve the largest", 0, [](vector_t<State>& v) { v.reserve(0x15555555u); }, nullptr},
    };
    // Lets the small starting buffers through but refuses the requests of almost 4 GiB, so the
    // largest allowed count can be tried without that memory.
    heap.RefuseAbove(1u << 20);
    for (const Case& c : cases) {
        auto v = make<State>();
        v.append(c.start);
        const State* const buffer = v.begin();
        const std::uint32_t calls = heap.Calls();
        try {
            c.op(v);
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const std::length_error& e) {
            EXPECT_STREQ(c.what, e.what()) << c.label;
            // The count must be checked before the allocator is asked, so the number of calls does
            // not change.
            EXPECT_EQ(calls, heap.Calls()) << c.label;
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(nullptr, c.what) << c.label;
            // The largest count times 12 bytes; a size that had wrapped around would be a small
            // number here.
            EXPECT_EQ(0xFFFFFFFCu, heap.LastSize()) << c.label;
        }
        EXPECT_EQ(buffer, v.begin()) << c.label;
        EXPECT_EQ(c.start, v.size()) << c.label;
    }
    auto v = make<State>();
    v.reserve(8);
    const State* const buffer = v.begin();
    // A smaller reserve is ignored: neither buffer nor capacity changes.
    v.reserve(5);
    EXPECT_EQ(buffer, v.begin());
    EXPECT_EQ(8u, v.capacity());
}

TEST_F(VectorTest, CopiesHaveExactCapacityAndShareTheAllocator) {
    // Declared outside the block so that it outlives the target vector that uses it.
    CountingAllocator other;
    {
        auto source = make<unsigned int>();
        source.reserve(10);
        source.append(3);
        source[2] = 42;
        const vector_t<unsigned int> copy(source);
        // Three, the size of the source, and not its capacity of ten.
        EXPECT_EQ(3u, copy.capacity());
        EXPECT_EQ(42u, copy[2]);
        EXPECT_EQ(&heap, copy.get_allocator().host());
        EXPECT_EQ(2u, heap.Refs());
        const auto empty = make<unsigned int>();
        const vector_t<unsigned int> emptyCopy(empty);
        EXPECT_EQ(nullptr, emptyCopy.begin()) << "an empty copy has no buffer";

        vector_t<unsigned int> target{oxq::Allocator<unsigned int>(&other)};
        target.append(5);
        // The target takes over the allocator of the source. Its old buffer therefore has to go
        // back to the old allocator before that reference is released.
        target = source;
        EXPECT_EQ(&heap, target.get_allocator().host());
        EXPECT_EQ(0u, other.Outstanding()) << "the old buffer went back to its own allocator";
        EXPECT_EQ(0u, other.Refs());
        EXPECT_EQ(42u, target[2]);

        const unsigned int* const buffer = target.begin();
        // Assigning a vector to itself must keep the buffer; freeing it first would lose the
        // elements to be copied.
        target = target;
        EXPECT_EQ(buffer, target.begin());
    }
    EXPECT_EQ(0u, other.Outstanding());
}

TEST_F(VectorTest, MovesLeaveTheSourceEmptyWithItsAllocator) {
    auto source = records();
    const Record* const buffer = source.begin();
    vector_t<Record> moved(std::move(source));
    EXPECT_EQ(buffer, moved.begin());
    EXPECT_EQ(nullptr, source.begin());
    EXPECT_EQ(0u, source.capacity());
    // The emptied source keeps its host and so its reference.
    EXPECT_EQ(&heap, source.get_allocator().host());

    std::vector<int> destroyed;
    Record::destroyed = &destroyed;
    auto target = records();
    // Building the target logged its temporaries too; they are removed before the assignment is
    // watched.
    destroyed.clear();
    target = std::move(moved);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), destroyed) << "the target's old elements, first to last";
    EXPECT_EQ(buffer, target.begin());
    EXPECT_EQ(nullptr, moved.begin());
    // The old three are gone and the buffer was taken over whole, so only its three records are
    // alive.
    EXPECT_EQ(3, Record::live);

    destroyed.clear();
    target.truncate(1);
    EXPECT_EQ((std::vector<int>{2, 3}), destroyed);
    EXPECT_EQ(buffer, target.begin()) << "shrinking keeps the buffer";
    // The static pointer must not outlive the local list it points to.
    Record::destroyed = nullptr;
}

// Each operation is made to fail once, by a refused allocation or a throwing copy, and the vector
// must then have the same buffer, size, capacity and contents. Growth moves existing records, so
// in the append cases the countdown is spent on the new elements, some of which are already built
// when it strikes.
TEST_F(VectorTest, FailuresLeaveTheVectorAsItWas) {
    struct Case {
        const char* label;
        int copiesUntilThrow;  // 0: the allocation fails instead
        void (*op)(vector_t<Record>&);
    };
    const Case cases[] = {
        {"push_back growth, no memory", 0, [](vector_t<Record>& v) { v.push_back(Record(9, u"ninth")); }},
        {"push_back growth, copy throws", 1, [](vector_t<Record>& v) { v.push_back(v[0]); }},
        {"append growth, no memory", 0, [](vector_t<Record>& v) { v.append(4); }},
        {"append growth, third copy throws", 3, [](vector_t<Record>& v) { v.append(4); }},
        {"append with room, second copy throws", 2, [](vector_t<Record>& v) { v.append(2); }},
        {"reserve, no memory", 0, [](vector_t<Record>& v) { v.reserve(10); }},
    };
    for (const Case& c : cases) {
        auto v = records();
        // The setup depends on the label: without the words "with room" in it, the vector would
        // stay full and the append would grow instead.
        if (std::string(c.label).find("with room") != std::string::npos) v.reserve(8);
        const Record* const buffer = v.begin();
        const std::uint32_t size = v.size();
        const std::uint32_t capacity = v.capacity();
        const int live = Record::live;
        const std::size_t outstanding = heap.Outstanding();
        if (c.copiesUntilThrow != 0) {
            Record::copiesUntilThrow = c.copiesUntilThrow;
        } else {
            heap.FailAt(1);
        }
        EXPECT_ANY_THROW(c.op(v)) << c.label;
        // Both triggers are switched off before the checks and before the next round builds its
        // records.
        Record::copiesUntilThrow = 0;
        heap.FailAt(0);
        EXPECT_EQ(buffer, v.begin()) << c.label;
        EXPECT_EQ(size, v.size()) << c.label;
        EXPECT_EQ(capacity, v.capacity()) << c.label;
        // Equal counts mean that the new elements built before the failure were destroyed, and no
        // old one with them.
        EXPECT_EQ(live, Record::live) << c.label << ": built elements destroyed again";
        EXPECT_EQ(outstanding, heap.Outstanding()) << c.label;
        EXPECT_EQ(2, v[1].value) << c.label;
        // The text is compared as well, because a record that had been moved out before the
        // failure would still have its number.
        EXPECT_EQ(0, v[1].name.compare(oxq::basic_string_t<char16_t>(u"second record"))) << c.label;
    }

    // A copy assignment that fails leaves the target as it was.
    const auto source = records();
    auto target = make<Record>();
    target.push_back(Record(5, u"target record"));
    // The new buffer has to be obtained before the old contents are given up, or the target would
    // be lost here.
    heap.FailAt(1);
    EXPECT_THROW(target = source, std::bad_alloc);
    heap.FailAt(0);
    ASSERT_EQ(1u, target.size());
    EXPECT_EQ(5, target[0].value);

    // A copy construction that fails gives its buffer and its allocator reference back.
    const std::uint32_t refs = heap.Refs();
    // The second of three copies throws, so one built record, the buffer and the allocator
    // reference must all be undone by the constructor itself, as no destructor runs for the
    // vector.
    Record::copiesUntilThrow = 2;
    EXPECT_THROW(vector_t<Record>{source}, std::runtime_error);
    Record::copiesUntilThrow = 0;
    EXPECT_EQ(refs, heap.Refs());
    // Three records in the source and one in the target.
    EXPECT_EQ(4, Record::live);
}

}  // namespace
