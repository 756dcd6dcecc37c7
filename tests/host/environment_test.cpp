#include <component/oxq/rtl/string.h>
#include <gtest/gtest.h>
#include <host/allocator.h>
#include <host/environment.h>
#include <host/ref.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using String = oxq::basic_string_t<char16_t>;

// Takes the stored length, so the comparison covers the whole string and not just the part before
// a zero.
std::u16string text(const String& s) {
    return {s.data(), s.size()};
}

// The ASCII text of a case, for its label.
std::string label(const char16_t* source) {
    // The cast drops the upper byte of each character, which is harmless as long as the sources
    // are ASCII.
    std::string out;
    for (; *source != 0; ++source) out += static_cast<char>(*source);
    return out;
}

class EnvironmentTest : public ::testing::Test {
protected:
    // "Empty" is set to an empty text, which is not the same as unset: %Empty% vanishes, whereas
    // %Unknown% stays as written.
    void SetUp() override {
        env->Set(u"DataRoot", u"Z:\\tmp\\zd-data");
        env->Set(u"A", u"1");
        env->Set(u"Empty", u"");
    }

    host::Ref<host::Environment> env = host::make<host::Environment>();
    host::Ref<host::Allocator> heap = host::make<host::Allocator>();
};

// Names match without regard to case. The percent sign that closes an unknown name does not open
// another one: "%Unknown%A%" stays whole, although A is set. After a replaced name the scan starts
// afresh, so "%A%50%" gives "1" followed by "50%".
TEST_F(EnvironmentTest, ExpandsKnownNamesAndLeavesTheRest) {
    const struct {
        const char16_t* source;
        const char16_t* expected;
    } cases[] = {
        {u"%DataRoot%/VxmrHist/", u"Z:\\tmp\\zd-data/VxmrHist/"},
        {u"%DATAROOT%", u"Z:\\tmp\\zd-data"},
        {u"plain text", u"plain text"},
        {u"", u""},
        {u"%A%%A%", u"11"},
        {u"x%Empty%y", u"xy"},
        {u"%Unknown%/x", u"%Unknown%/x"},
        {u"%Unknown%A%", u"%Unknown%A%"},
        {u"%%", u"%%"},
        {u"50%", u"50%"},
        {u"%A%50%", u"150%"},
    };
    for (const auto& c : cases) {
        // The old content must be gone after each call, even where the source is empty.
        String out(u"old");
        EXPECT_EQ(0u, env->ExpandEnvironmentVars(c.source, out)) << label(c.source);
        EXPECT_EQ(std::u16string(c.expected), text(out)) << label(c.source);
    }
    EXPECT_EQ(std::size(cases), env->CallCount());
}

TEST_F(EnvironmentTest, WritesThroughTheDestinationsOwnAllocator) {
    {
        String out{oxq::Allocator<char16_t>(heap.get())};
        ASSERT_EQ(0u, env->ExpandEnvironmentVars(u"%DataRoot%/VxmrHist/", out));
        // One live block means that the expansion left no temporary buffer behind in the
        // destination's heap.
        EXPECT_EQ(1u, heap->OutstandingBlocks());
        EXPECT_EQ(&*heap, out.get_allocator().host());

        // The source may be the destination's own text.
        String self(u"%A%-%A%-%DataRoot%", oxq::Allocator<char16_t>(heap.get()));
        // The source pointer lies inside the string that is being written, so the old text has to
        // stay readable until the result is complete.
        ASSERT_EQ(0u, env->ExpandEnvironmentVars(self.c_str(), self));
        EXPECT_EQ(u"1-1-Z:\\tmp\\zd-data", text(self));

        // The next allocation on this heap fails, and with it the growth of the new string. The
        // error must come back as a code, with the string still empty.
        heap->FailAllocation(1);
        String small{oxq::Allocator<char16_t>(heap.get())};
        EXPECT_EQ(host::res::OutOfMemory, env->ExpandEnvironmentVars(u"%DataRoot%", small));
        EXPECT_EQ(u"", text(small));
    }
    // The strings of the inner scope are gone by now, so each block must have returned to the heap
    // it came from.
    EXPECT_EQ(0u, heap->OutstandingBlocks());
}

TEST_F(EnvironmentTest, FailsWithTheChosenCodeAndLeavesTheDestination) {
    String out(u"kept");
    env->FailWith(0x8000004C);
    EXPECT_EQ(0x8000004Cu, env->ExpandEnvironmentVars(u"%A%", out));
    EXPECT_EQ(u"kept", text(out));
    // The comma operator runs StopFailing first, so the code here stems from the null source and
    // not from the armed failure.
    EXPECT_EQ(host::res::InvalidArgument, (env->StopFailing(), env->ExpandEnvironmentVars(nullptr, out)));
    EXPECT_EQ(u"kept", text(out));
    EXPECT_EQ(0u, env->ExpandEnvironmentVars(u"%A%", out));
    EXPECT_EQ(u"1", text(out));
    // Failed calls count too: the forced failure, the null source and the success make three.
    EXPECT_EQ(3u, env->CallCount());
}

// A reader must see either the old or the new value of A, never a mixture or an error. Both values
// are valid at any moment, so each of the 200 rounds per thread has to succeed.
TEST_F(EnvironmentTest, ServesThreadsWhileTheTableChanges) {
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, &good, t] {
            for (int i = 0; i < 200; ++i) {
                String out;
                const bool ok =
                    env->ExpandEnvironmentVars(u"%A%", out) == 0 && (text(out) == u"1" || text(out) == u"2");
                // Each thread writes to its own element, so the vector needs no lock.
                good[t] += ok ? 1 : 0;
            }
        });
    }
    for (int i = 0; i < 200; ++i) env->Set(u"A", i % 2 == 0 ? u"2" : u"1");
    for (std::thread& t : threads) t.join();
    EXPECT_EQ((std::vector<int>{200, 200, 200, 200}), good);
    EXPECT_EQ(800u, env->CallCount());
}

}  // namespace
