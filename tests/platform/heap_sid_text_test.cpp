// The process heap, security identifiers and lower-casing.

#include <gtest/gtest.h>
#include <platform/win32.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wine.h"

namespace {

// Checks three separate groups of Win32 calls: process heap blocks, security identifiers and
// in-place lower-casing. The SID tests build their input as raw bytes with SidBytes, spoil the
// revision through withRevision where needed, and pass a pointer into that object to the calls.
// Expected failures start from Untouched so that the error read afterwards must come from the
// call. Behaviour that Windows or Wine does not share is guarded out or skipped.
constexpr DWORD Untouched = 0xDEADBEEF;

TEST(ProcessHeap, AllocatesZeroedAndEmptyBlocks) {
    const HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);

    auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 256));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(zeroed[i], 0) << "byte " << i;
    }
    EXPECT_TRUE(HeapFree(heap, 0, zeroed));

    // Both empty blocks are alive at once, so distinct addresses show that each request gets a
    // block of its own.
    void* empty1 = HeapAlloc(heap, 0, 0);
    void* empty2 = HeapAlloc(heap, 0, 0);
    EXPECT_NE(empty1, nullptr) << "0 bytes is still a block";
    EXPECT_NE(empty1, empty2);
    EXPECT_TRUE(HeapFree(heap, 0, empty1));
    EXPECT_TRUE(HeapFree(heap, 0, empty2));
    // Freeing null counts as success, so callers need no check before HeapFree.
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

#if !defined(_WIN32)
TEST(ProcessHeap, IsTheCHeapAndKnowsOnlyItself) {
    // A module that frees with the C heap frees what the process heap gave.
    void* block = HeapAlloc(GetProcessHeap(), 0, 32);
    ASSERT_NE(block, nullptr);
    // This pairing holds only while HeapAlloc returns the C allocator's pointer unchanged; a
    // header placed before the block would break it.
    std::free(block);

    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1234));
    SetLastError(Untouched);
    // A handle other than the process heap's yields null and ERROR_INVALID_HANDLE; it does not
    // fall back to the process heap.
    EXPECT_EQ(HeapAlloc(bogus, 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
#endif

// A SID of NT authority 5 with the given sub-authorities, laid out in its binary form.
struct SidBytes {
    // Alignment to 4 lets sub-authorities be read in place as DWORDs. The room is 8 + 4 * 16 = 72
    // bytes, one sub-authority beyond the valid maximum of 15, so that the oversized case can be
    // built.
    alignas(4) BYTE bytes[8 + 4 * 16] = {};

    // At most 16 values fit, and nothing here checks the count. SidBytes{18} gives revision 1,
    // count 1, authority 5 in byte 7 and the value 18 in bytes 8 to 11, for a SID of 12 bytes.
    SidBytes(std::initializer_list<DWORD> subAuthorities) {
        bytes[0] = 1;
        bytes[1] = static_cast<BYTE>(subAuthorities.size());
        // The authority is six bytes, 2 to 7, with the most significant first, so a small value
        // sits in the last one.
        bytes[7] = 5;
        BYTE* p = bytes + 8;
        for (DWORD sub : subAuthorities) {
            std::memcpy(p, &sub, 4);
            p += 4;
        }
    }
    // The pointer refers to this object's own array and is valid only as long as the object lives.
    PSID sid() { return bytes; }
};

// The SID arrives by value, so the caller's object keeps its revision.
SidBytes withRevision(BYTE revision, SidBytes sid) {
    sid.bytes[0] = revision;
    return sid;
}

TEST(Sid, ValidityFollowsRevisionAndCount) {
    // The expected length is 8 + 4 * count: 12 for one sub-authority, 8 for none and 68 for
    // fifteen.
    const struct {
        SidBytes sid;
        BOOL valid;
        DWORD length;  // when valid
        const char* label;
    } cases[] = {
        {SidBytes{18}, TRUE, 12, "S-1-5-18"},
        {SidBytes{}, TRUE, 8, "no sub-authority"},
        {SidBytes{21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, TRUE, 68, "15 sub-authorities"},
        {SidBytes{21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, FALSE, 0, "16 sub-authorities"},
        {withRevision(2, SidBytes{18}), FALSE, 0, "revision 2"},
        {withRevision(0, SidBytes{18}), FALSE, 0, "revision 0"},
    };
    // Rows are copied because sid() is not const and the table is.
    for (auto c : cases) {
        EXPECT_EQ(IsValidSid(c.sid.sid()), c.valid) << c.label;
        if (c.valid) {
            EXPECT_EQ(GetLengthSid(c.sid.sid()), c.length) << c.label;
        }
    }
    EXPECT_FALSE(IsValidSid(nullptr));
}

// What an invalid SID answers beyond IsValidSid is this layer's own promise.
TEST(Sid, InvalidSidsHaveNoLengthAndAreNeverEqual) {
#if defined(_WIN32)
    // GTEST_SKIP returns from the test, so the checks below are compiled on Windows but do not run
    // there.
    GTEST_SKIP() << "Windows leaves GetLengthSid and EqualSid undefined for an invalid SID";
#endif
    const struct {
        SidBytes sid;
        const char* label;
    } cases[] = {
        {SidBytes{21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "16 sub-authorities"},
        {withRevision(2, SidBytes{18}), "revision 2"},
        {withRevision(0, SidBytes{18}), "revision 0"},
    };
    for (auto c : cases) {
        SetLastError(Untouched);
        EXPECT_EQ(GetLengthSid(c.sid.sid()), 0u) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID) << c.label;
        // An exact copy makes the bytes identical, so a plain byte comparison would call the two
        // equal; validity has to be tested first.
        SidBytes same = c.sid;
        SetLastError(Untouched);
        EXPECT_FALSE(EqualSid(c.sid.sid(), same.sid())) << c.label << ": both invalid";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID) << c.label << ": both invalid";
        // With a valid first SID, the error can come only from examining the second.
        SidBytes valid{18};
        SetLastError(Untouched);
        EXPECT_FALSE(EqualSid(valid.sid(), c.sid.sid())) << c.label << ": second invalid";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID) << c.label << ": second invalid";
    }
}

TEST(Sid, EqualOnlyWhenSameOverTheirLength) {
    // A plain difference sets the last error to ERROR_SUCCESS, which lets a caller tell "not
    // equal" from "invalid". The last row guards against comparing just the shorter SID's values.
    const struct {
        SidBytes a;
        SidBytes b;
        BOOL equal;
        DWORD error;  // when not equal
        const char* label;
    } cases[] = {
        {SidBytes{18}, SidBytes{18}, TRUE, 0, "same"},
        {SidBytes{18}, SidBytes{19}, FALSE, ERROR_SUCCESS, "other sub-authority"},
        {SidBytes{21}, SidBytes{21, 7}, FALSE, ERROR_SUCCESS, "longer with the same prefix"},
    };
    for (auto c : cases) {
        // The byte is at offset 12 for one sub-authority and 16 for two, both still inside the
        // 72-byte array.
        c.b.bytes[8 + 4 * c.b.bytes[1]] = 0xEE;  // a byte past the SID's length plays no part
        SetLastError(Untouched);
        EXPECT_EQ(EqualSid(c.a.sid(), c.b.sid()), c.equal) << c.label;
        if (!c.equal) {
            EXPECT_EQ(GetLastError(), c.error) << c.label;
        }
    }
}

TEST(Sid, PartsAreReadInPlace) {
    SidBytes sid{21, 1000, 2000};
    ASSERT_NE(GetSidIdentifierAuthority(sid.sid()), nullptr);
    EXPECT_EQ(GetSidIdentifierAuthority(sid.sid())->Value[5], 5);
    ASSERT_NE(GetSidSubAuthorityCount(sid.sid()), nullptr);
    EXPECT_EQ(*GetSidSubAuthorityCount(sid.sid()), 3);
    ASSERT_NE(GetSidSubAuthority(sid.sid(), 2), nullptr);
    EXPECT_EQ(*GetSidSubAuthority(sid.sid(), 0), 21u);
    EXPECT_EQ(*GetSidSubAuthority(sid.sid(), 2), 2000u);
    // Sub-authority 1 starts at 8 + 4 * 1 = 12, so the call must return an address inside the SID,
    // not a copy.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(GetSidSubAuthority(sid.sid(), 1)), sid.bytes + 12);
#if !defined(_WIN32)
    SetLastError(Untouched);
    // Three sub-authorities have indexes 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(GetSidSubAuthority(sid.sid(), 3), nullptr) << "index past the count";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
#endif
}

TEST(CharLowerBuff, LowersInPlaceOverTheGivenLength) {
    // Mappings do not share one offset: U+0391 moves by 0x20 to U+03B1, U+0401 by 0x50 to U+0451,
    // and U+0178 goes down to U+00FF. Units that are already lower case, or have no lower-case
    // form, must stay as they are.
    const struct {
        std::u16string text;
        DWORD length;
        std::u16string expected;
        const char* label;
    } cases[] = {
        {u"HeuRistics.XMS", 14, u"heuristics.xms", "ASCII"},
        {u"@[`{09", 6, u"@[`{09", "ASCII neighbours of the letters"},
        {u"\u00C0\u00D6\u00D7\u00D8\u00DE\u00DF\u00E0", 7, u"\u00E0\u00F6\u00D7\u00F8\u00FE\u00DF\u00E0",
         "Latin-1, multiplication sign and sharp s kept"},
        {u"\u0100\u0101\u0136\u0131\u0139\u0147\u0148\u014A\u0176\u0178\u0179\u017D\u017F", 13,
         u"\u0101\u0101\u0137\u0131\u013A\u0148\u0148\u014B\u0177\u00FF\u017A\u017E\u017F",
         "Latin Extended-A"},
        {u"\u0391\u03A3\u03AB\u0401\u0410\u042F\u0436", 7, u"\u03B1\u03C3\u03CB\u0451\u0430\u044F\u0436",
         "Greek and Cyrillic"},
        {u"ABCD", 2, u"abCD", "only length units"},
        {std::u16string(u"A\0B", 3), 3, std::u16string(u"a\0b", 3), "NUL is a unit like any other"},
        {u"", 0, u"", "empty"},
    };
    for (auto c : cases) {
        std::u16string text = c.text;
        // The return value is the number of units processed, not the number changed, so it equals
        // the given length even for text without letters.
        EXPECT_EQ(CharLowerBuffW(reinterpret_cast<LPWSTR>(text.data()), c.length), c.length) << c.label;
        EXPECT_EQ(text, c.expected) << c.label;
    }
}

TEST(CharLowerBuff, DottedCapitalIBecomesPlainI) {
    if (zd::platform::test::RunningUnderWine()) {
        GTEST_SKIP() << "Wine leaves U+0130 as it is";
    }
    // The replacement is a single unit, so the text keeps its length of 2 and "X" stays in its
    // place.
    std::u16string text = u"\u0130X";
    EXPECT_EQ(CharLowerBuffW(reinterpret_cast<LPWSTR>(text.data()), 2), 2u);
    EXPECT_EQ(text, u"ix");
}

}  // namespace
