// Building statistics items from exclusion rules: the account types, the split of a path into
// file name and directory, and which members a rule's mask makes present.

#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/statistics.h>
#include <statistics/statistic_item.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
using Rule = exclude::zandrel::ExclusionRule;

oxq::types::vector_t<unsigned char> bytes(std::initializer_list<unsigned char> values) {
    oxq::types::vector_t<unsigned char> out;
    for (unsigned char b : values) out.push_back(b);
    return out;
}

// S-1-5-<sub...> as bytes: revision 1, the count, authority 5, each sub-authority little-endian.
oxq::types::vector_t<unsigned char> ntSid(std::initializer_list<std::uint32_t> subs) {
    // The header is 8 bytes: revision, count and a six-byte authority. The authority is
    // big-endian, unlike the sub-authorities, so its 5 sits in the last byte. The count comes from
    // the list itself, so a SID whose count is wrong has to be patched by hand afterwards.
    oxq::types::vector_t<unsigned char> out =
        bytes({1, static_cast<unsigned char>(subs.size()), 0, 0, 0, 0, 0, 5});
    for (std::uint32_t sub : subs) {
        // Shifts of 0, 8, 16 and 24 put the low byte first: 1001 is 0x3E9 and becomes E9 03 00 00.
        // The cast drops the higher bits.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(sub >> shift));
    }
    return out;
}

std::u16string text(const oxq::basic_string_t<char16_t>& s) {
    return host::Text(s);
}

// The state manager's and the settings receiver's lookups, as makeStatisticItem calls them.
struct FakeStates {
    std::map<std::uint32_t, std::uint32_t> values;
    std::vector<std::uint32_t> asked;
    // The id is noted before the lookup, so `asked` also holds ids that were refused, and an empty
    // `asked` proves that no call was made. A refusal returns a non-zero code and leaves `*state`
    // unwritten. The 77 next to the state value differs from the states the tests use, so reading
    // the wrong member would fail them.
    oxq::result_t GetHeuristicState(std::uint32_t id, vx::HeuristicState* state) {
        asked.push_back(id);
        const auto it = values.find(id);
        if (it == values.end()) return 0x8000004C;
        *state = vx::HeuristicState{id, {it->second, 77}};
        return 0;
    }
};

struct FakeSettings {
    std::map<std::uint32_t, std::uint32_t> actions;
    // An unknown id returns false and leaves `out` unwritten. The 9 differs from the action 6 used
    // below, so taking the wrong member for the action would show up.
    bool GetHeuristicModeSettings(std::uint32_t id, vx::HeuristicModeSettings& out) {
        const auto it = actions.find(id);
        if (it == actions.end()) return false;
        out = vx::HeuristicModeSettings{id, 9, it->second};
        return true;
    }
};

// Gives 32 consecutive values, for example 0x10 to 0x2F for a first byte of 0x10. Neighbouring
// bytes differ, so a shifted or shortened copy does not pass `hashIs`.
void setHash(std::array<unsigned char, 32>& hash, unsigned char first) {
    for (unsigned char i = 0; i < 32; ++i) hash[i] = static_cast<unsigned char>(first + i);
}

// The counterpart of `setHash`: it expects the run that starts at `first`, or 32 zero bytes when
// `zero` is set, in which case `first` is ignored. Taking the array by reference fixes its length
// at 32 at compile time.
bool hashIs(const std::uint8_t (&hash)[32], unsigned char first, bool zero) {
    for (unsigned char i = 0; i < 32; ++i) {
        if (hash[i] != (zero ? 0 : static_cast<unsigned char>(first + i))) return false;
    }
    return true;
}

TEST(StatisticsAccountType, SidsMapToTheirAccounts) {
    struct Case {
        const char* name;
        oxq::types::vector_t<unsigned char> sid;
        std::uint32_t expected;
    };
    oxq::types::vector_t<unsigned char> twoSubsButOne = ntSid({21});
    twoSubsButOne.begin()[1] = 2;  // claims 16 bytes, has 12
    oxq::types::vector_t<unsigned char> badRevision = ntSid({18});
    // Everything after this byte is still a well-formed S-1-5-18, so the expected 0 can come only
    // from the revision.
    badRevision.begin()[0] = 2;
    oxq::types::vector_t<unsigned char> trailing = ntSid({18});
    trailing.push_back(0);  // longer than it needs: still the local system
    // Type 0 stands for bytes that give no usable SID, and 4 for a well-formed one outside the
    // three service accounts. A SID needs 8 + 4 * count bytes: with a count of 1 that is 12, so
    // the 11-byte row is one short. The 8-byte row has a count of 0 and so no sub-authority to
    // judge by.
    const Case cases[] = {
        {"S-1-5-18", ntSid({18}), 1},
        {"S-1-5-19", ntSid({19}), 2},
        {"S-1-5-20", ntSid({20}), 3},
        {"S-1-5-21-...", ntSid({21, 1004336348, 1177238915, 682003330, 1001}), 4},
        {"S-1-5-32", ntSid({32}), 4},
        {"empty", {}, 0},
        {"8 bytes", bytes({1, 0, 0, 0, 0, 0, 0, 5}), 0},
        {"11 bytes", bytes({1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0}), 0},
        {"count beyond the buffer", twoSubsButOne, 0},
        {"revision 2", badRevision, 0},
        {"trailing byte", trailing, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zd::getAccountType(c.sid), c.expected) << c.name;
    }
}

TEST(StatisticsObjectInfo, PathsSplitIntoNameAndDirectory) {
    struct Case {
        const char16_t* path;
        const char16_t* filename;
        const char16_t* directory;
    };
    // The name starts after the last backslash, slash or colon, and the expected directory ends in
    // a backslash whatever the separator was. A final slash is replaced, so C:/dir/ becomes
    // C:/dir\, while a drive's colon is kept and a backslash added after it. Earlier slashes stay
    // as they are, and a path with no separator gives a lone backslash.
    const Case cases[] = {
        {u"C:\\dir\\app.exe", u"app.exe", u"C:\\dir\\"},
        {u"C:\\app.exe", u"app.exe", u"C:\\"},
        {u"app.exe", u"app.exe", u"\\"},
        {u"C:/dir/app.exe", u"app.exe", u"C:/dir\\"},
        {u"C:app.exe", u"app.exe", u"C:\\"},
        {u"\\\\server\\share\\deep\\x.dll", u"x.dll", u"\\\\server\\share\\deep\\"},
        {u"C:\\dir\\", u"", u"C:\\dir\\"},
        {u"", u"", u"\\"},
    };
    std::array<unsigned char, 32> hash{};
    setHash(hash, 1);
    for (const Case& c : cases) {
        const std::u16string name = c.path;
        // The info starts with old names, code 5 and, below, 0xEE hash bytes, so the expected
        // empty names, zero code and zero hash must have been written by the call.
        ex::ObjectInfo info{
            oxq::basic_string_t<char16_t>(u"old name"), oxq::basic_string_t<char16_t>(u"old dir"), 5, {}};
        std::memset(info.hashSha256, 0xEE, sizeof info.hashSha256);
        // The first flag says whether the hash counts, the second whether the path does. The hash
        // passed here is filled, so copying it despite its false flag would be noticed.
        ASSERT_TRUE(
            zd::fillObjectInfo(info, nullptr, hash, false, oxq::basic_string_t<char16_t>(c.path), true));
        // The label narrows the path character by character, which is enough for the ASCII paths
        // in the table.
        EXPECT_EQ(text(info.filename), c.filename) << std::string(name.begin(), name.end());
        EXPECT_EQ(text(info.path), c.directory) << std::string(name.begin(), name.end());
        EXPECT_EQ(info.pathTemplateCode, 0u);
        EXPECT_TRUE(hashIs(info.hashSha256, 0, true)) << "a path alone has no hash";
    }
}

TEST(StatisticsObjectInfo, HashAloneAndNeither) {
    std::array<unsigned char, 32> hash{};
    setHash(hash, 0x40);
    ex::ObjectInfo info{oxq::basic_string_t<char16_t>(u"old"), oxq::basic_string_t<char16_t>(u"old"), 5, {}};
    // A real path is passed with its flag off: it must be ignored, and the old names cleared
    // rather than kept.
    ASSERT_TRUE(
        zd::fillObjectInfo(info, nullptr, hash, true, oxq::basic_string_t<char16_t>(u"C:\\x\\y.exe"), false));
    EXPECT_EQ(text(info.filename), u"");
    EXPECT_EQ(text(info.path), u"");
    EXPECT_EQ(info.pathTemplateCode, 0u);
    EXPECT_TRUE(hashIs(info.hashSha256, 0x40, false));

    ex::ObjectInfo untouched{
        oxq::basic_string_t<char16_t>(u"keep"), oxq::basic_string_t<char16_t>(u"keep"), 5, {}};
    // With both flags off the call returns false and writes nothing, although both arguments hold
    // data.
    EXPECT_FALSE(
        zd::fillObjectInfo(untouched, nullptr, hash, false, oxq::basic_string_t<char16_t>(u"a.exe"), false));
    EXPECT_EQ(text(untouched.filename), u"keep");
    EXPECT_EQ(untouched.pathTemplateCode, 5u);
}

TEST(StatisticsObjectInfo, ResolverGivesTheCodeAndMayRewriteThePath) {
    auto resolver = host::make<host::PathTemplateResolver>();
    resolver->Add(u"C:\\Windows\\", {7, u"%windir%\\"});
    // An empty replacement text means that the code is taken but the directory from the split
    // stays.
    resolver->Add(u"D:\\tools\\", {9, u""});
    std::array<unsigned char, 32> hash{};
    struct Case {
        const char16_t* path;
        std::uint32_t code;
        const char16_t* directory;
    };
    const Case cases[] = {
        {u"C:\\Windows\\notepad.exe", 7, u"%windir%\\"},
        {u"D:\\tools\\t.exe", 9, u"D:\\tools\\"},
        {u"E:\\unknown\\u.exe", 0, u"E:\\unknown\\"},  // refused: the split stays, code 0
    };
    for (const Case& c : cases) {
        ex::ObjectInfo info{{}, {}, 0, {}};
        ASSERT_TRUE(zd::fillObjectInfo(info, resolver.get(), hash, false,
                                       oxq::basic_string_t<char16_t>(c.path), true));
        EXPECT_EQ(info.pathTemplateCode, c.code) << c.code;
        EXPECT_EQ(text(info.path), c.directory) << c.code;
    }
    // The resolver is asked once per path, with the directory including its final backslash and
    // without the file name, even when it then refuses.
    EXPECT_EQ(resolver->Asked(),
              (std::vector<std::u16string>{u"C:\\Windows\\", u"D:\\tools\\", u"E:\\unknown\\"}));
}

// The item lives as long as one test, so several `make` calls in a test write over the same item.
// GoogleTest builds a new fixture for the next test.
class StatisticItemTest : public ::testing::Test {
protected:
    // Fills all the members whatever the mask says, so a block that shows up without its bit means
    // the mask was not followed. The paths and the hash starts differ from block to block, which
    // exposes a mix-up between them.
    Rule rule(std::uint32_t mask) {
        Rule r;
        r.valid = 1;
        r.mask = mask;
        r.heuristicId = 42;
        r.userSid = ntSid({19});
        r.sourceProcess.path = u"C:\\sp\\source.exe";
        setHash(r.sourceProcess.hashSha256, 0x10);
        r.targetProcess.path = u"C:\\tp\\target.exe";
        setHash(r.targetProcess.hashSha256, 0x20);
        r.sourceObject.path = u"C:\\so\\in.dat";
        setHash(r.sourceObject.hashSha256, 0x30);
        r.targetObject.path = u"C:\\to\\out.dat";
        setHash(r.targetObject.hashSha256, 0x40);
        return r;
    }

    // A null `withStates` stands for a missing state manager. The mode settings are always given,
    // and the null resolver leaves the split directories as they are.
    bool make(const Rule& r, FakeStates* withStates) {
        return zd::makeStatisticItem(item, r, withStates, &settings, nullptr);
    }

    FakeStates states;
    FakeSettings settings;
    ex::StatisticItem item{};
};

TEST_F(StatisticItemTest, UnusableRulesLeaveTheItemAlone) {
    // Neither value is what a built item would hold here, so they show whether a refused rule
    // touched the item.
    item.heuristicId = 5;
    item.accountType = 3;
    Rule notValid = rule(0x3FF);
    notValid.valid = 0;
    EXPECT_FALSE(make(notValid, &states));
    // The rule is valid this time, but an empty mask selects nothing and is refused just the same.
    EXPECT_FALSE(make(rule(0), &states));
    EXPECT_EQ(item.heuristicId, 5u);
    EXPECT_EQ(item.accountType, 3u);
    EXPECT_TRUE(states.asked.empty());
}

TEST_F(StatisticItemTest, UserSidAloneGivesOnlyTheAccountType) {
    // Both lookups could answer for id 42. The default state and action below therefore mean that
    // the id's bit was missing, not that a lookup failed.
    states.values[42] = 3;
    settings.actions[42] = 6;
    ASSERT_TRUE(make(rule(Rule::MaskUserSid), &states));
    EXPECT_EQ(item.heuristicId, 0u);
    EXPECT_EQ(item.heuristicState, 0xFFFFFFFFu);
    EXPECT_EQ(item.heuristicAction, 0u);
    // The rule's SID is S-1-5-19, which maps to 2.
    EXPECT_EQ(item.accountType, 2u);
    EXPECT_FALSE(item.sourceProcess.has_value());
    EXPECT_FALSE(item.targetProcess.has_value());
    EXPECT_FALSE(item.sourceObject.has_value());
    EXPECT_FALSE(item.targetObject.has_value());
    EXPECT_TRUE(states.asked.empty());
}

TEST_F(StatisticItemTest, HeuristicStateAndAction) {
    struct Case {
        const char* name;
        bool known;
        bool withActions;
        bool withStates;
        std::uint32_t state;
        std::uint32_t action;
    };
    // The two lookups are independent: losing the state leaves 0xFFFFFFFF but keeps action 6, and
    // losing the settings leaves action 0 but keeps state 3.
    const Case cases[] = {
        {"known", true, true, true, 3, 6},
        {"unknown to the state manager", false, true, true, 0xFFFFFFFF, 6},
        {"no state manager", true, true, false, 0xFFFFFFFF, 6},
        {"no mode settings", true, false, true, 3, 0},
    };
    // The fakes are reset for each row but the item is not. The second row expects 0xFFFFFFFF
    // right after the first left 3, so a value carried over from the previous call would fail.
    for (const Case& c : cases) {
        states = FakeStates{};
        settings = FakeSettings{};
        if (c.known) states.values[42] = 3;
        if (c.withActions) settings.actions[42] = 6;
        ASSERT_TRUE(make(rule(Rule::MaskHeuristicId), c.withStates ? &states : nullptr)) << c.name;
        EXPECT_EQ(item.heuristicId, 42u) << c.name;
        EXPECT_EQ(item.heuristicState, c.state) << c.name;
        EXPECT_EQ(item.heuristicAction, c.action) << c.name;
        EXPECT_EQ(item.accountType, 0u) << c.name;
    }
}

TEST_F(StatisticItemTest, EachBlockFollowsItsOwnBits) {
    // Source process by its hash only, target process by its path only, source object by both,
    // target object by neither.
    const std::uint32_t mask = Rule::MaskSourceProcessHash | Rule::MaskTargetProcessPath |
                               Rule::MaskSourceObjectPath | Rule::MaskSourceObjectHash;
    // Left over from an earlier rule: must not survive.
    item.targetObject.emplace(ex::ObjectInfo{oxq::basic_string_t<char16_t>(u"stale"), {}, 1, {}});
    ASSERT_TRUE(make(rule(mask), &states));

    // Stops the test here when the block is absent, since reading through an empty optional is
    // undefined behaviour.
    ASSERT_TRUE(item.sourceProcess.has_value());
    // The process blocks wrap their info in `imageInfo`, while the object blocks below are the
    // info itself.
    const ex::ObjectInfo& sp = item.sourceProcess->imageInfo;
    EXPECT_EQ(text(sp.filename), u"");
    EXPECT_EQ(text(sp.path), u"");
    EXPECT_EQ(sp.pathTemplateCode, 0u);
    EXPECT_TRUE(hashIs(sp.hashSha256, 0x10, false));

    ASSERT_TRUE(item.targetProcess.has_value());
    const ex::ObjectInfo& tp = item.targetProcess->imageInfo;
    EXPECT_EQ(text(tp.filename), u"target.exe");
    EXPECT_EQ(text(tp.path), u"C:\\tp\\");
    EXPECT_TRUE(hashIs(tp.hashSha256, 0, true));

    ASSERT_TRUE(item.sourceObject.has_value());
    EXPECT_EQ(text(item.sourceObject->filename), u"in.dat");
    EXPECT_EQ(text(item.sourceObject->path), u"C:\\so\\");
    EXPECT_TRUE(hashIs(item.sourceObject->hashSha256, 0x30, false));

    // The stale block put in before the call is gone, because neither of the target object's bits
    // is set.
    EXPECT_FALSE(item.targetObject.has_value());
    EXPECT_EQ(item.heuristicState, 0xFFFFFFFFu);
    EXPECT_EQ(item.accountType, 0u);
}

TEST_F(StatisticItemTest, TheTemplateStartsEveryItem) {
    states.values[42] = 3;
    settings.actions[42] = 6;
    // Fills the item as far as the rule allows, so that the next call, with a single bit, has
    // something to clear in the other members.
    ASSERT_TRUE(make(rule(0x3FF), &states));
    ASSERT_TRUE(make(rule(Rule::MaskTargetObjectHash), &states));
    EXPECT_EQ(item.heuristicId, 0u);
    EXPECT_EQ(item.heuristicState, 0xFFFFFFFFu);
    EXPECT_EQ(item.heuristicAction, 0u);
    EXPECT_EQ(item.accountType, 0u);
    EXPECT_FALSE(item.sourceProcess.has_value());
    EXPECT_FALSE(item.targetProcess.has_value());
    EXPECT_FALSE(item.sourceObject.has_value());
    ASSERT_TRUE(item.targetObject.has_value());
    EXPECT_TRUE(hashIs(item.targetObject->hashSha256, 0x40, false));
    // Read after two builds: had either written into the shared template instead of a copy, the
    // state or the target object would show here and leak into later items.
    const ex::StatisticItem& model = zd::detail::itemTemplate();
    EXPECT_EQ(model.heuristicState, 0xFFFFFFFFu) << "the template itself is never changed";
    EXPECT_FALSE(model.targetObject.has_value());
}

}  // namespace
