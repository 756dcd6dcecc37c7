// The datasets of an opened file: which statement each member holds, and the empty database.
#include <db/statement.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;
using zd::Storage;
using zd::StorageTestAccess;

// The text SQLite reports back for a statement is UTF-8; the storage's texts are ASCII.
std::string utf8(const char16_t* text) {
    std::string out;
    // Each unit is cut to one byte, which equals its UTF-8 form only up to 0x7F; a text beyond
    // ASCII would make the comparison below fail.
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

TEST_F(StorageTest, EveryMemberHoldsItsOwnStatement) {
    zd::Storage storage(FileName().c_str(), nullptr);
    const auto statements = StorageTestAccess::Statements(storage);
    // Guards against a member left out of the list, which the loop below could not notice; the
    // number changes with the list.
    EXPECT_EQ(statements.size(), 40u);
    // Text alone cannot show that two members share one statement, so the addresses are collected
    // too: a shared one enters the set once and leaves it smaller than the list.
    std::set<const db::Statement*> distinct;
    for (const auto& s : statements) {
        // Fatal, because the statement is dereferenced just below.
        ASSERT_NE(s.statement, nullptr) << s.name;
        distinct.insert(s.statement);
        const char* prepared = sqlite3_sql(s.statement->Handle());
        // sqlite3_sql gives null for a null handle, and a std::string must not be built from null.
        EXPECT_EQ(std::string(prepared ? prepared : "(none)"), utf8(s.sql)) << s.name;
    }
    EXPECT_EQ(distinct.size(), statements.size());
}

TEST(StorageDatasets, EmptyDatabaseIsRefused) {
    const zd::DatabasePtr none;
    const struct {
        const char* name;
        // Wrapped in a function so that the constructor or CreateTable runs inside the try block,
        // not while the table is built.
        std::function<void()> call;
    } cases[] = {
        {"DatasetText", [&] { Storage::DatasetText{none}; }},
        {"DatasetBlob", [&] { Storage::DatasetBlob{none}; }},
        {"DatasetObject", [&] { Storage::DatasetObject{none}; }},
        {"DatasetProcess", [&] { Storage::DatasetProcess{none}; }},
        {"DatasetTempId", [&] { Storage::DatasetTempId{none}; }},
        {"DatasetDetect", [&] { Storage::DatasetDetect{none}; }},
        {"DatasetDetectExt", [&] { Storage::DatasetDetectExt{none}; }},
        {"DatasetEjectedData", [&] { Storage::DatasetEjectedData{none}; }},
        {"DatasetText::CreateTable", [&] { Storage::DatasetText::CreateTable(none); }},
        {"DatasetBlob::CreateTable", [&] { Storage::DatasetBlob::CreateTable(none); }},
        {"DatasetObject::CreateTable", [&] { Storage::DatasetObject::CreateTable(none); }},
        {"DatasetProcess::CreateTable", [&] { Storage::DatasetProcess::CreateTable(none); }},
        {"DatasetDetect::CreateTable", [&] { Storage::DatasetDetect::CreateTable(none); }},
        {"DatasetDetectExt::CreateTable", [&] { Storage::DatasetDetectExt::CreateTable(none); }},
        {"DatasetEjectedData::CreateTable", [&] { Storage::DatasetEjectedData::CreateTable(none); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only when the call returned; it is not fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "db is null") << c.name;
        }
    }
}

}  // namespace
