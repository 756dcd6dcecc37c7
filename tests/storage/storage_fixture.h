#pragma once
// What the storage tests share: a temporary directory addressed by a Z:\ path, the stand-in
// tracer set as the module-wide tracer, a direct sqlite3 connection to inspect or prepare the
// file, and read access to an opened storage's datasets.

#include <component/oxq/rtl/module_state.h>
#include <db/database.h>
#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/tracer.h>
#include <sqlite3.h>
#include <storage/storage.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "datasets.h"

namespace zd {

// Reads what an opened storage holds.
class StorageTestAccess {
public:
    struct NextId {
        const char* table;
        std::int64_t value;
    };
    struct NamedStatement {
        const char* name;
        const db::Statement* statement;
        const char16_t* sql;  // the text it should have been prepared from
    };

    static const char* TagName(const Storage& s) { return s.m_tag.TagName(); }
    static const DatabasePtr& Database(const Storage& s) { return s.m_db; }
    // The next id of each table whose rows carry one, in the order the file's tables are built.
    static std::vector<NextId> NextIds(const Storage& s);
    // Every statement of every dataset, in member order.
    static std::vector<NamedStatement> Statements(const Storage& s);
    // What the storage's record helpers are handed.
    static oxq::RwLock& Lock(Storage& s) { return s.m_lock; }
    static Storage::DatasetDetect& Detect(Storage& s) { return *s.m_detect; }
    static Storage::DatasetTempId& TempId(Storage& s) { return *s.m_tempId; }
};

}  // namespace zd

namespace storage_test {

// A sqlite3 connection of the test's own, UTF-8 and without the storage's pragmas.
// Connections opened while one lives give up on a busy file after 50 ms, for tests that hold a
// file on purpose.
class ShortBusyTimeout {
public:
    ShortBusyTimeout() noexcept : m_saved(db::Database::BusyTimeout()) { db::Database::SetBusyTimeout(50); }
    ~ShortBusyTimeout() { db::Database::SetBusyTimeout(m_saved); }
    ShortBusyTimeout(const ShortBusyTimeout&) = delete;
    ShortBusyTimeout& operator=(const ShortBusyTimeout&) = delete;

private:
    int m_saved;
};

class Sqlite {
public:
    explicit Sqlite(const std::string& path);
    ~Sqlite();
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    // Runs a script; fails the test with the message of a failing statement.
    void Exec(const std::string& script);
    // Column 0 of the first row as integer; -1 without a row.
    std::int64_t Scalar(const std::string& query);
    // Every row, its columns joined by '|' (NULL as "NULL").
    std::vector<std::string> Rows(const std::string& query);
    // How long a statement waits for a file that another connection holds.
    void BusyTimeout(int milliseconds);

private:
    sqlite3* m_db = nullptr;
};

class StorageTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // The database file: native and Z:\ names.
    const std::string& FilePath() const { return m_filePath; }
    const std::u16string& FileName() const { return m_fileName; }
    std::u16string ZName(const std::string& nativePath) const;
    std::string DirPath() const { return m_dir; }

    // The lines traced since the last call, all levels.
    std::vector<host::Tracer::Line> TakeLines();

    // The start of every line the constructor writes, through the storage's address.
    static std::string Head(const zd::Storage* storage);

    // Builds the file through a storage and closes it again.
    void BuildFile();

    host::Ref<host::Tracer> m_tracer;

private:
    std::string m_dir;
    std::string m_filePath;
    std::u16string m_fileName;
};

// Open descriptors of this process that name `path`; the file is closed when there is none.
// On Windows, which cannot count them, 1 while any handle holds the file open.
int OpenDescriptors(const std::string& path);

}  // namespace storage_test
