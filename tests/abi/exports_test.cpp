/*
 * Runs nm on the built library and compares the names it defines with the exact expected set, so
 * an extra export fails the test as surely as a lost one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The dynamic symbol table holds the three entry points and nothing else of the library's own.
TEST(Exports, ExactlyTheThreeEntryPoints) {
#if defined(_WIN32)
    GTEST_SKIP() << "a DLL has no dynamic symbol table; its export directory is read by objdump "
                    "on the build machine (test abi.ExportDirectory)";
#else
    FILE* const nm = popen("nm -D --defined-only '" ZD_LIBRARY_PATH "'", "r");
    ASSERT_NE(nullptr, nm);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string value, type, name;
        // Only a line that splits into value, type and name counts; the set makes nm's order
        // irrelevant.
        if (fields >> value >> type >> name) names.insert(name);
    }
    ASSERT_EQ(0, pclose(nm));
    EXPECT_EQ((std::set<std::string>{"_Z9GetTracerv", "oxqCanUnloadModule", "oxqGetObjectFactory"}), names);
#endif
}

}  // namespace
