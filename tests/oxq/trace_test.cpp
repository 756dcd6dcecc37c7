/*
 * Checks how a trace line travels from a buffer leased by a tracer back to that tracer as a
 * commit. CapturingTracer plays the tracer: it leases one block, answers growth requests from a
 * script, and notes sizes, committed text and misuse. Tests write through the macros or a Record,
 * whose destruction commits the line, so each named Record sits in an inner block that closes
 * before the results are read. The formatting tests are tables run by checkWrites, with a fresh
 * tracer for each case. Two tests touch module-wide state, the tracer slot and the object count,
 * and put it back afterwards.
 */
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/trace.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A record is leased at one of the named levels; a number does not pass for one.
static_assert(!std::is_constructible_v<oxq::trace::Record, oxq::ITracer*, int>);
// The counterpart to the check above: without it, that one would also hold if the two-argument
// constructor did not exist at all.
static_assert(std::is_constructible_v<oxq::trace::Record, oxq::ITracer*, oxq::trace::Level>);

using oxq::result_t;
using oxq::trace::Record;
using oxq::trace::detail::TraceStream;
namespace trace = oxq::trace;

// A tracer that leases one record at a time, answers as a test tells it, and keeps what is handed
// back. Unwritten bytes are 0xCC so a line that hands back bytes it never wrote shows it.
class CapturingTracer final : public oxq::ITracer {
public:
    // Scripted answers to a growth request. The two accepting answers differ only in the code
    // returned, because a record has to take any non-negative code with a buffer as success.
    enum class Growth {
        Accept,          // 0, a larger buffer keeping the bytes
        AcceptPositive,  // 1, a larger buffer keeping the bytes
        RefuseKeep,      // out of memory, the old buffer stays in the holder
        NullBuffer,      // 0 but no buffer: the tracer took the old one back
    };
    struct Line {
        std::uint32_t level;
        std::string text;
    };

    // A record may write only if the lease answers 0 and the holder also received a buffer.
    // RefusedLeaseFormatsNothing runs the other combinations of these two.
    result_t firstAnswer = 0;
    bool firstGivesBuffer = true;
    std::vector<Growth> growths;  // one answer per growth call, then Accept

    // Leases and growth arrive through the same method, so their sizes are kept apart, each list
    // in call order.
    std::vector<std::uint32_t> leaseSizes;
    std::vector<std::uint32_t> growSizes;
    std::vector<Line> lines;
    // Misuse is collected instead of failing inside the callback. A test has to check that this
    // list is empty, directly or through onlyLine.
    std::vector<std::string> errors;

    // Tracers here are locals of a test, so the count is fixed and Release destroys nothing.
    std::uint32_t OXQ_STDCALL AddRef() override { return 1; }
    std::uint32_t OXQ_STDCALL Release() override { return 1; }
    result_t OXQ_STDCALL QueryInterface(oxq::iid_t, void**) override { return 0x80000001; }

    // Serves two requests told apart by the level: GrowLevel enlarges the current block, and any
    // other level starts a new lease. The level and holder of the lease are remembered so that
    // growth and commit can be checked against them.
    result_t OXQ_STDCALL GetRecordBuffer(std::uint32_t level, oxq::TraceRecordHolder* holder,
                                         std::uint32_t size) override {
        if (level == GrowLevel) {
            return grow(holder, size);
        }
        // A lease must begin with an empty holder; a pointer still in it would mean that an
        // earlier buffer was not handed back.
        if (holder->buffer != nullptr) {
            errors.push_back("lease with a buffer already in the holder");
        }
        leaseSizes.push_back(size);
        m_level = level;
        m_holder = holder;
        // The block is made even when the holder does not get it, so a refused lease and a granted
        // one differ only in what the record sees.
        m_block.assign(size, '\xCC');
        if (firstGivesBuffer) {
            holder->buffer = m_block.data();
        }
        return firstAnswer;
    }

    // Accepts a line only if the pointer is the current block, the length fits, and the holder has
    // already let go of the buffer. The record therefore has to clear the holder before it
    // commits. On misuse no line is stored, only an error.
    result_t OXQ_STDCALL CommitRecord(char* buffer, std::uint32_t length) override {
        if (buffer != m_block.data() || m_block.empty()) {
            errors.push_back("commit of a buffer not leased");
        } else if (length > m_block.size()) {
            errors.push_back("commit longer than the buffer");
        } else if (m_holder->buffer != nullptr) {
            errors.push_back("commit while the holder still holds the buffer");
        } else {
            lines.push_back({m_level, std::string(buffer, length)});
        }
        // Ends the lease whether or not the commit was valid. clear() may leave data() unchanged,
        // so the empty() test above is what catches a second commit of the same pointer.
        m_block.clear();
        return 0;
    }

private:
    // Checks that the request comes from the leasing holder and names the current block, notes the
    // size, then acts out the next scripted answer.
    result_t grow(oxq::TraceRecordHolder* holder, std::uint32_t size) {
        if (holder != m_holder || holder->tracer != this) {
            errors.push_back("growth through another holder, or a holder without its tracer");
        }
        // A holder without a buffer is accepted only when the block is empty too. That is the
        // state after NullBuffer, from which a record may ask again.
        if (holder->buffer != m_block.data() && !(holder->buffer == nullptr && m_block.empty())) {
            errors.push_back("growth of a buffer not leased");
        }
        growSizes.push_back(size);
        // The nth request gets growths[n - 1], and Accept once the script has run out. With
        // {RefuseKeep}, the first request is refused and the second is granted.
        const Growth answer =
            growSizes.size() <= growths.size() ? growths[growSizes.size() - 1] : Growth::Accept;
        switch (answer) {
            // The holder is left untouched, so the record still owns its old buffer and has to
            // commit it.
            case Growth::RefuseKeep:
                return 0x80000041;
            case Growth::NullBuffer:
                // Block and holder are emptied together: the lease is over although the code is 0,
                // and a commit after this would be reported as misuse.
                m_block.clear();
                holder->buffer = nullptr;
                return 0;
            case Growth::Accept:
            case Growth::AcceptPositive: {
                // The new block may be smaller than the old one: after a refusal a record with a
                // 512-byte block asks for just 4. Hence the copy is limited to the smaller of both
                // sizes.
                std::vector<char> larger(size, '\xCC');
                std::copy_n(m_block.begin(), std::min(m_block.size(), larger.size()), larger.begin());
                // After the swap the old block is freed at the end of this scope. The record must
                // take its pointer from the holder again, since the old one dangles.
                m_block.swap(larger);
                holder->buffer = m_block.data();
                return answer == Growth::Accept ? 0 : 1;
            }
        }
        // Reached only if the answer is none of the enumerators.
        return 0x8000004B;
    }

    std::uint32_t m_level = 0;
    // Not owned. It points into the record that holds the lease and is compared on growth and read
    // on commit.
    oxq::TraceRecordHolder* m_holder = nullptr;
    std::vector<char> m_block;
};

// The one line the tracer got, after checking it got exactly one and saw no misuse.
std::string onlyLine(const CapturingTracer& tracer) {
    // The streamed front() is evaluated only when the expectation fails, which is when the list
    // has an element.
    EXPECT_TRUE(tracer.errors.empty()) << tracer.errors.front();
    EXPECT_EQ(tracer.lines.size(), 1u);
    // The expectations above do not stop the function, so an empty list needs a fallback here. It
    // gives a readable mismatch instead of reading a missing element.
    return tracer.lines.empty() ? std::string("<no line>") : tracer.lines.front().text;
}

// Builds a string from byte values. Taking unsigned values lets a list hold 0xC3 and the like,
// which would be a narrowing error in a list of char where char is signed.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

TEST(TraceLine, LayoutAndLease) {
    CapturingTracer tracer;
    // The record is gone by the end of this statement, so the committed line can be read right
    // after it. The same holds for the other macro uses below.
    OXQ_TRACE(&tracer, oxq::trace::levels::Info, "f") << "m";
    EXPECT_EQ(onlyLine(tracer), "zd\tf\tm");
    EXPECT_EQ(tracer.lines.at(0).level, 700u);
    // The first lease asks for 512 bytes whatever the message; the sizes in the growth tests build
    // on that number.
    EXPECT_EQ(tracer.leaseSizes, std::vector<std::uint32_t>{512});
    EXPECT_TRUE(tracer.growSizes.empty());
}

TEST(TraceLine, NullFunctionNameWritesNeitherNameNorTab) {
    CapturingTracer tracer;
    OXQ_TRACE(&tracer, oxq::trace::levels::Check, nullptr) << "m";
    EXPECT_EQ(onlyLine(tracer), "zd\tm");
}

TEST(TraceLine, BareRecordCarriesNoHead) {
    CapturingTracer tracer;
    // The bare form writes neither the "zd" field nor a tab, so the text is the whole line.
    OXQ_TRACE_RECORD(&tracer, oxq::trace::levels::Error) << "prefix: " << 7u;
    EXPECT_EQ(onlyLine(tracer), "prefix: 7");
}

TEST(TraceLine, RefusedLeaseFormatsNothing) {
    struct Case {
        const char* label;
        result_t answer;
        bool givesBuffer;
    };
    const Case cases[] = {
        {"level refused", 1, false},
        {"non-zero success with a buffer", 1, true},
        {"failure with a buffer", 0x80000041, true},
        {"zero without a buffer", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CapturingTracer tracer;
        tracer.firstAnswer = c.answer;
        tracer.firstGivesBuffer = c.givesBuffer;
        int evaluated = 0;
        // Counts its calls, which shows whether the streamed operands were evaluated at all, not
        // just whether their text was dropped.
        auto piece = [&evaluated] {
            ++evaluated;
            return "piece";
        };
        OXQ_TRACE(&tracer, oxq::trace::levels::Detail, "f") << piece();
        EXPECT_EQ(evaluated, 0);
        // One request and no retry: a refused lease is final for that line. A buffer that came
        // with a refusal is not committed either.
        EXPECT_EQ(tracer.leaseSizes.size(), 1u);
        EXPECT_TRUE(tracer.lines.empty());
        EXPECT_TRUE(tracer.errors.empty());
    }
}

TEST(TraceLine, NullTracerEvaluatesNothing) {
    int evaluated = 0;
    auto piece = [&evaluated] { return ++evaluated; };
    oxq::ITracer* none = nullptr;
    // With no tracer there is nothing to lease from, and the operands must be skipped just as for
    // a refused level.
    OXQ_TRACE(none, oxq::trace::levels::Info, "f") << piece();
    EXPECT_EQ(evaluated, 0);
}

TEST(TraceLine, MacroIsOneStatementUnderIfElse) {
    CapturingTracer tracer;
    for (bool condition : {true, false}) {
        bool elseRan = false;
        // The branches stay without braces on purpose: if the macro ended in an open if, the else
        // would bind to that one, and elseRan would be wrong in both rounds.
        if (condition)
            OXQ_TRACE(&tracer, oxq::trace::levels::Info, "f") << "then";
        else
            elseRan = true;
        EXPECT_EQ(elseRan, !condition);
    }
    // Two rounds but one line, since only the true round traces.
    EXPECT_EQ(onlyLine(tracer), "zd\tf\tthen");
}

TEST(TraceLine, ModuleTracerSlot) {
    EXPECT_EQ(oxq::module::GetTracer(), nullptr);
    CapturingTracer tracer;
    // The slot is shared by the whole module. It is reset before the tracer leaves scope, or later
    // users of GetTracer() would reach a destroyed object.
    oxq::module::detail::TracerSlot().store(&tracer);
    OXQ_TRACE(oxq::module::GetTracer(), oxq::trace::levels::Info, "f") << "m";
    oxq::module::detail::TracerSlot().store(nullptr);
    EXPECT_EQ(onlyLine(tracer), "zd\tf\tm");
    EXPECT_EQ(oxq::module::GetTracer(), nullptr);
}

TEST(ModuleState, ObjectCount) {
    // Compared with the starting value, not with zero, so the test does not depend on objects
    // counted elsewhere.
    const std::uint32_t before = oxq::module::GetObjectCount();
    oxq::module::IncrementObjectCount();
    oxq::module::IncrementObjectCount();
    EXPECT_EQ(oxq::module::GetObjectCount(), before + 2);
    oxq::module::DecrementObjectCount();
    oxq::module::DecrementObjectCount();
    EXPECT_EQ(oxq::module::GetObjectCount(), before);
}

// A request is the larger of the bytes needed and twice the capacity. For 600 bytes the need is 5
// + 600 = 605, so 1024 is asked; for 3000 it is 3005, which beats 1024. With two pieces of 600,
// the second needs 1205 and doubles 1024 to 2048. A line of 5 + 507 = 512 bytes fits exactly and
// asks for nothing.
TEST(TraceGrowth, AsksForTheLargerOfNeedAndDoubleCapacity) {
    struct Case {
        const char* label;
        std::vector<std::size_t> pieces;  // message pieces after the 5-byte head "zd\tf\t"
        std::vector<std::uint32_t> expectedGrowth;
    };
    const Case cases[] = {
        {"fills the first buffer exactly", {507}, {}},
        {"600-byte message", {600}, {1024}},
        {"one byte over", {508}, {1024}},
        {"piece larger than double", {3000}, {3005}},
        {"second piece crosses", {400, 400}, {1024}},
        {"doubles again", {600, 600}, {1024, 2048}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CapturingTracer tracer;
        std::vector<std::string> pieces;
        std::string expected = "zd\tf\t";
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // Each piece gets its own letter, so a piece that is lost, repeated or out of order
            // shows up in the comparison.
            pieces.emplace_back(c.pieces[i], static_cast<char>('a' + i));
            expected += pieces.back();
        }
        {
            Record record(&tracer, oxq::trace::levels::Info);
            record.Line("f");
            for (const auto& p : pieces) {
                record.Stream() << p.c_str();
            }
        }
        EXPECT_EQ(tracer.growSizes, c.expectedGrowth);
        EXPECT_EQ(onlyLine(tracer), expected);
    }
}

// When growth fails, the head and all earlier pieces are dropped and the record goes on with no
// usable capacity. That is why "tail" asks for 4 bytes, neither 609 nor 1024. If this is granted,
// the line is just "tail". If it is refused too, the buffer is still leased and goes back as an
// empty line; if the tracer took the buffer back, nothing is committed.
TEST(TraceGrowth, FailedGrowthDropsEverythingWrittenSoFar) {
    using G = CapturingTracer::Growth;
    const std::string big(600, 'x');
    struct Case {
        const char* label;
        std::vector<G> growths;
        bool committed;
        std::string line;
        std::vector<std::uint32_t> growSizes;
    };
    const Case cases[] = {
        {"non-negative answer is growth", {G::AcceptPositive}, true, "zd\tf\t" + big + "tail", {1024}},
        {"refused once, the next piece asks again", {G::RefuseKeep}, true, "tail", {1024, 4}},
        {"refused always", {G::RefuseKeep, G::RefuseKeep}, true, "", {1024, 4}},
        {"buffer taken back", {G::NullBuffer, G::RefuseKeep}, false, "", {1024, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CapturingTracer tracer;
        tracer.growths = c.growths;
        OXQ_TRACE(&tracer, oxq::trace::levels::Error, "f") << big.c_str() << "tail";
        EXPECT_TRUE(tracer.errors.empty()) << tracer.errors.front();
        EXPECT_EQ(tracer.growSizes, c.growSizes);
        if (c.committed) {
            EXPECT_EQ(onlyLine(tracer), c.line);
        } else {
            EXPECT_TRUE(tracer.lines.empty());
        }
    }
}

TEST(TraceGrowth, PieceBeyond4GiBIsDroppedAlone) {
    CapturingTracer tracer;
    {
        Record record(&tracer, oxq::trace::levels::Info);
        record.Line("f") << "a";
        // Padding makes the next piece 4294967295 bytes long. With the 6 bytes already written,
        // the total no longer fits in 32 bits, so the piece is dropped without asking for growth.
        // Unlike a refused growth, this keeps the earlier text. The width is used up all the same,
        // so "d" comes out unpadded.
        record.Stream().SetWidth(UINT32_MAX);
        record.Stream() << "bc"
                        << "d";
    }
    EXPECT_TRUE(tracer.growSizes.empty());
    EXPECT_EQ(onlyLine(tracer), "zd\tf\tad");
}

// Each case writes on a fresh line; the expected text is what follows the head.
struct WriteCase {
    const char* label;
    std::function<void(TraceStream&)> write;
    std::string expected;
};

// Runs each case on its own tracer and record, so flags, fill and width cannot leak from one case
// to the next. Line() is not called, so the record has no head and the text is compared whole.
void checkWrites(const std::vector<WriteCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CapturingTracer tracer;
        {
            Record record(&tracer, oxq::trace::levels::Info);
            c.write(record.Stream());
        }
        EXPECT_EQ(onlyLine(tracer), c.expected);
    }
}

// A surrogate pair becomes one 4-byte sequence: D83D DE00 gives F0 9F 98 80. A surrogate without
// its partner is not replaced but written as three bytes, so D800 gives ED A0 80. The unit after a
// lone high surrogate is still written on its own.
TEST(TraceStreamText, NarrowAndUtf16) {
    const char16_t ae[] = {0x61, 0xE9};
    const char16_t lone[] = {0xD800};
    const char16_t pair[] = {0xD83D, 0xDE00};
    const char16_t highThenAscii[] = {0xD800, 0x61};
    const char16_t lowAlone[] = {0xDE00};
    // Both sides of each length change: 7F takes one byte, 80 and 7FF take two, 800 and FFFF take
    // three.
    const char16_t edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF};
    const char16_t maxPair[] = {0xDBFF, 0xDFFF};
    const char16_t terminated[] = {0x61, 0xE9, 0x62, 0};
    checkWrites({
        {"narrow", [](TraceStream& s) { s << "abc"; }, "abc"},
        {"null narrow", [](TraceStream& s) { s << static_cast<const char*>(nullptr); }, "(null)"},
        {"a e-acute",
         [&](TraceStream& s) {
             s << trace::Utf16{ae, 2};
         },
         bytes({0x61, 0xC3, 0xA9})},
        {"lone high surrogate",
         [&](TraceStream& s) {
             s << trace::Utf16{lone, 1};
         },
         bytes({0xED, 0xA0, 0x80})},
        {"surrogate pair",
         [&](TraceStream& s) {
             s << trace::Utf16{pair, 2};
         },
         bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"high then ascii",
         [&](TraceStream& s) {
             s << trace::Utf16{highThenAscii, 2};
         },
         bytes({0xED, 0xA0, 0x80, 0x61})},
        {"pair cut by the length",
         [&](TraceStream& s) {
             // The length wins over the data: the low half lies in memory but outside the given
             // count, so the high half is treated as lone.
             s << trace::Utf16{pair, 1};
         },
         bytes({0xED, 0xA0, 0xBD})},
        {"lone low surrogate",
         [&](TraceStream& s) {
             s << trace::Utf16{lowAlone, 1};
         },
         bytes({0xED, 0xB8, 0x80})},
        {"encoding edges",
         [&](TraceStream& s) {
             s << trace::Utf16{edges, 5};
         },
         bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF})},
        {"highest code point",
         [&](TraceStream& s) {
             s << trace::Utf16{maxPair, 2};
         },
         bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {"empty utf-16",
         [&](TraceStream& s) {
             s << "<" << trace::Utf16{ae, 0} << ">";
         },
         "<>"},
        {"terminated utf-16", [&](TraceStream& s) { s << trace::Utf16z{terminated}; },
         bytes({0x61, 0xC3, 0xA9, 0x62})},
        {"null utf-16",
         [](TraceStream& s) {
             // A null pointer prints "(null)" even with a length of 3, so the length is not used
             // to read from it.
             s << trace::Utf16z{nullptr} << trace::Utf16{nullptr, 3};
         },
         "(null)(null)"},
        {"width counts code units",
         [&](TraceStream& s) {
             // Two code units in a width of 4 leave two blanks, although the text takes three
             // bytes in UTF-8.
             s << trace::SetWidth(4) << trace::Utf16{ae, 2} << "|";
         },
         bytes({0x20, 0x20, 0x61, 0xC3, 0xA9, '|'})},
        {"utf-16 left",
         [&](TraceStream& s) {
             s << trace::Left << trace::SetWidth(3) << trace::Utf16{ae, 2};
         },
         bytes({0x61, 0xC3, 0xA9, 0x20})},
        {"utf-16 internal pads before",
         [&](TraceStream& s) {
             s << trace::Internal << trace::SetWidth(3) << trace::Utf16{ae, 2};
         },
         bytes({0x20, 0x61, 0xC3, 0xA9})},
    });
}

TEST(TraceStreamText, Utf16IsWrittenWholeOrNotAtAll) {
    CapturingTracer tracer;
    // The text needs 5 + 600 = 605 bytes, so 1024 is requested once for all of it. The refusal
    // leaves an empty line, without a partial text or the head.
    tracer.growths = {CapturingTracer::Growth::RefuseKeep};
    const std::u16string text(300, u'\u00E9');  // 600 bytes of UTF-8
    OXQ_TRACE(&tracer, oxq::trace::levels::Info, "f")
        << trace::Utf16{text.data(), static_cast<std::uint32_t>(text.size())};
    EXPECT_EQ(tracer.growSizes, std::vector<std::uint32_t>{1024});
    EXPECT_EQ(onlyLine(tracer), "");
}

// Width applies to the next formatted piece and is then spent, while fill and adjustment stay.
// Internal adjustment pads between a sign or base prefix and the digits; text has neither, so it
// is padded in front.
TEST(TraceStreamPadding, WidthFillAndAdjustment) {
    checkWrites({
        {"width 5, next piece unpadded",
         [](TraceStream& s) {
             s << trace::SetWidth(5) << "ab"
               << "cd";
         },
         "   abcd"},
        {"left",
         [](TraceStream& s) {
             s << trace::Left << trace::SetWidth(5) << "ab"
               << "|";
         },
         "ab   |"},
        {"explicit right",
         [](TraceStream& s) { s << trace::Left << trace::Right << trace::SetWidth(4) << "ab"; }, "  ab"},
        {"internal text has no prefix",
         [](TraceStream& s) { s << trace::Internal << trace::SetWidth(4) << "ab"; }, "  ab"},
        {"internal after the prefix",
         [](TraceStream& s) {
             // The text 0x1f has four characters, so a width of 6 puts two blanks between the
             // prefix and the digits.
             s << trace::Internal << trace::Hex << trace::ShowBase << trace::SetWidth(6) << 31u;
         },
         "0x  1f"},
        {"right before the prefix",
         [](TraceStream& s) { s << trace::Hex << trace::ShowBase << trace::SetWidth(6) << 31u; }, "  0x1f"},
        {"left after the digits", [](TraceStream& s) { s << trace::Left << trace::SetWidth(4) << 7u << "|"; },
         "7   |"},
        {"internal after the sign", [](TraceStream& s) { s << trace::Internal << trace::SetWidth(5) << -42; },
         "-  42"},
        {"fill", [](TraceStream& s) { s << trace::SetFill{'*'} << trace::SetWidth(4) << "ab"; }, "**ab"},
        {"address internal",
         [](TraceStream& s) {
             // The prefix takes 2 of 8 places and the digits 3, so three fill characters go
             // between them.
             s << trace::Internal << trace::SetFill{'0'} << trace::SetWidth(8)
               << reinterpret_cast<const void*>(0x1F0);
         },
         "0x0001f0"},
        {"narrower width than text", [](TraceStream& s) { s << trace::SetWidth(1) << "abc"; }, "abc"},
        {"negative width", [](TraceStream& s) { s << trace::SetWidth(-3) << "ab"; }, "ab"},
        {"raw write keeps the width",
         [](TraceStream& s) {
             s << trace::SetWidth(3);
             // Raw bytes neither use nor clear the pending width: "x" is written bare and "y" gets
             // the two blanks.
             s.WriteRaw("x", 1);
             s << "y";
         },
         "x  y"},
    });
}

// Negative values keep their sign in decimal but show their bits in hex, at the width of their
// type: 8 digits for int and 16 for a 64-bit value. Addresses are hex with a prefix whatever the
// flags say. An explicit base of 36 is written as hex: 255 gives "ff", where base 36 would give
// "73".
TEST(TraceStreamIntegers, BasesAndPrefixes) {
    checkWrites({
        {"zero", [](TraceStream& s) { s << 0u; }, "0"},
        {"u32 max", [](TraceStream& s) { s << UINT32_MAX; }, "4294967295"},
        {"u64 max", [](TraceStream& s) { s << UINT64_MAX; }, "18446744073709551615"},
        {"hex lowercase", [](TraceStream& s) { s << trace::Hex << 0xABCDu; }, "abcd"},
        {"hex showbase zero", [](TraceStream& s) { s << trace::Hex << trace::ShowBase << 0u; }, "0x0"},
        {"oct", [](TraceStream& s) { s << trace::Oct << 8u; }, "10"},
        {"oct showbase", [](TraceStream& s) { s << trace::Oct << trace::ShowBase << 8u << " " << 0u; },
         "010 00"},
        {"dec showbase has no prefix", [](TraceStream& s) { s << trace::ShowBase << 10u; }, "10"},
        {"back to dec", [](TraceStream& s) { s << trace::Hex << 10u << trace::Dec << 10u; }, "a10"},
        {"bool", [](TraceStream& s) { s << true << false; }, "10"},
        {"bool in hex with showbase", [](TraceStream& s) { s << trace::Hex << trace::ShowBase << true; },
         "0x1"},
        {"negative", [](TraceStream& s) { s << -5; }, "-5"},
        {"int64 min", [](TraceStream& s) { s << INT64_MIN; }, "-9223372036854775808"},
        {"negative in hex is its bits",
         [](TraceStream& s) { s << trace::Hex << -1 << " " << std::int64_t{-1}; },
         "ffffffff ffffffffffffffff"},
        {"address", [](TraceStream& s) { s << reinterpret_cast<const void*>(0x1F0); }, "0x1f0"},
        {"null address", [](TraceStream& s) { s << static_cast<const void*>(nullptr); }, "0x0"},
        {"address ignores showbase and base",
         [](TraceStream& s) { s << trace::Oct << trace::ShowBase << reinterpret_cast<const void*>(0x1F0); },
         "0x1f0"},
        {"explicit base above 16", [](TraceStream& s) { s.WriteUnsigned(255, 36, "", 0); }, "ff"},
        {"explicit base without prefix uses showbase",
         [](TraceStream& s) {
             // A null prefix leaves the choice to the flags, so ShowBase adds the "0x" here.
             s << trace::ShowBase;
             s.WriteUnsigned(255, 16, nullptr, 0);
         },
         "0xff"},
    });
}

// A result code is written as eight hex digits, zero-filled and without a prefix, whatever the
// stream's settings. Those settings must hold again afterwards, which the piece after each code
// shows: 10 still comes out as "0xa**" with hex, prefix, left adjustment and '*'.
TEST(TraceStreamIntegers, ResultCodes) {
    checkWrites({
        {"small code", [](TraceStream& s) { s << trace::Result{0x46}; }, "00000046"},
        {"failure code", [](TraceStream& s) { s << trace::Result{0x80000046}; }, "80000046"},
        {"zero", [](TraceStream& s) { s << trace::Result{0}; }, "00000000"},
        {"flags and fill restored",
         [](TraceStream& s) {
             s << trace::Hex << trace::ShowBase << trace::Left << trace::SetFill{'*'} << trace::Result{0x46}
               << " " << trace::SetWidth(5) << 10u;
         },
         "00000046 0xa**"},
        {"default fill restored", [](TraceStream& s) { s << trace::Result{1} << trace::SetWidth(3) << "a"; },
         "00000001  a"},
    });
}

// Has the signature of a manipulator but is not one of the stream's own. If it were run, it would
// leave a visible width.
void otherManipulator(TraceStream& s, std::int32_t n) noexcept {
    s.SetWidth(static_cast<std::uint32_t>(n));
}

TEST(TraceStreamManipulators, ToldApartByTheirFunction) {
    CapturingTracer tracer;
    {
        Record record(&tracer, oxq::trace::levels::Info);
        TraceStream& s = record.Stream();
        EXPECT_EQ(s.Precision(), 6);
        EXPECT_EQ(s.Flags(), 0x201u);
        s << trace::SetPrecision(3);
        EXPECT_EQ(s.Precision(), 3);
        EXPECT_EQ(s.Width(), 0u);
        // The stream has to recognise the function, not just the type. This one has no effect: had
        // it set a width of 9, "ab" would follow seven blanks.
        s << trace::Manipulator{&otherManipulator, 9} << "ab";
        EXPECT_EQ(s.Width(), 0u);
        // A width with no piece after it writes nothing, so the line stays "ab".
        s << trace::SetWidth(3);
        EXPECT_EQ(s.Width(), 3u);
    }
    EXPECT_EQ(onlyLine(tracer), "ab");
}

}  // namespace
