/*
 * Checks how names of updated files become flag bits and what the main object's verify, handle and
 * rollback operations do with those bits. A file name gives 1, 2 or 0; getUpdateFlags ORs these
 * over a category list or a storage's entries, and VerifyUpdate and HandleUpdate build on that
 * result. Each operation receives a state assembled from fixture members, so stored flags and
 * posted notifications remain visible after the call. Most expectations compare whole trace lines
 * by level, which means wording, tabs and order in the traced code are part of what is tested.
 */
#include <component/oxq/rtl/allocator.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <core/update_flags.h>
#include <core/update_handling.h>
#include <gtest/gtest.h>
#include <host/allocator.h>
#include <host/file_storage.h>
#include <host/info_notifier.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/thread_pool.h>
#include <host/tracer.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace results = oxq::results;
using app_core::service_manager::StorageUpdateEntry;
using app_core::service_manager::StorageUpdateInfo;
using app_core::service_manager::UpdateCategory;
using app_core::service_manager::UpdateFileInfo;
using Categories = oxq::types::vector_t<UpdateCategory>;

// Records are compared as complete strings, so the tabs and the quoting of the function name must
// match the traced prefix exactly; each test appends just the message text.
const std::string GetUpdateFlags = "zd\tzd::`anonymous-namespace'::getUpdateFlags\t";
const std::string Validate = "zd\tzd::`anonymous-namespace'::validateUpdatableFiles\t";

oxq::string16_t str(const std::u16string& text) {
    return oxq::string16_t(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Keeps the order of the given pairs, because the expected trace lines follow the order in which
// categories and files are visited.
Categories categories(const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& list) {
    Categories out;
    for (const auto& [name, files] : list) {
        UpdateCategory category;
        category.name = str(name);
        for (const auto& file : files) {
            UpdateFileInfo info;
            info.name = str(file);
            category.files.push_back(info);
        }
        out.push_back(category);
    }
    return out;
}

// The number beside each file name is its status, which decides whether getUpdateFlags counts the
// entry at all.
StorageUpdateInfo storageInfo(const std::u16string& name,
                              const std::vector<std::pair<std::u16string, std::uint32_t>>& entries) {
    StorageUpdateInfo info;
    info.name = str(name);
    for (const auto& [file, status] : entries) {
        StorageUpdateEntry entry;
        entry.name = str(file);
        entry.status = status;
        info.entries.push_back(entry);
    }
    return info;
}

// Spells the pointer as lower-case hex with "0x" in front instead of using %p, whose form varies
// by platform. The buffer is ample: a 64-bit address needs 2 + 16 characters and the terminator,
// 19 of 32.
std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

// The flag functions trace through the module-wide tracer, the main object's operations through
// its own; the fixture keeps them apart. The notifications go through the real scheduler to a
// running pool and the locator's notifier.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The slot is shared by the whole module and gets a plain pointer, so TearDown has to
        // clear it before the fixture's tracer goes away.
        oxq::module::detail::TracerSlot().store(moduleTracer.get());
        locator->Add<vx::IHeuristicInfoChangedNotifier>(notifier.get());
        // A fatal failure here makes the test framework skip the test body, so no test waits for a
        // pool that did not start. TearDown still runs.
        ASSERT_EQ(hostPool->Init(0, 0), results::NoError);
    }
    void TearDown() override {
        // The pool is stopped before it is deinitialized, and both happen while the notifier and
        // the locator used by its tasks still exist.
        hostPool->Stop();
        hostPool->Deinit();
        oxq::module::detail::TracerSlot().store(nullptr);
    }

    // Built anew for each call, yet the operations act on the fixture's own members: flags written
    // by one HandleUpdate are still in updateFlags when the next state is made.
    zd::update::MainObjectState state() {
        return {&self, mainTracer.get(), locator.get(), pool, lock, updateFlags};
    }

    // The notifications posted so far, each of them run and heard by the locator's notifier.
    std::uint64_t notifications() {
        // Waits until the tasks accepted so far have run before it reads the notifier, which would
        // otherwise race with the worker. Equal counts mean that each accepted task called the
        // notifier once. The total covers the whole test, not just the last operation, so callers
        // compare against a running sum.
        const std::uint64_t posted = hostPool->TasksAccepted();
        EXPECT_TRUE(hostPool->WaitForTasksRun(posted, std::chrono::seconds(10)));
        EXPECT_EQ(notifier->Calls(), posted);
        return posted;
    }

    host::Ref<host::Tracer> moduleTracer = host::make<host::Tracer>();
    host::Ref<host::Tracer> mainTracer = host::make<host::Tracer>();
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::InfoNotifier> notifier = host::make<host::InfoNotifier>();
    host::Ref<host::ThreadPool> hostPool = host::make<host::ThreadPool>(1);
    // Initialized from hostPool, so it must be declared after it. Members are destroyed in reverse
    // order, which also releases this reference before hostPool's own.
    oxq::objptr_t<oxq::IThreadPool> pool{hostPool.get()};
    oxq::CriticalSection lock;
    // A start value that no combination of the bits 1 and 2 can produce, so a test can tell "never
    // written" from "written as 0".
    std::uint32_t updateFlags = 0xDEADu;
    int self = 0;  // stands for the main object's address
};

TEST(UpdateFileFlags, NamesMatchWholeWithoutRegardToCase) {
    struct Case {
        std::u16string name;
        std::uint32_t flags;
    };
    // Bit 1 stands for the library and bit 2 for either rule file. The zeros show that nothing but
    // letter case is forgiven: a directory in front with either separator, a longer or shorter
    // ending, a trailing blank and an empty name all miss.
    const Case cases[] = {
        {u"zandrel.dll", 1},          {u"ZANDREL.DLL", 1},           {u"heuristics.xms", 2},
        {u"Heuristics.XMS", 2},       {u"HEURISTICS_LOC.xms", 2},    {u"heuristics_loc.xms", 2},
        {u"bases/heuristics.xms", 0}, {u"bases\\heuristics.xms", 0}, {u"/heuristics.xms", 0},
        {u"heuristics.xms.bak", 0},   {u"heuristics.xm", 0},         {u"", 0},
        {u"zandrel.dll ", 0},         {u"\u0130euristics.xms", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zd::getFileUpdateFlags(str(c.name)), c.flags)
            << std::string(c.name.begin(), c.name.end());  // the names are ASCII but one
    }
    // 'A', 'B' and 'C' are lowered and the slash becomes a backslash, while U+00C4 stays although
    // it has a lower-case form: folding is ASCII only.
    EXPECT_EQ(std::u16string(zd::normalizeUpdateFileName(str(u"A/B\\C\u00C4")).c_str()), u"a\\b\\c\u00C4")
        << "only '/' and 'A' to 'Z' change";
}

TEST_F(UpdateTest, CategoryFlagsComeOnlyFromVx2) {
    struct Case {
        const char* name;
        Categories list;
        std::uint32_t flags;
        // The complete trace at level 700, in order. Category names appear in lower case and file
        // names as given; files of a category other than vx2 leave no line, which shows they are
        // not examined.
        std::vector<std::string> lines;
    };
    // In "library and rules" the three files give 1, 2 and 0, ORed to 3. In "two categories" the
    // first zandrel.dll sits under an empty name and adds nothing, so the 1 comes from the Vx2
    // entry alone.
    const Case cases[] = {
        {"upper-case VX2",
         categories({{u"VX2", {u"Heuristics.XMS"}}}),
         2,
         {GetUpdateFlags + "category: 'vx2'", GetUpdateFlags + "filename: 'Heuristics.XMS'"}},
        {"vx3", categories({{u"vx3", {u"heuristics.xms"}}}), 0, {GetUpdateFlags + "category: 'vx3'"}},
        {"trailing blank",
         categories({{u"vx2 ", {u"heuristics.xms"}}}),
         0,
         {GetUpdateFlags + "category: 'vx2 '"}},
        {"library and rules",
         categories({{u"vx2", {u"zandrel.dll", u"heuristics_loc.xms", u"readme.txt"}}}),
         3,
         {GetUpdateFlags + "category: 'vx2'", GetUpdateFlags + "filename: 'zandrel.dll'",
          GetUpdateFlags + "filename: 'heuristics_loc.xms'", GetUpdateFlags + "filename: 'readme.txt'"}},
        {"same files elsewhere",
         categories({{u"Other", {u"zandrel.dll", u"heuristics.xms"}}}),
         0,
         {GetUpdateFlags + "category: 'other'"}},
        {"two categories",
         categories({{u"", {u"zandrel.dll"}}, {u"Vx2", {u"zandrel.dll"}}}),
         1,
         {GetUpdateFlags + "category: ''", GetUpdateFlags + "category: 'vx2'",
          GetUpdateFlags + "filename: 'zandrel.dll'"}},
        {"no categories", Categories(), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tracer lives as long as the test, so lines of the previous case would otherwise be
        // counted in this one.
        moduleTracer->Clear();
        EXPECT_EQ(zd::getUpdateFlags(c.list), c.flags);
        EXPECT_EQ(moduleTracer->LinesAt(700), c.lines);
        // Compares the count over all levels with the lines expected at 700, so an additional
        // record at another level, such as an error at 500, fails the case.
        EXPECT_EQ(moduleTracer->Lines().size(), c.lines.size());
    }
}

TEST_F(UpdateTest, StorageFlagsCountOnlyStatusOneAndTwo) {
    // Status 0 and 3 drop both spellings of the library. The two rule files, with status 1 and 2,
    // give 2 | 2 = 2, so repeated hits do not add up. Skipped entries are not traced either.
    const StorageUpdateInfo info = storageInfo(
        u"bases",
        {{u"zandrel.dll", 0}, {u"heuristics.xms", 1}, {u"ZANDREL.DLL", 3}, {u"heuristics_loc.xms", 2}});
    EXPECT_EQ(zd::getUpdateFlags(info), 2u) << "the library's entries have status 0 and 3";
    EXPECT_EQ(moduleTracer->LinesAt(700),
              (std::vector<std::string>{GetUpdateFlags + "storage: 'bases'",
                                        GetUpdateFlags + "file: 'heuristics.xms', status: 1",
                                        GetUpdateFlags + "file: 'heuristics_loc.xms', status: 2"}));

    // Statuses 1 and 2 weigh the same: 1 for the library ORed with 2 for the rules is 3. The
    // storage's name is no filter, unlike a category's, which has to be vx2.
    EXPECT_EQ(zd::getUpdateFlags(storageInfo(u"s", {{u"zandrel.dll", 2}, {u"heuristics.xms", 1}})), 3u);
}

// The first category yields 2 before the second one's name is copied and the allocation fails.
// getUpdateFlags catches the exception, traces it and returns what it has, so callers see a
// partial result instead of an exception.
TEST_F(UpdateTest, FailureWhileComputingKeepsTheFlagsSoFar) {
    auto allocator = host::make<host::Allocator>();
    Categories list = categories({{u"vx2", {u"heuristics.xms"}}});
    UpdateCategory failing;
    // Longer than the inline buffer, so the copy the flags are computed on needs this allocator.
    failing.name = oxq::string16_t(u"a category with a long name", oxq::Allocator<char16_t>(allocator.get()));
    failing.files = categories({{u"", {u"zandrel.dll"}}})[0].files;
    list.push_back(failing);
    // Armed only once the list is complete, because building the long name draws on the same
    // allocator and would otherwise use up the failure.
    allocator->FailAllocation(1);

    EXPECT_EQ(zd::getUpdateFlags(list), 2u);
    // The second category is not vx2 and would add nothing even if it were read, so the value 2
    // alone does not prove that the copy failed; this record does.
    EXPECT_EQ(moduleTracer->LinesAt(500), std::vector<std::string>{GetUpdateFlags + "error: std::bad_alloc"});
}

TEST_F(UpdateTest, VerifyUpdateOfCategoriesTracesTheFlagsAfterTheirOwnRecords) {
    // One tracer for both, as in the component, to show the order.
    oxq::module::detail::TracerSlot().store(mainTracer.get());
    const Categories list = categories({{u"vx2", {u"zandrel.dll"}}});
    EXPECT_EQ(zd::update::VerifyUpdate(state(), list), results::NoError);
    // The flags are computed while VerifyUpdate's record is being prepared, so the records of
    // getUpdateFlags come out before the line that shows their result.
    EXPECT_EQ(mainTracer->LinesAt(700),
              (std::vector<std::string>{
                  GetUpdateFlags + "category: 'vx2'", GetUpdateFlags + "filename: 'zandrel.dll'",
                  "zd\tzd::Zandrel::VerifyUpdate\t" + address(&self) + ", flags: 00000001"}));
    EXPECT_EQ(updateFlags, 0xDEADu) << "verifying stores nothing";
    EXPECT_EQ(notifications(), 0u);
}

// Only the main object's tracer refuses the level. The module's tracer still accepts it, so any
// run of getUpdateFlags would leave lines there.
TEST_F(UpdateTest, VerifyUpdateComputesNothingWhenLevel700IsRefused) {
    mainTracer->RefuseLevel(700);
    const Categories list = categories({{u"vx2", {u"heuristics.xms"}}});
    EXPECT_EQ(zd::update::VerifyUpdate(state(), list), results::NoError);
    EXPECT_TRUE(moduleTracer->Lines().empty()) << "getUpdateFlags ran although the record was refused";

    auto storage = host::make<host::FileStorage>();
    EXPECT_EQ(zd::update::VerifyUpdate(state(), storage.get(), storageInfo(u"s", {{u"heuristics.xms", 1}})),
              results::NoError);
    EXPECT_TRUE(moduleTracer->LinesAt(700).empty());
    EXPECT_EQ(storage->GetItemsCalls(), 1u) << "the file check does not depend on tracing";
}

TEST_F(UpdateTest, VerifyUpdateOfAStorageRefusesAnEmptyRuleFile) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, std::uint64_t>> items;
        // Zero lets GetItems succeed; another value is the code it returns.
        oxq::result_t getItemsFailure;
        oxq::result_t expected;
        std::vector<std::string> moduleLines;  // at 300
    };
    // Only rule files of size 0 are refused, by whole name in any case; an empty library passes.
    // The check ends at the first hit, so two empty rule files give one record. When GetItems
    // fails, its own code is returned and the empty file in the list is not reported.
    const Case cases[] = {
        {"empty rule file and library",
         {{u"zandrel.dll", 0}, {u"Heuristics.xms", 0}},
         0,
         results::BasesCorrupted,
         {Validate + "File 'heuristics.xms' is empty"}},
        {"first empty rule file ends the check",
         {{u"HEURISTICS_LOC.XMS", 0}, {u"heuristics.xms", 0}},
         0,
         results::BasesCorrupted,
         {Validate + "File 'heuristics_loc.xms' is empty"}},
        {"only the library empty", {{u"zandrel.dll", 0}, {u"heuristics.xms", 10}}, 0, results::NoError, {}},
        {"empty file of another name",
         {{u"bases/heuristics.xms", 0}, {u"other.xms", 0}},
         0,
         results::NoError,
         {}},
        {"GetItems fails",
         {{u"heuristics.xms", 0}},
         results::AccessDenied,
         results::AccessDenied,
         {Validate + "expr: 'storage->GetItems(OXQ_TEXT16(\"/\"), files)' failed with res: 80000045"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto storage = host::make<host::FileStorage>();
        for (const auto& [name, size] : c.items) storage->AddItem(name, size);
        storage->FailWith(c.getItemsFailure);
        moduleTracer->Clear();
        mainTracer->Clear();

        // The update info has no entries, so the outcome rests on the storage's items alone.
        EXPECT_EQ(zd::update::VerifyUpdate(state(), storage.get(), storageInfo(u"s", {})), c.expected);
        EXPECT_EQ(storage->Paths(), std::vector<std::u16string>{u"/"});
        EXPECT_EQ(moduleTracer->LinesAt(300), c.moduleLines);
        std::vector<std::string> mainLines;
        // A failure is traced twice at level 300, by the check through the module's tracer and by
        // VerifyUpdate through its own. A success leaves both empty.
        if (oxq::Failed(c.expected)) {
            char code[9];
            std::snprintf(code, sizeof code, "%08x", c.expected);
            mainLines.push_back(
                std::string("zd\tzd::Zandrel::VerifyUpdate\texpr: 'validateUpdatableFiles(storage)' ") +
                "failed with res: " + code);
        }
        EXPECT_EQ(mainTracer->LinesAt(300), mainLines);
        // Only the test's own reference is left, so no path through VerifyUpdate, failures
        // included, keeps the storage alive.
        EXPECT_EQ(storage->RefCount(), 1u);
    }
}

// A null storage skips the check for empty files, but the flags are still computed from the
// entries and traced: heuristics.xms with status 1 gives 2.
TEST_F(UpdateTest, VerifyUpdateWithoutStorageAccepts) {
    EXPECT_EQ(zd::update::VerifyUpdate(state(), nullptr, storageInfo(u"s", {{u"heuristics.xms", 1}})),
              results::NoError);
    EXPECT_EQ(mainTracer->LinesAt(700), std::vector<std::string>{"zd\tzd::Zandrel::VerifyUpdate\t" +
                                                                 address(&self) + ", flags: 00000002"});
    EXPECT_TRUE(mainTracer->LinesAt(300).empty());
    EXPECT_TRUE(moduleTracer->LinesAt(300).empty());
}

TEST_F(UpdateTest, HandleUpdateStoresTheFlagsAndNotifiesForRuleFiles) {
    struct Step {
        const char* name;
        Categories list;
        std::uint32_t flags;
        std::size_t notifications;  // in all, after this step
    };
    // The steps share one state, and only flags containing bit 2 post a notification: 3 posts the
    // first, 1 and 0 post none, and 2 posts the second, hence the totals 1, 1, 1, 2.
    const Step steps[] = {
        {"library and rules", categories({{u"vx2", {u"zandrel.dll", u"heuristics.xms"}}}), 3, 1},
        {"library only", categories({{u"vx2", {u"ZANDREL.dll"}}}), 1, 1},
        {"nothing known", categories({{u"vx2", {u"readme.txt"}}}), 0, 1},
        {"rules again", categories({{u"vx2", {u"heuristics_loc.xms"}}}), 2, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        mainTracer->Clear();
        EXPECT_EQ(zd::update::HandleUpdate(state(), s.list), results::NoError);
        EXPECT_EQ(updateFlags, s.flags) << "replaced, not ORed";
        char flags[9];
        std::snprintf(flags, sizeof flags, "%08x", s.flags);
        EXPECT_EQ(mainTracer->LinesAt(700),
                  (std::vector<std::string>{"zd\tzd::Zandrel::HandleUpdate\t" + address(&self),
                                            std::string("zd\tzd::Zandrel::handleUpdate\tflags: ") + flags}));
        // Stops the test on a mismatch, because the totals expected of later steps build on this
        // one.
        ASSERT_EQ(notifications(), s.notifications);
    }
}

TEST_F(UpdateTest, HandleUpdateOfAStorage) {
    EXPECT_EQ(
        zd::update::HandleUpdate(state(), storageInfo(u"s", {{u"heuristics.xms", 2}, {u"zandrel.dll", 1}})),
        results::NoError);
    EXPECT_EQ(updateFlags, 3u);
    EXPECT_EQ(notifications(), 1u);

    // The second update replaces 3 with 0 and posts nothing, so the total stays at 1.
    EXPECT_EQ(zd::update::HandleUpdate(state(), storageInfo(u"s", {{u"heuristics.xms", 0}})),
              results::NoError);
    EXPECT_EQ(updateFlags, 0u) << "an entry with status 0 does not count";
    EXPECT_EQ(notifications(), 1u);
}

TEST_F(UpdateTest, RollbackChangesNothing) {
    // Starts from flags 2 and one notification, so a rollback that reset the flags or notified
    // again would show.
    ASSERT_EQ(zd::update::HandleUpdate(state(), categories({{u"vx2", {u"heuristics.xms"}}})),
              results::NoError);
    mainTracer->Clear();
    EXPECT_EQ(zd::update::RollbackUpdate(state()), results::NoError);
    EXPECT_EQ(updateFlags, 2u);
    EXPECT_EQ(notifications(), 1u);
    EXPECT_EQ(mainTracer->Lines().size(), 1u);
    EXPECT_EQ(mainTracer->LinesAt(700),
              std::vector<std::string>{"zd\tzd::Zandrel::RollbackUpdate\t" + address(&self)});
}

}  // namespace
