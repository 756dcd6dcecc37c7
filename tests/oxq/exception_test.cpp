/*
 * Checks the framework's exception classes and the functions that turn a caught exception into a
 * result code. The first half covers the texts an exception gives (description, display text,
 * chain text), its copies and its rethrow, with CountingAllocator forcing a memory shortage at a
 * chosen allocation. The second half throws one exception per table row and calls a translator
 * inside the handler, then compares the code and the traced line. ExceptionToResult gets its
 * tracer, prefix and level from a site passed in, while vx::TraceAndTranslateException uses the
 * module-wide tracer slot, which its fixture must fill and clear.
 */
#include <component/oxq/rtl/contract.h>
#include <component/oxq/rtl/exception.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/result_code_exception.h>
#include <component/oxq/rtl/runtime_error.h>
#include <component/oxq/rtl/trace.h>
#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/tracer.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting_allocator.h"

namespace {

namespace results = oxq::results;
using oxq::Exception;
using oxq::GetInterfaceException;
using oxq::result_t;
using oxq::ResultCodeException;
using oxq::string16_t;

// Test texts are Latin-1, so each unit becomes the byte of the same value.
std::string narrow(const string16_t& text) {
    std::string out;
    // Keeps only the low eight bits of a unit, so a text with units above 0xFF cannot be compared
    // through this helper.
    for (char16_t unit : text) out.push_back(static_cast<char>(unit));
    return out;
}

// A text reaches the given allocator only when it is too long for the string's inline buffer,
// which is why the memory tests use long messages. The allocator must outlive the string and its
// copies.
string16_t wide(const char* text, oxq::test::CountingAllocator* allocator = nullptr) {
    std::u16string units;
    // Without the cast a byte such as 0xE9 would be sign-extended to 0xFFE9 where char is signed.
    for (; *text != '\0'; ++text) units.push_back(static_cast<unsigned char>(*text));
    return string16_t(units.data(), static_cast<std::uint32_t>(units.size()),
                      oxq::Allocator<char16_t>(allocator));
}

// A framework exception of no family the translator knows, and the one way to build a chain.
class ChainException : public oxq::ExceptionBase<ChainException, Exception> {
public:
    ChainException(const char* file, std::uint32_t line, string16_t message)
        : ExceptionBase(file, line, std::move(message)) {}
    // The inner exception may be a temporary that dies before the chain is read, as in
    // CopiesOwnTheirWholeChain, so the chain has to hold its own copy of it.
    ChainException(const char* file, std::uint32_t line, string16_t message, const Exception& inner)
        : ExceptionBase(file, line, std::move(message), inner) {}
    // The expected display texts begin with this name, so changing it changes them too.
    const char* what() const noexcept override { return "ChainException"; }
};

// Its description fails with something other than a memory shortage.
class BrokenDescription : public oxq::ExceptionBase<BrokenDescription, Exception> {
public:
    BrokenDescription() : ExceptionBase("broken.cpp", 1) {}
    // std::logic_error is deliberately not std::bad_alloc: a shortage makes GetDisplayText return
    // an empty text, while this one passes through it.
    string16_t GetDescription() const override { throw std::logic_error("description"); }
};

constexpr char LockFile[] = "component/oxq/include/component/oxq/system/sync/lock_traits.h";
// Shows the layout of one entry: class name, " - ", description, ". At ", file and line in
// brackets, then a trailing space that belongs to the text.
const std::string WaitAbandonedText =
    std::string("ResultCodeException - 0x80010106 (Wait abandoned). At ") + LockFile + "(59) ";

// The chain text as the trace stream writes it: one bare record of the site.
std::string chainText(const Exception& exception) {
    auto tracer = host::make<host::Tracer>();
    // The null prefix adds nothing, so the record holds the chain text alone.
    const oxq::ExceptionTraceSite site{tracer.get(), nullptr, oxq::trace::levels::Check};
    oxq::TraceException(&site, exception);
    const auto lines = tracer->Lines();
    // With any other number of records the count itself is returned, for example "<0 lines>", so
    // the caller's comparison fails readably instead of indexing an empty vector.
    return lines.size() == 1 ? lines[0].text : "<" + std::to_string(lines.size()) + " lines>";
}

TEST(Exception, Descriptions) {
    struct Case {
        const char* name;
        std::function<string16_t()> describe;
        const char* expected;
    };
    // A message is followed by ": " and the code, and an empty one leaves out the separator as
    // well. The code has eight hex digits, so 0x46 becomes 0x00000046. The lookup exception
    // appends its interface id after the code's name.
    const Case cases[] = {
        {"empty message", [] { return ResultCodeException("f", 1, results::WaitAbandoned).GetDescription(); },
         "0x80010106 (Wait abandoned)"},
        {"message",
         [] { return ResultCodeException("f", 1, results::WaitAbandoned, u"open").GetDescription(); },
         "open: 0x80010106 (Wait abandoned)"},
        {"general table, zero-filled",
         [] { return ResultCodeException("f", 1, 0x46, u"long message here").GetDescription(); },
         "long message here: 0x00000046 (Unknown result code)"},
        {"lookup", [] { return GetInterfaceException(0x6EF3329B, results::NotFound).GetDescription(); },
         "0x8000004c (Not found): iid:6ef3329b"},
        {"plain framework exception", [] { return ChainException("f", 1, u"just this").GetDescription(); },
         "just this"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(narrow(c.describe()), c.expected) << c.name;
    }
}

TEST(Exception, DisplayText) {
    EXPECT_EQ(narrow(ResultCodeException(LockFile, 59, results::WaitAbandoned).GetDisplayText()),
              WaitAbandonedText);
    // The constructor takes no file or line, so the site in the expected text is a fixed one and
    // not the place of this construction.
    const GetInterfaceException lookup(oxq::ITracer::IID, results::NotFound);
    EXPECT_EQ(narrow(lookup.GetDisplayText()),
              "GetInterfaceException - 0x8000004c (Not found): iid:6ef3329b. At "
              "component/oxq/include/component/oxq/rtl/objclient.h(113) ");
    // The line is the largest 32-bit value, which a signed conversion would print as -1. The empty
    // message leaves nothing between the dash and the full stop.
    EXPECT_EQ(narrow(ChainException("caf\xE9.cpp", 4294967295u, u"").GetDisplayText()),
              "ChainException - . At caf\xE9.cpp(4294967295) ")
        << "the file is widened byte by byte; the line is unsigned decimal";
}

TEST(Exception, DisplayTextIsEmptyWhenMemoryRunsOut) {
    // Declared outside the inner block so that it outlives the exception, whose message must be
    // back with it before the count of outstanding blocks is read.
    oxq::test::CountingAllocator allocator;
    {
        // The description copies the message with its allocator, so the shortage hits there.
        const ResultCodeException e(LockFile, 59, results::WaitAbandoned,
                                    wide("a message off the inline buffer", &allocator));
        // Set only after construction, because building the message allocates too. The count runs
        // out with the first failure, so the second GetDisplayText below gets its memory.
        allocator.FailAt(1);
        EXPECT_TRUE(e.GetDisplayText().empty());
        EXPECT_EQ(narrow(e.GetDisplayText()),
                  std::string("ResultCodeException - a message off the inline buffer: "
                              "0x80010106 (Wait abandoned). At ") +
                      LockFile + "(59) ")
            << "the next attempt, with memory, builds the whole text";
    }
    EXPECT_EQ(allocator.Outstanding(), 0u);
}

TEST(Exception, OtherFailuresOfTheDisplayTextPassOn) {
    EXPECT_THROW((void)BrokenDescription().GetDisplayText(), std::logic_error);
}

TEST(Exception, ChainText) {
    const ResultCodeException inner(LockFile, 59, results::WaitAbandoned);
    const ChainException middle("middle.cpp", 7, u"middle", inner);
    const ChainException outer("outer.cpp", 8, u"", middle);
    // Entries run from the outermost exception inwards with a semicolon between two of them. It
    // comes after the trailing space of the entry before, hence " ;".
    EXPECT_EQ(chainText(outer),
              "ChainException - . At outer.cpp(8) ;ChainException - middle. At middle.cpp(7) ;" +
                  WaitAbandonedText);
    EXPECT_EQ(chainText(inner), WaitAbandonedText) << "no separator after a single entry";
}

TEST(Exception, ChainEntriesThatCannotBeWritten) {
    struct Case {
        const char* name;
        std::function<std::string()> text;
        std::string expected;
    };
    oxq::test::CountingAllocator allocator;
    const ResultCodeException inner(LockFile, 59, results::WaitAbandoned);
    const Case cases[] = {
        {"a unit above 0xFF has no narrow form",
         [&] {
             // The array ends in 0 because the string is built from the pointer without a length.
             // The unit 0x100 does not fit a byte, so the error text replaces the whole entry, and
             // the walk still goes on to the inner exception.
             const char16_t units[] = {u'x', 0x100, 0};
             return chainText(ChainException("outer.cpp", 1, string16_t(units), inner));
         },
         std::string(Exception::ConversionErrorText) + ";" + WaitAbandonedText},
        {"an entry out of memory is empty, the separator stays",
         [&] {
             const ChainException outer("outer.cpp", 1, wide("a message off the inline buffer", &allocator),
                                        inner);
             // Armed once the outer exception exists, so the failure hits the copy of its message
             // made for the trace. The inner entry does not use this allocator and is written in
             // full.
             allocator.FailAt(1);
             return chainText(outer);
         },
         ";" + WaitAbandonedText},
        {"an entry failing otherwise is empty too",
         [&] { return chainText(ChainException("o", 1, u"", BrokenDescription())); },
         "ChainException - . At o(1) ;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text(), c.expected) << c.name;
    }
}

TEST(Exception, CopiesOwnTheirWholeChain) {
    oxq::test::CountingAllocator allocator;
    // The inner exception is a temporary that is gone after this statement, so reading the chain
    // below already relies on the copy taken by the constructor.
    auto original =
        std::make_unique<ChainException>("outer.cpp", 1, wide("outer message, on the heap", &allocator),
                                         ResultCodeException(LockFile, 59, results::WaitAbandoned));
    const std::string expected = chainText(*original);
    const ChainException copy(*original);
    const std::unique_ptr<Exception> clone = original->Clone();
    EXPECT_NE(copy.Inner(), original->Inner());
    // Destroyed before the copies are read. A copy that shared the inner exception with the
    // original would now point at freed memory.
    original.reset();
    EXPECT_EQ(chainText(copy), expected);
    EXPECT_EQ(chainText(*clone), expected);
    EXPECT_EQ(copy.Message().get_allocator().host(), &allocator) << "the message copy keeps its allocator";

    // Begins with another site, an empty message and no inner exception, so equal chain text
    // proves that assignment replaced these parts.
    ChainException assigned("other.cpp", 2, u"");
    assigned = copy;
    EXPECT_EQ(chainText(assigned), expected);
}

TEST(Exception, ThrowAndCloneKeepTheMostDerivedClass) {
    const GetInterfaceException lookup(0x1234, results::NotFound);
    // Called through the base type, where a plain throw of the reference would slice the object
    // down to Exception. Throw and Clone therefore have to dispatch to the derived class.
    const Exception& base = lookup;
    try {
        base.Throw();
    } catch (const GetInterfaceException& e) {
        EXPECT_EQ(e.Iid(), 0x1234u);
        EXPECT_EQ(e.Result(), results::NotFound);
    } catch (...) {
        ADD_FAILURE() << "Throw lost the class";
    }
    const std::unique_ptr<Exception> clone = base.Clone();
    EXPECT_STREQ(clone->what(), "GetInterfaceException");
    EXPECT_EQ(narrow(clone->GetDescription()), narrow(lookup.GetDescription()));
}

// ---- oxq::ExceptionToResult ------------------------------------------------------------------

constexpr char Prefix[] = "Exception during object construction: ";

// A row holds a function that throws rather than an exception object, since the thrown types have
// no common base (one is an int) and the translators work on the exception being handled.
struct TranslationCase {
    const char* name;
    std::function<void()> raise;
    result_t result;
    const char* traced;  // after the prefix; null: no line
};

std::vector<TranslationCase> frameworkCases() {
    // Captured by value in the chained row, because the returned functions run after this local is
    // gone.
    const ResultCodeException inner(LockFile, 59, results::WaitAbandoned);
    // A thrown result code of 0 translates to Unexpected, so it cannot pass for success.
    // std::length_error counts as memory shortage, like bad_alloc. vx::runtime_error gives
    // UnknownException although it carries NotFound. The last two differ from
    // vx::TraceAndTranslateException, whose table is further down.
    return {
        {"require", [] { throw oxq::contract::RequireViolation("r.cpp", 1, u"pre"); },
         results::RequireViolation, "RequireViolation - pre. At r.cpp(1) "},
        {"invariant", [] { throw oxq::contract::InvariantViolation("i.cpp", 2); },
         results::InvariantViolation, "InvariantViolation - . At i.cpp(2) "},
        {"ensure", [] { throw oxq::contract::EnsureViolation("e.cpp", 3); }, results::EnsureViolation,
         "EnsureViolation - . At e.cpp(3) "},
        {"result code", [] { throw ResultCodeException("w.cpp", 4, results::WaitAbandoned); },
         results::WaitAbandoned, "ResultCodeException - 0x80010106 (Wait abandoned). At w.cpp(4) "},
        {"result code 0", [] { throw ResultCodeException("z.cpp", 5, 0); }, results::Unexpected,
         "ResultCodeException - 0x00000000 (No error). At z.cpp(5) "},
        {"lookup", [] { throw GetInterfaceException(0x6EF3329B, results::NotFound); }, results::NotFound,
         "GetInterfaceException - 0x8000004c (Not found): iid:6ef3329b. At "
         "component/oxq/include/component/oxq/rtl/objclient.h(113) "},
        {"other framework exception, chained", [inner] { throw ChainException("c.cpp", 6, u"outer", inner); },
         results::UnknownException,
         "ChainException - outer. At c.cpp(6) ;ResultCodeException - 0x80010106 (Wait abandoned). At "
         "component/oxq/include/component/oxq/system/sync/lock_traits.h(59) "},
        {"bad_alloc", [] { throw std::bad_alloc(); }, results::OutOfMemory, "std::bad_alloc"},
        {"length_error", [] { throw std::length_error("vector::append"); }, results::OutOfMemory,
         "vector::append"},
        {"vx::runtime_error",
         [] { throw vx::runtime_error("expr: 'res' failed", oxq::trace::levels::Check, results::NotFound); },
         results::UnknownException, "expr: 'res' failed"},
        {"other standard exception", [] { throw std::runtime_error("disk I/O error"); },
         results::UnknownException, "disk I/O error"},
        {"anything else", [] { throw 42; }, results::UnknownException, nullptr},
    };
}

// Runs the translator inside the handler, because it takes no exception argument and the current
// exception exists only until the handler ends. A raise that returns normally is reported as a
// test failure, and the 0 returned then merely completes the function.
template <class Translate>
result_t translateCurrent(const std::function<void()>& raise, Translate translate) {
    try {
        raise();
    } catch (...) {
        return translate();
    }
    ADD_FAILURE() << "nothing was thrown";
    return 0;
}

TEST(ExceptionToResult, TracedAtTheSite) {
    for (const TranslationCase& c : frameworkCases()) {
        auto tracer = host::make<host::Tracer>();
        const oxq::ExceptionTraceSite site{tracer.get(), Prefix, oxq::trace::levels::Check};
        EXPECT_EQ(translateCurrent(c.raise, [&] { return oxq::ExceptionToResult(&site); }), c.result)
            << c.name;
        const auto lines = tracer->Lines();
        if (c.traced == nullptr) {
            // A thrown int has no text to write, so even the prefix is not traced.
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, 300u) << c.name << ": the site's level, whatever the exception carries";
        EXPECT_EQ(lines[0].text, std::string(Prefix) + c.traced) << c.name;
    }
}

TEST(ExceptionToResult, SilentFormsGiveTheSameCodes) {
    for (const TranslationCase& c : frameworkCases()) {
        // Each form gets a fresh throw, since the previous exception ended with its handler.
        EXPECT_EQ(translateCurrent(c.raise, [] { return oxq::ExceptionToResult(); }), c.result) << c.name;
        EXPECT_EQ(translateCurrent(c.raise, [] { return oxq::ResultFromCurrentException(); }), c.result)
            << c.name;
    }
}

TEST(ExceptionToResult, SitesThatTraceNothing) {
    auto tracer = host::make<host::Tracer>();
    // 300 is the value of levels::Check, the level both sites below use.
    tracer->RefuseLevel(300);
    const auto raise = [] { throw ResultCodeException("w.cpp", 4, results::WaitAbandoned); };
    const oxq::ExceptionTraceSite noTracer{nullptr, Prefix, oxq::trace::levels::Check};
    const oxq::ExceptionTraceSite refused{tracer.get(), Prefix, oxq::trace::levels::Check};
    EXPECT_EQ(translateCurrent(raise, [&] { return oxq::ExceptionToResult(&noTracer); }),
              results::WaitAbandoned);
    EXPECT_EQ(translateCurrent(raise, [&] { return oxq::ExceptionToResult(&refused); }),
              results::WaitAbandoned);
    EXPECT_EQ(translateCurrent(raise, [&] { return oxq::ExceptionToResult(nullptr); }),
              results::WaitAbandoned);
    EXPECT_TRUE(tracer->Lines().empty());
    // Asking for a refused level must not leave a trace buffer on lease.
    EXPECT_EQ(tracer->OutstandingLeases(), 0u);

    // The same tracer records again, which shows that the silence above came from the refusal.
    tracer->AllowLevel(300);
    const oxq::ExceptionTraceSite noPrefix{tracer.get(), nullptr, oxq::trace::levels::Check};
    translateCurrent([] { throw std::bad_alloc(); }, [&] { return oxq::ExceptionToResult(&noPrefix); });
    ASSERT_EQ(tracer->Lines().size(), 1u);
    // The text is what() of std::bad_alloc, which is implementation-defined; libstdc++ and libc++
    // give this one.
    EXPECT_EQ(tracer->Lines()[0].text, "std::bad_alloc") << "a null prefix is empty, not \"(null)\"";
}

// ---- vx::TraceAndTranslateException -------------------------------------------------------------

class TraceAndTranslate : public ::testing::Test {
protected:
    void SetUp() override { oxq::module::detail::TracerSlot().store(tracer.get()); }
    // The slot must not keep the pointer once the fixture releases its tracer.
    void TearDown() override { oxq::module::detail::TracerSlot().store(nullptr); }

    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
};

constexpr char Function[] = "zd::Storage::SaveDetectInfo";

TEST_F(TraceAndTranslate, RowByRow) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::uint32_t level;
        const char* message;
        result_t result;
    };
    // Only vx::runtime_error supplies its own level and result, and only its line ends in the
    // code. The other rows are traced at 500 with what() alone, so GetInterfaceException shows
    // just its class name and its NotFound becomes UnspecifiedError. A value that is no
    // std::exception gets a fixed text.
    const Case cases[] = {
        {"runtime_error at 300",
         [] { throw vx::runtime_error("expr: 'res' failed", oxq::trace::levels::Check, results::NotFound); },
         300, "error: expr: 'res' failed, res: 8000004c", results::NotFound},
        {"runtime_error at 500",
         [] {
             // Passes a std::string where the row above passes a literal, and a level other than
             // 300, so a translator with a fixed level would fail one of the two rows.
             throw vx::runtime_error(std::string("expr: 'res->Init()' failed"), oxq::trace::levels::Error,
                                     0x80010106);
         },
         500, "error: expr: 'res->Init()' failed, res: 80010106", 0x80010106},
        {"bad_alloc", [] { throw std::bad_alloc(); }, 500, "error: std::bad_alloc", results::OutOfMemory},
        {"length_error", [] { throw std::length_error("vector::append"); }, 500, "error: vector::append",
         results::UnspecifiedError},
        {"database-like error", [] { throw std::runtime_error("no such table: detect"); }, 500,
         "error: no such table: detect", results::UnspecifiedError},
        {"framework exception", [] { throw GetInterfaceException(0x6EF3329B, results::NotFound); }, 500,
         "error: GetInterfaceException", results::UnspecifiedError},
        {"anything else", [] { throw 42; }, 500, "error: unknown exception", results::UnknownException},
    };
    for (const Case& c : cases) {
        tracer->Clear();
        EXPECT_EQ(translateCurrent(c.raise, [] { return vx::TraceAndTranslateException(Function); }),
                  c.result)
            << c.name;
        const auto lines = tracer->Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, c.level) << c.name;
        // The record has three fields parted by tabs: "zd", the function name handed in, and the
        // message.
        EXPECT_EQ(lines[0].text, std::string("zd\t") + Function + "\t" + c.message) << c.name;
    }
}

TEST_F(TraceAndTranslate, NothingTracedWithoutTracerOrLevel) {
    const auto raise = [] {
        throw vx::runtime_error("expr: 'res' failed", oxq::trace::levels::Check, results::NotFound);
    };
    // The refused level is the one carried by the exception, since this translator takes the level
    // from there and not from a site.
    tracer->RefuseLevel(300);
    EXPECT_EQ(translateCurrent(raise, [] { return vx::TraceAndTranslateException(Function); }),
              results::NotFound);
    // The second way to stay silent is an empty slot. The result still comes from the exception,
    // so callers get the same code with or without tracing.
    oxq::module::detail::TracerSlot().store(nullptr);
    EXPECT_EQ(translateCurrent(raise, [] { return vx::TraceAndTranslateException(Function); }),
              results::NotFound);
    EXPECT_TRUE(tracer->Lines().empty());
    EXPECT_EQ(tracer->OutstandingLeases(), 0u);
}

}  // namespace
