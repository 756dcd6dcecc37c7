/*
 * Exercises basic_string_t over allocators that count blocks, references and calls, to show when
 * text is stored inline, when it moves to the heap and who frees it. The StringTest fixture owns
 * `heap`, hands it to strings through make() and alloc(), and checks after each test that
 * everything came back. Tests with a second allocator keep their strings in an inner block, so
 * that they are destroyed before its counts are read. Failure tests take a Snapshot first and
 * compare the string with it afterwards.
 */
#include <component/oxq/rtl/string.h>
#include <component/oxq/system/file/detail/try_resize.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting_allocator.h"

namespace {

using oxq::test::CountingAllocator;
using String = oxq::basic_string_t<char16_t>;
using Narrow = oxq::basic_string_t<char>;

// The record layout the host reads: pointer, two 32-bit words, one interface pointer, 16 bytes.
static_assert(sizeof(String) == 2 * sizeof(void*) + 8 + 16);
// The 16 bytes are the inline buffer for either unit type. They hold 8 char16_t or 16 char, one of
// them the terminator, hence the inline capacities 7 and 15 below.
static_assert(sizeof(Narrow) == sizeof(String));

// Goes by the stored size, so zero units inside the text are compared too.
std::u16string text(const String& s) {
    return {s.data(), s.size()};
}

// Every string of a test is built over `heap`; at the end every block and reference is back.
class StringTest : public ::testing::Test {
protected:
    // Runs after the test body, when its local strings are gone, but while `heap`, a member of the
    // fixture, still exists.
    void TearDown() override {
        EXPECT_EQ(0u, heap.Outstanding()) << "blocks not given back";
        EXPECT_EQ(0u, heap.Refs()) << "allocator references not released";
        EXPECT_EQ(0u, heap.Misuse()) << "foreign block freed";
    }

    String make(const char16_t* s) { return String(s, alloc()); }
    oxq::Allocator<char16_t> alloc() { return oxq::Allocator<char16_t>(&heap); }

    // Checks that a failed operation left `s` exactly as it was.
    struct Snapshot {
        // Keeps the raw pointer as well as a copy of the text: the pointer shows a buffer that was
        // replaced, the copy shows units overwritten in place.
        explicit Snapshot(const String& s)
            : data(s.data()), size(s.size()), capacity(s.capacity()), value(text(s)) {}
        void Expect(const String& s, const std::string& label) const {
            EXPECT_EQ(data, s.data()) << label;
            EXPECT_EQ(size, s.size()) << label;
            EXPECT_EQ(capacity, s.capacity()) << label;
            EXPECT_EQ(value, text(s)) << label;
            EXPECT_EQ(u'\0', s.data()[s.size()]) << label;
        }
        const char16_t* data;
        std::uint32_t size;
        std::uint32_t capacity;
        std::u16string value;
    };

    CountingAllocator heap;
};

TEST_F(StringTest, FreshStringsAreEmptyInlineAndTerminated) {
    const String wide;
    const Narrow narrow;
    const String held(alloc());
    EXPECT_TRUE(wide.is_inline());
    EXPECT_EQ(0u, wide.size());
    EXPECT_EQ(7u, wide.capacity());
    EXPECT_EQ(u'\0', wide.c_str()[0]);
    EXPECT_EQ(nullptr, wide.get_allocator().host());
    EXPECT_EQ(15u, narrow.capacity());
    EXPECT_EQ('\0', narrow.c_str()[0]);
    EXPECT_EQ(&heap, held.get_allocator().host());
    // `held` takes a reference to its allocator at once, but an empty string needs no block, so no
    // allocation has been asked for.
    EXPECT_EQ(1u, heap.Refs());
    EXPECT_EQ(0u, heap.Calls());
}

TEST_F(StringTest, GrowthMovesToTheHeapAtTheEighthUnitAndDoubles) {
    struct Case {
        const char* label;
        std::vector<std::uint32_t> appends;  // unit counts appended in turn
        std::uint32_t capacity;
        std::uint32_t allocations;
    };
    // A string that outgrows its buffer gets the larger of the needed size and twice the old
    // capacity. From 7, one more unit gives 14 and a need of 20 gives 20; from 14, the 15th unit
    // gives 28.
    const Case cases[] = {
        {"7 units stay inline", {7}, 7, 0},
        {"one by one to 7 stays inline", {1, 1, 1, 1, 1, 1, 1}, 7, 0},
        {"the 8th unit moves to capacity 14", {7, 1}, 14, 1},
        {"8 at once", {8}, 14, 1},
        {"more than double takes the need", {20}, 20, 1},
        {"15th unit doubles 14", {14, 1}, 28, 2},
    };
    const std::u16string source(64, u'x');
    for (const Case& c : cases) {
        // A new allocator for each case, so that the call counts start at zero.
        CountingAllocator own;
        {
            String s{oxq::Allocator<char16_t>(&own)};
            std::uint32_t total = 0;
            for (std::uint32_t n : c.appends) {
                s.append(source.data(), n);
                total += n;
            }
            EXPECT_EQ(total, s.size()) << c.label;
            EXPECT_EQ(c.capacity, s.capacity()) << c.label;
            EXPECT_EQ(c.capacity == 7, s.is_inline()) << c.label;
            EXPECT_EQ(u'\0', s.data()[s.size()]) << c.label;
            EXPECT_EQ(c.allocations, own.Calls()) << c.label;
            if (!s.is_inline()) {
                // The block also holds the terminator, and sizes are in bytes: capacity 14 takes
                // (14 + 1) * 2 = 30.
                EXPECT_EQ((c.capacity + 1) * 2, own.SizeOf(s.data())) << c.label;
            }
        }
        EXPECT_EQ(0u, own.Outstanding()) << c.label;
        EXPECT_EQ(own.Calls(), own.Frees()) << c.label;
        EXPECT_EQ(0u, own.Refs()) << c.label;
    }
}

TEST_F(StringTest, CopyKeepsShortTextInlineAndLongTextAtLeastTwiceInline) {
    // A copy is sized by the text, not by the source's capacity, with 14 as the smallest heap
    // capacity: 8 units get 14, and 20 units get exactly 20.
    const struct {
        const char16_t* source;
        std::uint32_t capacity;
    } cases[] = {{u"abc", 7}, {u"abcdefgh", 14}, {u"abcdefghijklmnopqrst", 20}};
    for (const auto& c : cases) {
        const String source = make(c.source);
        const String copy(source);
        EXPECT_EQ(text(source), text(copy));
        EXPECT_EQ(c.capacity, copy.capacity()) << text(source).size();
        EXPECT_EQ(&heap, copy.get_allocator().host());
    }
}

TEST_F(StringTest, AppendingItsOwnTextDoublesIt) {
    const struct {
        const char16_t* start;
        std::uint32_t capacity;  // after the self-append
    } cases[] = {
        {u"abc", 7},        // fits in place
        {u"abcde", 14},     // inline to heap
        {u"abcdefgh", 28},  // heap to a larger heap buffer: the source is the buffer being replaced
    };
    // With "abcdefgh" the need is 16 units against a capacity of 14, so a buffer of 28 is taken.
    // The old block is also the source and has to stay alive until its text has been copied twice.
    for (const auto& c : cases) {
        String s = make(c.start);
        const std::u16string before = text(s);
        s.append(s.data(), s.size());
        EXPECT_EQ(before + before, text(s)) << before.size();
        EXPECT_EQ(c.capacity, s.capacity()) << before.size();
        // The terminated form reads its length before growing.
        String t = make(c.start);
        t.append(t.c_str());
        EXPECT_EQ(before + before, text(t)) << before.size();
    }
}

TEST_F(StringTest, InsertCopiesAnOverlappingSourceFirst) {
    const struct {
        const char* label;
        const char16_t* start;
        std::uint32_t position;
        std::uint32_t from;  // source offset inside the string itself
        std::uint32_t count;
        const char16_t* expected;
    } cases[] = {
        {"front from the middle, reallocating", u"abcdefgh", 0, 2, 3, u"cdeabcdefgh"},
        {"front from the middle, in place", u"abcd", 0, 2, 2, u"cdabcd"},
        {"middle from the tail", u"abcdefgh", 3, 5, 3, u"abcfghdefgh"},
        {"end from the front", u"abcdef", 6, 0, 6, u"abcdefabcdef"},
    };
    for (const auto& c : cases) {
        String s = make(c.start);
        s.insert(c.position, s.data() + c.from, c.count);
        EXPECT_EQ(std::u16string(c.expected), text(s)) << c.label;
        String r = make(c.start);
        // The overload for a pair of pointers has to detect the overlap in the same way.
        r.insert(c.position, r.data() + c.from, r.data() + c.from + c.count);
        EXPECT_EQ(std::u16string(c.expected), text(r)) << c.label << " (range)";
    }
    String s = make(u"path");
    s.insert(0, u"\\\\?\\");
    EXPECT_EQ(u"\\\\?\\path", text(s));
    s.insert(2, u"");
    EXPECT_EQ(u"\\\\?\\path", text(s));
}

TEST_F(StringTest, EraseAndResize) {
    // The count is clipped to what lies behind the position, so 100 units from position 4 remove
    // the last 6. A position equal to the size is still valid and removes nothing; one further is
    // an error, tested below.
    const struct {
        const char* label;
        std::uint32_t position;
        std::uint32_t count;
        const char16_t* expected;
    } cases[] = {
        {"middle", 2, 3, u"abfghij"},
        {"to the end", 4, 6, u"abcd"},
        {"beyond the end cuts", 4, 100, u"abcd"},
        {"nothing", 3, 0, u"abcdefghij"},
        {"5 at the size", 10, 5, u"abcdefghij"},
    };
    for (const auto& c : cases) {
        String s = make(u"abcdefghij");
        const std::uint32_t capacity = s.capacity();
        s.erase_impl(c.position, c.count);
        EXPECT_EQ(std::u16string(c.expected), text(s)) << c.label;
        EXPECT_EQ(u'\0', s.data()[s.size()]) << c.label;
        EXPECT_EQ(capacity, s.capacity()) << c.label << ": shortening keeps the buffer";
    }

    String s = make(u"ab");
    s.resize(5, u'-');
    EXPECT_EQ(u"ab---", text(s));
    s.resize(1, u'-');
    EXPECT_EQ(u"a", text(s));
    Narrow n{oxq::Allocator<char>(&heap)};
    // Without a fill unit the new units are zero. Four chars are read back to take in the
    // terminator behind the three.
    n.resize(3);
    EXPECT_EQ(3u, n.size());
    EXPECT_EQ(std::string(4, '\0'), std::string(n.data(), 4));
}

TEST_F(StringTest, ErrorsCarryTheirTextsAndChangeNothing) {
    heap.RefuseAbove(1u << 20);  // so requests that pass the length checks fail at the allocator
    // Only 16 units exist, though one case claims 0x7FFFFFFF of them; the length check has to
    // throw before the source is read.
    const std::u16string units(16, u'u');
    struct Case {
        const char* label;
        std::function<void(String&)> op;
        const char* what;  // null: std::bad_alloc
    };
    // The two resize rows stand on either side of the limit: a size of 0x7FFFFFFE is the largest
    // that gets as far as the allocator, which then refuses it.
    const Case cases[] = {
        {"reserve_extra refuses 0x7FFFFFFF more", [](String& s) { s.resize(0x7FFFFFFF - 0, u'x'); },
         "oxq::basic_string_t::reserve_extra()"},
        {"reserve_extra lets 0x7FFFFFFE pass to the allocator", [](String& s) { s.resize(0x7FFFFFFE, u'x'); },
         nullptr},
        {"resize_extra_at refuses an assign of 0x7FFFFFFF",
         [&units](String& s) { s.assign(units.data(), 0x7FFFFFFF); }, "oxq::basic_string_t::resize_extra_at"},
        {"erase_impl beyond the size", [](String& s) { s.erase_impl(s.size() + 1, 0); },
         "oxq::basic_string_t::erase_impl"},
        {"insert beyond the size", [&units](String& s) { s.insert(s.size() + 1, units.data(), 1); },
         "oxq::basic_string_t::insert"},
    };
    for (const Case& c : cases) {
        String s = make(u"abcdefghij");  // on the heap: 14 units
        const Snapshot before(s);
        const std::uint32_t calls = heap.Calls();
        try {
            c.op(s);
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const std::length_error& e) {
            // Either exception type is accepted here; the text is what identifies the check that
            // fired. A row with a null text fails if it ends up in this handler.
            EXPECT_STREQ(c.what, e.what()) << c.label;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(c.what, e.what()) << c.label;
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(nullptr, c.what) << c.label;
            // Exactly one more call shows that the request got past the length checks and was
            // refused by the allocator.
            EXPECT_EQ(calls + 1, heap.Calls()) << c.label;
        }
        before.Expect(s, c.label);
        // The one block is the buffer `s` had before the failed operation.
        EXPECT_EQ(1u, heap.Outstanding()) << c.label;
    }
}

TEST_F(StringTest, ConstructionFromACountRefusesTooManyUnitsWithoutAllocating) {
    const char16_t unit = u'x';
    try {
        // Only one unit stands behind the pointer, so the count must be refused before anything is
        // copied.
        String s(&unit, 0x80000000u, alloc());
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ("oxq::basic_string_t constructor", e.what());
    }
    // 0x7FFFFFFF units and a terminator need more than 32 bits of bytes: refused before asking.
    EXPECT_THROW(String(&unit, 0x7FFFFFFFu, alloc()), std::bad_alloc);
    EXPECT_EQ(0u, heap.Calls());

    const String exact(u"abcdefghi", 9, alloc());
    // Construction from a count takes exactly the units it is given, 9 here, where a copy of the
    // same text would get 14.
    EXPECT_EQ(9u, exact.capacity());
    EXPECT_EQ(u"abcdefghi", text(exact));
    const String small(u"abc", 3, alloc());
    EXPECT_TRUE(small.is_inline());
}

TEST_F(StringTest, NarrowGrowthLimitIsWider) {
    heap.RefuseAbove(1u << 20);
    Narrow n{oxq::Allocator<char>(&heap)};
    try {
        // With one-byte units the limit is about twice as high: 0xFFFFFFFE is refused without a
        // call, while 0xFFFFFFFD is passed on and asks for 0xFFFFFFFE bytes, terminator included.
        n.resize(0xFFFFFFFE);
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ("oxq::basic_string_t::reserve_extra()", e.what());
    }
    EXPECT_EQ(0u, heap.Calls());
    EXPECT_THROW(n.resize(0xFFFFFFFD), std::bad_alloc);  // passes the check, reaches the allocator
    EXPECT_EQ(0xFFFFFFFEu, heap.LastSize());
    EXPECT_EQ(0u, n.size());
}

TEST_F(StringTest, AFailedAllocationLeavesTheStringAsItWas) {
    struct Case {
        const char* label;
        std::function<void(String&)> op;
    };
    const std::u16string longText(30, u'z');
    const Case cases[] = {
        {"append", [&](String& s) { s.append(longText.data(), 30); }},
        {"self-append", [](String& s) { s.append(s.data(), s.size()); }},
        {"range append", [&](String& s) { s.append(longText.data(), longText.data() + 30); }},
        {"overlapping insert", [](String& s) { s.insert(1, s.data(), s.size()); }},
        {"disjoint insert", [&](String& s) { s.insert(1, longText.data(), 30); }},
        {"assign", [&](String& s) { s.assign(longText.c_str()); }},
        {"resize", [](String& s) { s.resize(100, u'.'); }},
    };
    for (const Case& c : cases) {
        // One start is inline and the other is on the heap, so a failure is seen from both kinds
        // of storage.
        for (const char16_t* start : {u"abcde", u"abcdefghij"}) {  // every case must grow
            String s = make(start);
            const Snapshot before(s);
            const std::size_t outstanding = heap.Outstanding();
            // Armed only after make(), because the ten-unit start needs an allocation of its own,
            // and disarmed below before the next round builds its string.
            heap.FailAt(1);
            EXPECT_THROW(c.op(s), std::bad_alloc) << c.label;
            heap.FailAt(0);
            before.Expect(s, c.label);
            EXPECT_EQ(outstanding, heap.Outstanding()) << c.label;
        }
    }
    // A copy that fails releases the allocator reference it took.
    const String source = make(u"abcdefghij");
    heap.FailAt(1);
    EXPECT_THROW(String{source}, std::bad_alloc);
    // The one reference left belongs to `source`.
    EXPECT_EQ(1u, heap.Refs());
}

TEST_F(StringTest, CompareByUnsignedUnitsThenLength) {
    const struct {
        const char* label;
        const char16_t* a;
        const char16_t* b;
        std::int32_t expected;
    } cases[] = {
        {"prefix is smaller", u"ab", u"abc", -1},
        {"first unit decides over length", u"b", u"abc", 1},
        {"two empty", u"", u"", 0},
        {"equal", u"abc", u"abc", 0},
        {"0xD800 above 0x41", u"\xD800", u"A", 1},
        {"0x41 below 0xD800", u"A", u"\xD800", -1},
        {"last unit decides", u"abd", u"abc", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, make(c.a).compare(make(c.b))) << c.label;
    }
}

TEST_F(StringTest, SwapMovesHeapBuffersByPointerAndCopiesInlineText) {
    CountingAllocator other;
    {
        String small = make(u"abc");
        String large(u"0123456789", oxq::Allocator<char16_t>(&other));
        const char16_t* const buffer = large.data();
        small.swap(large);
        // The heap block changes owner by pointer, and its allocator goes with it, because the
        // block has to be freed where it was allocated. The inline text has to be copied,
        // terminator included, as it lies inside the string object.
        EXPECT_EQ(buffer, small.data());
        EXPECT_EQ(u"0123456789", text(small));
        EXPECT_EQ(14u, small.capacity());
        EXPECT_EQ(&other, small.get_allocator().host());
        EXPECT_TRUE(large.is_inline());
        EXPECT_EQ(u"abc", text(large));
        EXPECT_EQ(7u, large.capacity());
        EXPECT_EQ(u'\0', large.data()[3]);
        EXPECT_EQ(&heap, large.get_allocator().host());

        String x = make(u"xy");
        String y = make(u"pqrs");
        x.swap(y);
        EXPECT_EQ(u"pqrs", text(x));
        EXPECT_EQ(u"xy", text(y));
        EXPECT_TRUE(x.is_inline() && y.is_inline());
    }
    EXPECT_EQ(0u, other.Outstanding());
    EXPECT_EQ(0u, other.Refs());
}

TEST_F(StringTest, MoveLeavesTheSourceEmptyInlineWithItsAllocator) {
    for (const char16_t* start : {u"abc", u"abcdefghij"}) {
        String source = make(start);
        // Both facts are read before the move, since afterwards `source` is empty and inline
        // whatever it was.
        const bool wasInline = source.is_inline();
        const char16_t* const buffer = source.data();
        String target(std::move(source));
        EXPECT_EQ(std::u16string(start), text(target));
        EXPECT_EQ(wasInline, target.is_inline());
        if (!wasInline) {
            // Only a heap buffer can keep its address; inline text ends up inside `target` itself.
            EXPECT_EQ(buffer, target.data());
        }
        // Reading the moved-from string is intended: it has to remain a usable empty string that
        // can still allocate from `heap`.
        EXPECT_TRUE(source.is_inline());
        EXPECT_EQ(0u, source.size());
        EXPECT_EQ(7u, source.capacity());
        EXPECT_EQ(u'\0', source.c_str()[0]);
        EXPECT_EQ(&heap, source.get_allocator().host());
        EXPECT_EQ(&heap, target.get_allocator().host());
    }

    // Move assignment frees the target's buffer through the target's own allocator.
    CountingAllocator other;
    {
        String target(u"0123456789", oxq::Allocator<char16_t>(&other));
        String source = make(u"abcdefghij");
        // The ten units of `target` lie in a block of `other`, which has to be freed before the
        // allocator is replaced by the source's. Afterwards `other` holds neither a block nor a
        // reference.
        target = std::move(source);
        EXPECT_EQ(0u, other.Outstanding());
        EXPECT_EQ(0u, other.Refs());
        EXPECT_EQ(&heap, target.get_allocator().host());
        EXPECT_EQ(u"abcdefghij", text(target));
        EXPECT_EQ(u"", text(source));
        // Moving onto itself must not free the buffer it is about to take.
        target = std::move(target);
        EXPECT_EQ(u"abcdefghij", text(target));
    }
}

TEST_F(StringTest, CopyAssignmentFollowsTheSourcesAllocator) {
    CountingAllocator other;
    {
        // Same allocator: the target's buffer stays when the text fits.
        String target = make(u"0123456789abc");
        const char16_t* const buffer = target.data();
        const String shorter = make(u"abcdefghi");
        // The 9 units fit in the buffer that held 13, so the pointer stays the same and nothing is
        // allocated.
        target = shorter;
        EXPECT_EQ(buffer, target.data());
        EXPECT_EQ(u"abcdefghi", text(target));

        // Another allocator: the target takes it, the old buffer goes back where it came from.
        const String foreign(u"xyz", oxq::Allocator<char16_t>(&other));
        // "xyz" is inline and would fit in the old buffer, but a change of allocator means that
        // buffer cannot be kept.
        target = foreign;
        EXPECT_EQ(&other, target.get_allocator().host());
        EXPECT_EQ(u"xyz", text(target));
        EXPECT_EQ(1u, heap.Outstanding());  // only `shorter` is left on heap

        target = target;
        EXPECT_EQ(u"xyz", text(target));

        // Two empty allocators count as the same.
        String plain(u"0123456789");
        const char16_t* const plainBuffer = plain.data();
        const String small(u"abc");
        plain = small;
        EXPECT_EQ(plainBuffer, plain.data());

        Narrow n1{oxq::Allocator<char>(&heap)};
        // 20 chars are more than the 15 that fit inline, so n1 owns a heap block and n2 has to
        // allocate its copy from n1's allocator, not from its own.
        n1.resize(20);
        Narrow n2{oxq::Allocator<char>(&other)};
        n2 = n1;
        EXPECT_EQ(20u, n2.size());
        EXPECT_EQ(&heap, n2.get_allocator().host());
    }
    EXPECT_EQ(0u, other.Outstanding());
    EXPECT_EQ(0u, other.Refs());
}

TEST_F(StringTest, TryResizeAnswersInsteadOfThrowing) {
    heap.RefuseAbove(1u << 20);
    String s = make(u"abcdefghij");
    const Snapshot before(s);
    // 1 << 20 units of 2 bytes exceed the limit of 1 << 20 bytes set above, so the allocator
    // refuses and the exception comes back as the out-of-memory code.
    EXPECT_EQ(0x80000041u, oxq::filesystem::detail::TryResize(s, 1u << 20));
    before.Expect(s, "no memory");
    // This size fails the length check instead, which is reported as 0x8000004B, the unspecified
    // error.
    EXPECT_EQ(0x8000004Bu, oxq::filesystem::detail::TryResize(s, 0x7FFFFFFF));
    before.Expect(s, "too long");
    EXPECT_EQ(0u, oxq::filesystem::detail::TryResize(s, 12));
    // 12 units fit in the capacity of 14, and the two new ones are zero. The explicit count is
    // needed because the literal alone would end at its first zero.
    EXPECT_EQ(std::u16string(u"abcdefghij\0\0", 12), text(s));
}

}  // namespace
