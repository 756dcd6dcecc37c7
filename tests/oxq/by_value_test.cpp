// The images that cross a slot in place of a by-value string: the caller's copy must stay valid
// wherever the compiler puts the image's bytes, and the callee's destruction gives back exactly
// what the caller took.

#include <component/oxq/rtl/by_value.h>
#include <component/oxq/rtl/string.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "counting_allocator.h"

namespace {

using oxq::test::CountingAllocator;
using String = oxq::basic_string_t<char16_t>;
using Image = oxq::string16_by_value_t;

bool inside(const void* p, const void* object, std::size_t size) {
    const auto* const first = static_cast<const unsigned char*>(object);
    const auto* const at = static_cast<const unsigned char*>(p);
    return at >= first && at < first + size;
}

// The platform ABI copies the argument's bytes into its own area: the image is read from a new
// place after the caller's copy of the bytes has been overwritten.
Image movedByTheCompiler(Image& image) {
    alignas(Image) unsigned char area[sizeof(Image)];
    std::memcpy(area, &image, sizeof area);
    std::memset(static_cast<void*>(&image), 0xCC, sizeof image);
    Image moved;
    std::memcpy(static_cast<void*>(&moved), area, sizeof moved);
    return moved;
}

TEST(StringByValue, TheCalleeOwnsAHeapCopyValidWhereverItLies) {
    struct Case {
        const char16_t* text;
    };
    // "0xdc9472e3" is longer than the inline buffer; the short ones would live inline in a string.
    for (const Case& c : {Case{u""}, Case{u"0x1"}, Case{u"1234567"}, Case{u"0xdc9472e3"}}) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        CountingAllocator heap;
        {
            const String source(c.text, oxq::Allocator<char16_t>(&heap));
            const std::uint32_t refsBefore = heap.Refs();
            const std::size_t blocksBefore = heap.Outstanding();

            Image image = oxq::PassByValue(source);
            EXPECT_EQ(blocksBefore + 1, heap.Outstanding()) << "one new buffer from the text's allocator";
            EXPECT_TRUE(heap.Owns(image.data));
            EXPECT_EQ(refsBefore + 1, heap.Refs()) << "one reference for the callee";
            EXPECT_EQ(static_cast<oxq::IAllocator*>(&heap), image.allocator);
            EXPECT_FALSE(inside(image.data, &image, sizeof image)) << "data must not point into the image";
            EXPECT_GT(image.capacity, String::InlineCapacity) << "a host reads a heap buffer by its capacity";
            EXPECT_EQ(source.size(), image.size);

            Image moved = movedByTheCompiler(image);
            {
                const String taken = oxq::TakeByValue(moved);
                EXPECT_EQ(std::u16string(c.text), std::u16string(taken.begin(), taken.end()));
                EXPECT_EQ(u'\0', taken.c_str()[taken.size()]);
                EXPECT_EQ(blocksBefore + 1, heap.Outstanding()) << "taking copies nothing";
            }
            EXPECT_EQ(blocksBefore, heap.Outstanding()) << "the callee's destruction frees the copy";
            EXPECT_EQ(refsBefore, heap.Refs()) << "and releases the callee's reference";
        }
        EXPECT_EQ(0u, heap.Outstanding());
        EXPECT_EQ(0u, heap.Refs());
        EXPECT_EQ(0u, heap.Misuse()) << "a block freed twice or by the wrong allocator";
    }
}

TEST(StringByValue, ATextWithoutAllocatorGoesOnTheProcessHeap) {
    const String source(u"0xdc9472e3");
    Image image = oxq::PassByValue(source);
    EXPECT_EQ(nullptr, image.allocator);
    EXPECT_NE(source.data(), image.data);
    const String taken = oxq::TakeByValue(image);
    EXPECT_EQ(u"0xdc9472e3", std::u16string(taken.begin(), taken.end()));
}

TEST(StringByValue, FailedCopyThrowsAndTakesNothing) {
    CountingAllocator heap;
    {
        const String source(u"0x1", oxq::Allocator<char16_t>(&heap));
        const std::uint32_t refs = heap.Refs();
        heap.FailAt(1);
        EXPECT_THROW((void)oxq::PassByValue(source), std::bad_alloc);
        EXPECT_EQ(refs, heap.Refs());
    }
    EXPECT_EQ(0u, heap.Outstanding());
    EXPECT_EQ(0u, heap.Refs());
}

TEST(StringByValue, AnInlineImageGivesItsOwnInlineText) {
    // Not what PassByValue makes, but what a caller of the same ABI could hand over: the text
    // is read from the image's own buffer, never through a data pointer left behind.
    Image image{};
    image.data = nullptr;
    image.size = 3;
    image.capacity = String::InlineCapacity;
    image.inlineBuffer[0] = u'a';
    image.inlineBuffer[1] = u'b';
    image.inlineBuffer[2] = u'c';
    const String taken = oxq::TakeByValue(image);
    EXPECT_TRUE(taken.is_inline());
    EXPECT_EQ(u"abc", std::u16string(taken.begin(), taken.end()));
}

}  // namespace
