/*
 * Checks the host's tracer, which leases a buffer for a level, lets the caller write into it and
 * stores the line when it is committed. A call with an empty holder takes a lease, and a call with
 * a filled holder asks for that lease to grow. The tests follow records through both steps,
 * through refused levels and refused growth, and through misuse, which the tracer lists as errors.
 * A clean run ends with no outstanding lease.
 */
#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/tracer.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr oxq::result_t OutOfMemory = 0x80000041;
constexpr oxq::result_t InvalidArgument = 0x80000046;

struct TracerFixture : ::testing::Test {
    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();

    // Leases, writes `text` and commits, as a trace site does; false when the level is refused.
    bool trace(std::uint32_t level, const std::string& text) {
        oxq::TraceRecordHolder holder;
        // The lease is 512 bytes, so the text must not be longer. A refusal may show as an error
        // code or as success without a buffer, and both count as refused.
        if (tracer->GetRecordBuffer(level, &holder, 512) != 0 || holder.buffer == nullptr) return false;
        std::memcpy(holder.buffer, text.data(), text.size());
        char* buffer = holder.buffer;
        // The holder is emptied before the commit, which ends the lease, so that it does not go on
        // pointing at a buffer that was handed back.
        holder.buffer = nullptr;
        tracer->CommitRecord(buffer, static_cast<std::uint32_t>(text.size()));
        return true;
    }
};

TEST_F(TracerFixture, CommittedLinesKeepTheirBytesAndLeaseLevel) {
    ASSERT_TRUE(trace(700, "zd\tf\tm"));
    ASSERT_TRUE(trace(300, std::string("a\0b", 3)));  // exactly the bytes handed back, NUL included
    // An empty commit still makes a line, which is why three are expected below and the lines at
    // 700 end with an empty text.
    ASSERT_TRUE(trace(700, ""));

    const auto lines = tracer->Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(700u, lines[0].level);
    EXPECT_EQ("zd\tf\tm", lines[0].text);
    EXPECT_EQ(300u, lines[1].level);
    EXPECT_EQ(std::string("a\0b", 3), lines[1].text);
    // Lines of one level come back in the order they were committed, without the 300 line that lay
    // between them.
    EXPECT_EQ((std::vector<std::string>{"zd\tf\tm", ""}), tracer->LinesAt(700));
    EXPECT_TRUE(tracer->LinesAt(500).empty());
    EXPECT_EQ(0u, tracer->OutstandingLeases());
    EXPECT_TRUE(tracer->Errors().empty());

    tracer->Clear();
    EXPECT_TRUE(tracer->Lines().empty());
}

TEST_F(TracerFixture, RefusedLevelsGrantNoBuffer) {
    struct Case {
        const char* name;
        std::function<void(host::Tracer&)> configure;
        std::vector<std::pair<std::uint32_t, bool>> levels;  // level, granted
    };
    const Case cases[] = {
        {"default grants all", [](auto&) {}, {{300, true}, {500, true}, {700, true}, {800, true}}},
        {"one level refused", [](auto& t) { t.RefuseLevel(800); }, {{700, true}, {800, false}}},
        {"refused then allowed",
         [](auto& t) {
             t.RefuseLevel(800);
             t.AllowLevel(800);
         },
         {{800, true}}},
        {"max level",
         [](auto& t) { t.SetMaxLevel(500); },
         {{300, true}, {500, true}, {700, false}, {800, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracer = host::make<host::Tracer>();
        c.configure(*tracer);
        for (auto [level, granted] : c.levels) {
            oxq::TraceRecordHolder holder;
            const oxq::result_t result = tracer->GetRecordBuffer(level, &holder, 512);
            EXPECT_EQ(granted, result == 0 && holder.buffer != nullptr) << "level " << level;
            if (!granted) {
                EXPECT_EQ(nullptr, holder.buffer) << "level " << level;
            }
            // A granted buffer has to be committed even when nothing was written, or the lease
            // count checked below would not return to 0.
            if (holder.buffer != nullptr) tracer->CommitRecord(holder.buffer, 0);
        }
        EXPECT_EQ(0u, tracer->OutstandingLeases());
    }
}

TEST_F(TracerFixture, GrowthKeepsTheBytesAndIsRecorded) {
    oxq::TraceRecordHolder holder;
    ASSERT_EQ(0u, tracer->GetRecordBuffer(500, &holder, 512));
    std::string expected(1024, '\0');
    // The repeating alphabet makes a shifted or lost half visible: byte 0 is 'a', while byte 512
    // is 's', because 512 % 26 = 18.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 26);
    std::memcpy(holder.buffer, expected.data(), 512);

    // The holder still names the leased buffer, so this call grows it instead of taking a second
    // one. The buffer may move, so the holder's pointer has to be read again afterwards.
    ASSERT_EQ(0u, tracer->GetRecordBuffer(1000, &holder, 1024));
    ASSERT_NE(nullptr, holder.buffer);
    std::memcpy(holder.buffer + 512, expected.data() + 512, 512);  // the whole new size is writable
    char* buffer = holder.buffer;
    holder.buffer = nullptr;
    tracer->CommitRecord(buffer, 1024);

    EXPECT_EQ(1u, tracer->GrowCalls());
    EXPECT_EQ(std::vector<std::uint32_t>{1024}, tracer->GrowSizes());
    ASSERT_EQ(1u, tracer->Lines().size());
    EXPECT_EQ(500u, tracer->Lines()[0].level) << "the line keeps its lease's level, not 1000";
    EXPECT_EQ(expected, tracer->Lines()[0].text);
    EXPECT_EQ(0u, tracer->OutstandingLeases());
}

TEST_F(TracerFixture, RefusedGrowthLeavesTheOldBufferLeasedAndUsable) {
    tracer->RefuseGrowth(true);
    oxq::TraceRecordHolder holder;
    // The refusal covers growth only; a first lease is granted as usual.
    ASSERT_EQ(0u, tracer->GetRecordBuffer(700, &holder, 512));
    char* leased = holder.buffer;

    EXPECT_EQ(OutOfMemory, tracer->GetRecordBuffer(1000, &holder, 1024));
    EXPECT_EQ(leased, holder.buffer);
    // The requested size is recorded even though the growth was refused.
    EXPECT_EQ(std::vector<std::uint32_t>{1024}, tracer->GrowSizes());

    // The stream drops what it wrote and goes on in the same buffer.
    std::memcpy(holder.buffer, "tail", 4);
    holder.buffer = nullptr;
    EXPECT_EQ(0u, tracer->CommitRecord(leased, 4));
    EXPECT_EQ((std::vector<std::string>{"tail"}), tracer->LinesAt(700));
    EXPECT_EQ(0u, tracer->OutstandingLeases());
}

TEST_F(TracerFixture, MisuseIsRecordedNotObeyed) {
    char foreign[16] = "not leased";
    oxq::TraceRecordHolder holder;
    // A non-null buffer makes the next call a growth request, here for an address the tracer never
    // leased.
    holder.buffer = foreign;
    EXPECT_EQ(InvalidArgument, tracer->GetRecordBuffer(1000, &holder, 1024)) << "growth of a foreign buffer";
    EXPECT_EQ(foreign, holder.buffer);
    EXPECT_EQ(InvalidArgument, tracer->CommitRecord(foreign, 4)) << "commit of a foreign buffer";

    holder.buffer = nullptr;
    ASSERT_EQ(0u, tracer->GetRecordBuffer(700, &holder, 8));
    std::memcpy(holder.buffer, "12345678", 8);
    // 9000 exceeds the lease of 8, so 8 bytes are stored and the call still succeeds. It is listed
    // as an error all the same, the third after the two with the foreign buffer.
    EXPECT_EQ(0u, tracer->CommitRecord(holder.buffer, 9000)) << "length cut to the lease";
    EXPECT_EQ((std::vector<std::string>{"12345678"}), tracer->LinesAt(700));
    EXPECT_EQ(3u, tracer->Errors().size());
}

TEST_F(TracerFixture, EchoSeesEachCommittedLine) {
    std::vector<std::string> echoed;
    tracer->SetEcho([&](std::uint32_t level, std::string_view text) {
        // The view is copied into a string, so the later check does not depend on how long the
        // tracer keeps the bytes.
        echoed.push_back(std::to_string(level) + ":" + std::string(text));
    });
    trace(800, "x");
    tracer->RefuseLevel(700);
    trace(700, "refused");
    EXPECT_EQ((std::vector<std::string>{"800:x"}), echoed);
}

TEST_F(TracerFixture, ConcurrentSitesLoseNoLine) {
    constexpr int Threads = 4;
    constexpr int PerThread = 300;
    std::vector<std::thread> sites;
    for (int t = 0; t < Threads; ++t) {
        sites.emplace_back([this, t] {
            // Each thread writes its own number as the text, so the 4 x 300 = 1200 lines can be
            // counted per thread. A lease refused by mistake shows up as a missing line.
            for (int i = 0; i < PerThread; ++i) trace(700, std::to_string(t));
        });
    }
    for (std::thread& s : sites) s.join();
    const auto lines = tracer->LinesAt(700);
    ASSERT_EQ(static_cast<std::size_t>(Threads * PerThread), lines.size());
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(PerThread, std::count(lines.begin(), lines.end(), std::to_string(t))) << "thread " << t;
    }
    EXPECT_EQ(0u, tracer->OutstandingLeases());
}

}  // namespace
