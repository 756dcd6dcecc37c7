// The optional member: the presence byte behind the payload follows every operation, and each
// payload built is destroyed exactly once.

#include <gtest/gtest.h>
#include <interfaces/event_records.h>
#include <interfaces/optional.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Counts the payloads alive; a copy made while `failCopies` is set throws before it exists.
struct Tracked {
    // Shared by the whole file: each constructor that completes adds one and the destructor takes
    // one away, while the two assignments leave it alone because no object begins or ends there.
    static inline int alive = 0;
    static inline bool failCopies = false;

    int value = 0;

    explicit Tracked(int v) : value(v) { ++alive; }
    Tracked(const Tracked& other) : value(other.value) {
        // Thrown ahead of the increment because no destructor runs for an object whose constructor
        // threw; counting first would leave alive one too high for good.
        if (failCopies) throw std::runtime_error("copy");
        ++alive;
    }
    // The moved-from object gets -1 but still counts as alive until its own destructor runs, so a
    // move adds one just as a copy does.
    Tracked(Tracked&& other) noexcept : value(std::exchange(other.value, -1)) { ++alive; }
    Tracked& operator=(const Tracked& other) {
        // Thrown before value changes, so the target keeps its old number.
        if (failCopies) throw std::runtime_error("copy");
        value = other.value;
        return *this;
    }
    Tracked& operator=(Tracked&& other) noexcept {
        // On a self-move the exchange writes -1 first and the assignment then puts the old number
        // back, so 4 stays 4.
        value = std::exchange(other.value, -1);
        return *this;
    }
    ~Tracked() { --alive; }
};

// The byte the host reads to learn whether the payload is there.
template <class T>
unsigned char presenceByte(const oxq::optional_t<T>& o) {
    unsigned char byte;
    // Relies on the presence byte lying at offset sizeof(T), with no padding between it and the
    // payload. Copying it out as raw bytes bypasses has_value(), so the layout itself is tested.
    std::memcpy(&byte, reinterpret_cast<const unsigned char*>(&o) + sizeof(T), 1);
    return byte;
}

// An optional holding `value`, or an empty one for a negative value.
oxq::optional_t<Tracked> make(int value) {
    oxq::optional_t<Tracked> o;
    if (value >= 0) o.emplace(value);
    return o;
}

// The counters are static and outlive a test, so they are reset before each one. The test body's
// locals are gone by TearDown, where a positive count means a leak and a negative one a second
// destruction.
class OptionalTest : public ::testing::Test {
protected:
    void SetUp() override {
        Tracked::alive = 0;
        Tracked::failCopies = false;
    }
    void TearDown() override { EXPECT_EQ(Tracked::alive, 0) << "a payload was leaked or destroyed twice"; }
};

TEST_F(OptionalTest, PresenceByteFollowsEmplaceAndReset) {
    oxq::optional_t<Tracked> o;
    EXPECT_FALSE(o.has_value());
    EXPECT_EQ(presenceByte(o), 0);

    o.emplace(7);
    EXPECT_TRUE(o.has_value());
    EXPECT_EQ(presenceByte(o), 1);
    EXPECT_EQ(o.value().value, 7);
    EXPECT_EQ(Tracked::alive, 1);

    o.emplace(8);  // the first payload goes before the second is built
    EXPECT_EQ(o->value, 8);
    EXPECT_EQ(Tracked::alive, 1);

    o.reset();
    EXPECT_EQ(presenceByte(o), 0);
    EXPECT_EQ(Tracked::alive, 0);
    // Resetting an absent optional must not run the destructor again, or alive would drop to -1.
    o.reset();
    EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(OptionalTest, CopyAndMoveConstruction) {
    // make turns -1 into an absent optional and 5 into a present one, so the same checks cover
    // both states.
    for (const int value : {-1, 5}) {
        SCOPED_TRACE(value < 0 ? "from absent" : "from present");
        const bool present = value >= 0;
        {
            const oxq::optional_t<Tracked> source = make(value);
            const oxq::optional_t<Tracked> copy(source);
            EXPECT_EQ(presenceByte(copy), present ? 1 : 0);
            EXPECT_EQ(presenceByte(source), present ? 1 : 0);
            if (present) {
                EXPECT_EQ(copy->value, value);
            }
        }
        {
            oxq::optional_t<Tracked> source = make(value);
            const oxq::optional_t<Tracked> moved(std::move(source));
            EXPECT_EQ(presenceByte(moved), present ? 1 : 0);
            // The source is emptied, not left holding a moved-from payload.
            EXPECT_EQ(presenceByte(source), 0);
            if (present) {
                EXPECT_EQ(moved->value, value);
            }
            // Only moved holds a payload now; a moved-from one kept in source would make this 2.
            EXPECT_EQ(Tracked::alive, present ? 1 : 0);
        }
        EXPECT_EQ(Tracked::alive, 0);
    }
}

TEST_F(OptionalTest, AssignmentBetweenEveryPairOfStates) {
    struct Case {
        const char* name;
        int target;  // negative: absent
        int source;
    };
    const Case cases[] = {
        {"absent <- absent", -1, -1},
        {"absent <- present", -1, 2},
        {"present <- absent", 1, -1},
        {"present <- present", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool present = c.source >= 0;
        {
            oxq::optional_t<Tracked> target = make(c.target);
            const oxq::optional_t<Tracked> source = make(c.source);
            // Depending on the pair, this has to do nothing, build a payload, destroy one or
            // replace one.
            target = source;
            EXPECT_EQ(presenceByte(target), present ? 1 : 0);
            EXPECT_EQ(presenceByte(source), present ? 1 : 0);
            if (present) {
                EXPECT_EQ(target->value, c.source);
            }
            // After a copy both sides own a payload, hence 2. For present <- absent the target's
            // old payload must be gone, hence 0.
            EXPECT_EQ(Tracked::alive, present ? 2 : 0);
        }
        {
            oxq::optional_t<Tracked> target = make(c.target);
            oxq::optional_t<Tracked> source = make(c.source);
            target = std::move(source);
            EXPECT_EQ(presenceByte(target), present ? 1 : 0);
            EXPECT_EQ(presenceByte(source), 0);
            if (present) {
                EXPECT_EQ(target->value, c.source);
            }
            // For 1 <- 2 there are two payloads before the move and one after it, since the source
            // gives its own up.
            EXPECT_EQ(Tracked::alive, present ? 1 : 0);
        }
        EXPECT_EQ(Tracked::alive, 0);
    }
}

TEST_F(OptionalTest, SelfAssignmentKeepsThePayload) {
    oxq::optional_t<Tracked> o = make(4);
    // The reference reaches the same object without spelling out o = o, which compilers may warn
    // about.
    oxq::optional_t<Tracked>& alias = o;
    o = alias;
    EXPECT_EQ(presenceByte(o), 1);
    EXPECT_EQ(o->value, 4);
    // A move normally empties its source, but here the source is also the target, so emptying it
    // would lose the 4.
    o = std::move(alias);
    EXPECT_EQ(presenceByte(o), 1);
    EXPECT_EQ(o->value, 4);
    EXPECT_EQ(Tracked::alive, 1);
}

TEST_F(OptionalTest, ThrowingConstructionLeavesItAbsent) {
    const Tracked prototype(3);
    oxq::optional_t<Tracked> o = make(1);
    Tracked::failCopies = true;
    // The old payload, 1, is destroyed before the copy is tried. The byte must already read 0 when
    // the copy throws, or the optional's destructor would destroy a payload that was never built.
    EXPECT_THROW(o.emplace(prototype), std::runtime_error);
    EXPECT_EQ(presenceByte(o), 0);

    // This works with failCopies still set, because make builds the payload from an int and
    // returning the optional needs no copy.
    const oxq::optional_t<Tracked> source = make(2);
    // The target is absent from the step before, so this covers a throw while building a payload,
    // not while assigning over one.
    EXPECT_THROW(o = source, std::runtime_error);
    EXPECT_EQ(presenceByte(o), 0);
    Tracked::failCopies = false;
    EXPECT_EQ(Tracked::alive, 2);  // the prototype and the source's payload
}

// A record's infos: copies own their own text, moves leave the source's info absent, as the
// vector relies on when it moves records to a new buffer.
TEST_F(OptionalTest, EventObjectInfoPayload) {
    using vx::heuristic_detect_log::EventObjectInfo;
    const std::u16string longPath = u"Z:\\a path longer than the inline buffer\\file.exe";
    oxq::optional_t<EventObjectInfo> info;
    info.emplace();
    info->path.assign(longPath.c_str());
    // A SHA-256 digest has 32 bytes, so index 31 is the last one, which a copy that stops short
    // would miss.
    info->hashSha256[31] = 0xAB;

    oxq::optional_t<EventObjectInfo> copy(info);
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(copy->path.data(), info->path.data());
    EXPECT_EQ(std::u16string(copy->path.c_str()), longPath);
    EXPECT_EQ(copy->hashSha256[31], 0xAB);

    oxq::optional_t<EventObjectInfo> moved(std::move(info));
    EXPECT_FALSE(info.has_value());
    EXPECT_EQ(std::u16string(moved->path.c_str()), longPath);

    copy = moved;
    // With moved gone, copy can still be read only if the assignment gave it text of its own.
    moved.reset();
    EXPECT_EQ(std::u16string(copy->path.c_str()), longPath);
}

}  // namespace
