// The saves' table of known row ids stays within its bounds however many values pass through it.
#include <gtest/gtest.h>
#include <storage/interned_ids.h>

#include <string>

namespace {

using zd::InternedIds;

TEST(InternedIdsTest, AFullTableStartsAfreshRatherThanGrow) {
    InternedIds ids;
    for (std::size_t i = 0; i < InternedIds::MaxIds; ++i) {
        const std::u16string text =
            u"t" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + std::u16string(i / 26 + 1, u'x');
        ids.AddText(text, static_cast<std::int64_t>(i));
        ids.AddObject({static_cast<std::int64_t>(i), 0}, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(ids.FindText(u"tax"), 0);
    EXPECT_EQ(ids.FindObject({0, 0}), 0);
    ids.AddText(u"one more", 99);
    ids.AddObject({-1, -1}, 99);
    EXPECT_EQ(ids.FindText(u"tax"), std::nullopt);
    EXPECT_EQ(ids.FindObject({0, 0}), std::nullopt);
    EXPECT_EQ(ids.FindText(u"one more"), 99);
    EXPECT_EQ(ids.FindObject({-1, -1}), 99);

    // Long values count by their bytes.
    const std::string half(InternedIds::MaxValueBytes / 2, 'a');
    ids.AddBlob(half, 1);
    ids.AddBlob(half + "b", 2);
    EXPECT_EQ(ids.FindBlob(half), std::nullopt);
    EXPECT_EQ(ids.FindBlob(half + "b"), 2);
}

TEST(InternedIdsTest, IdsLastOnlyFromOneCommitToTheNextBeginOfTheSameVersion) {
    InternedIds ids;
    ids.Begin(5);
    ids.AddText(u"a", 1);
    ids.Settle(6);
    ids.Begin(6);
    EXPECT_EQ(ids.FindText(u"a"), 1);  // nothing changed the file between
    ids.Begin(6);                      // the last save did not commit
    EXPECT_EQ(ids.FindText(u"a"), std::nullopt);
    ids.AddText(u"a", 1);
    ids.Settle(7);
    ids.Begin(8);  // something else committed
    EXPECT_EQ(ids.FindText(u"a"), std::nullopt);
    ids.AddText(u"a", 1);
    ids.Settle(0);  // SQLite could not tell
    ids.Begin(0);
    EXPECT_EQ(ids.FindText(u"a"), std::nullopt);
}

}  // namespace
