/*
 * Pins down the texts of result codes and the translation of Windows error numbers into result
 * codes, each as a table of inputs and exact outputs. Three lookups are covered: one in the
 * general table, one in the platform table, and one that chooses between the two by the code
 * itself. Many rows sit just beside a listed code, so an entry that slips by one place shows up.
 */
#include <component/oxq/rtl/result.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using oxq::result_t;

// The tables are ASCII; a narrow copy prints readably in a failure message.
std::string ascii(const char16_t* text) {
    std::string out;
    // A null text gives an empty string, so a lookup that returned null would fail the comparison
    // instead of crashing the test.
    for (; text && *text; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

struct TextCase {
    result_t code;
    const char* text;
};

TEST(ResultCodeText, GeneralTable) {
    const TextCase cases[] = {
        {0x00000000, "No error"},
        {0x00000001, "False"},
        {0x80000001, "Interface not supported"},
        {0x80000041, "Out of memory"},
        {0x80000046, "Invalid argument"},
        {0x80000047, "Unknown result code"},  // between listed codes
        {0x8000004B, "Unspecified error"},
        {0x8000004E, "Unknown result code"},
        {0x80000072, "Unknown exception"},
        {0x80000073, "Unknown result code"},  // the contract violations have no text
        {0x80000075, "Unknown result code"},
        {0x80000076, "Meta information not found"},
        {0x80000103, "Wrong settings type"},
        {0x80000180, "Property not found"},
        {0x80000221, "Operation timeout"},
        {0x80010102, "Unknown result code"},  // a platform code is not in this table
        {0x00000002, "Unknown result code"},
        {0xFFFFFFFF, "Unknown result code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii(oxq::GetResultCodeText(c.code)), c.text) << std::hex << "code 0x" << c.code;
    }
}

TEST(ResultCodeText, PlatformTable) {
    // The rows stand on both edges of the two listed runs, 0x80010100 to 0x80010109 and 0x80010110
    // to 0x80010115, and on the codes directly outside them.
    const TextCase cases[] = {
        {0x80010100, "Unspecified platform error"},
        {0x80010105, "Already exists"},
        {0x80010109, "Invalid path name"},
        {0x8001010A, "Unknown platform result code"},  // the gap before 0x80010110
        {0x8001010F, "Unknown platform result code"},
        {0x80010110, "Cannot open an anonymous level security token"},
        {0x80010115, "Memory mapping failed"},
        {0x80010116, "Unknown platform result code"},
        {0x800100FF, "Unknown platform result code"},
        {0x80000046, "Unknown platform result code"},  // a general code is not in this table
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii(oxq::GetPlatformResultCodeText(c.code)), c.text) << std::hex << "code 0x" << c.code;
    }
}

TEST(ResultCodeText, TableChoiceIgnoresTopBit) {
    // The top bit has no say in which table is used, but the lookup still compares the whole code:
    // 0x00010102 goes to the platform table and gets that table's unknown text.
    const TextCase cases[] = {
        {0x00010005, "Unknown platform result code"},
        {0x00010102, "Unknown platform result code"},
        {0x80010106, "Wait abandoned"},
        {0x80000046, "Invalid argument"},
        {0x00000001, "False"},
        {0x80020000, "Unknown result code"},  // facility 2 goes to the general table
        {0x80070005, "Unknown result code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii(oxq::GetAnyResultCodeText(c.code)), c.text) << std::hex << "code 0x" << c.code;
    }
}

TEST(ResultFromWin32Error, TableAndWrappedErrors) {
    struct Case {
        std::uint32_t value;
        result_t expected;
    };
    // Several numbers can share a result, such as 80 and 183, so the translation cannot be
    // reversed. 0xC0070057 has 0x007 in bits 16 to 27, so its low bits, 0x57 or 87, are looked up
    // and give 0x80000046. A result code is not recognised as input: 0x80010102 comes out as
    // 0x80010100.
    const Case cases[] = {
        {0, 0},
        {1, 0x80000042},
        {2, 0x80010102},
        {3, 0x80010103},
        {5, 0x80000045},
        {8, 0x80000041},
        {32, 0x80010104},
        {33, 0x80010104},
        {80, 0x80010105},
        {87, 0x80000046},
        {122, 0x80000044},
        {183, 0x80010105},
        {267, 0x80010103},
        {1347, 0x80010110},
        {1460, 0x80000221},
        {14001, 0x80010108},
        // Unlisted numbers keep their number under facility 7.
        {4, 0x80070004},
        {0xFFFF, 0x8007FFFF},
        // Success HRESULTs.
        {0x00010000, 0},
        {0x00020000, 0},
        {0x7FFFFFFF, 0},
        // Wrapped Windows errors are translated by their low 16 bits; only bits 16 to 27 are tested.
        {0x80070002, 0x80010102},
        {0x80070005, 0x80000045},
        {0x90070005, 0x80000045},
        {0xC0070057, 0x80000046},
        {0x80070004, 0x80070004},
        // Any other failure.
        {0x80040005, 0x80010100},
        {0x80010102, 0x80010100},
        {0xFFFFFFFF, 0x80010100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oxq::ResultFromWin32Error(c.value), c.expected) << std::hex << "value 0x" << c.value;
    }
}

}  // namespace
