/*
 * Backs the storage tests with a scratch database file, a tracer whose lines they can read, and
 * SQLite access that does not go through the storage. SetUp fixes the paths and installs the
 * tracer before a test constructs a Storage, because the constructor's trace lines go to whatever
 * tracer is installed then. A test usually prepares the file through its own connection or
 * BuildFile, opens a Storage on the Z: name, and compares the traced lines and counters. It then
 * reads the file back by its native path and counts open descriptors to see that closing released
 * it.
 */
#include "storage_fixture.h"

#include <db/statement.h>

#include "../platform/scratch_dir.h"
#include "schema.h"

#if defined(_WIN32)
#include <platform/win32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zd {

// Callers rely on the positions: the tests read the detect counter as element 4 and compare the
// whole list in this order, so a new table shifts what they see.
std::vector<StorageTestAccess::NextId> StorageTestAccess::NextIds(const Storage& s) {
    return {{"text", s.m_text->m_nextId},     {"blob", s.m_blob->m_nextId},
            {"object", s.m_object->m_nextId}, {"process", s.m_process->m_nextId},
            {"detect", s.m_detect->m_nextId}, {"detectExt", s.m_detectExt->m_nextId}};
}

// The statement pointers are borrowed from the datasets, so the result must not outlive the
// storage. Each entry pairs a member with the constant it is expected to match; a statement added
// to a dataset needs its own line here to be covered.
std::vector<StorageTestAccess::NamedStatement> StorageTestAccess::Statements(const Storage& s) {
    const auto& t = *s.m_text;
    const auto& b = *s.m_blob;
    const auto& o = *s.m_object;
    const auto& p = *s.m_process;
    const auto& tt = *s.m_tempId;
    const auto& d = *s.m_detect;
    const auto& e = *s.m_detectExt;
    const auto& j = *s.m_ejectedData;
    return {
        {"text.m_selectId", t.m_selectId.get(), sql::TextSelectId},
        {"text.m_insert", t.m_insert.get(), sql::TextInsert},
        {"blob.m_selectId", b.m_selectId.get(), sql::BlobSelectId},
        {"blob.m_selectNullId", b.m_selectNullId.get(), sql::BlobSelectNullId},
        {"blob.m_insert", b.m_insert.get(), sql::BlobInsert},
        {"object.m_selectId", o.m_selectId.get(), sql::ObjectSelectId},
        {"object.m_insert", o.m_insert.get(), sql::ObjectInsert},
        {"process.m_selectId", p.m_selectId.get(), sql::ProcessSelectId},
        {"process.m_insert", p.m_insert.get(), sql::ProcessInsert},
        {"tempId.m_selectByCookie", tt.m_selectByCookie.get(), sql::TempIdSelectByCookie},
        {"tempId.m_insert", tt.m_insert.get(), sql::TempIdInsert},
        {"tempId.m_deleteByCookie", tt.m_deleteByCookie.get(), sql::TempIdDeleteByCookie},
        {"detect.m_selectByKey", d.m_selectByKey.get(), sql::DetectSelectByKey},
        {"detect.m_countActive", d.m_countActive.get(), sql::DetectCountActive},
        {"detect.m_countActiveByHeur", d.m_countActiveByHeur.get(), sql::DetectCountActiveByHeur},
        {"detect.m_sumCountActiveByHeur", d.m_sumCountActiveByHeur.get(), sql::DetectSumCountActiveByHeur},
        {"detect.m_selectRecordsByHeur", d.m_selectRecordsByHeur.get(), sql::DetectSelectRecordsByHeur},
        {"detect.m_selectRecordsByIds", d.m_selectRecordsByIds.get(), sql::DetectSelectRecordsByIds},
        {"detect.m_selectRecordsByCookie", d.m_selectRecordsByCookie.get(), sql::DetectSelectRecordsByCookie},
        {"detect.m_selectRecords", d.m_selectRecords.get(), sql::DetectSelectRecords},
        {"detect.m_selectCheckRecords", d.m_selectCheckRecords.get(), sql::DetectSelectCheckRecords},
        {"detect.m_selectIdsByHeur", d.m_selectIdsByHeur.get(), sql::DetectSelectIdsByHeur},
        {"detect.m_selectIds", d.m_selectIds.get(), sql::DetectSelectIds},
        {"detect.m_selectIdHeurByIds", d.m_selectIdHeurByIds.get(), sql::DetectSelectIdHeurByIds},
        {"detect.m_selectIdHeurByCookie", d.m_selectIdHeurByCookie.get(), sql::DetectSelectIdHeurByCookie},
        {"detect.m_insert", d.m_insert.get(), sql::DetectInsert},
        {"detect.m_update", d.m_update.get(), sql::DetectUpdate},
        {"detect.m_updateTypeByIds", d.m_updateTypeByIds.get(), sql::DetectUpdateTypeByIds},
        {"detect.m_updateTypeByCookie", d.m_updateTypeByCookie.get(), sql::DetectUpdateTypeByCookie},
        {"detectExt.m_selectId", e.m_selectId.get(), sql::DetectExtSelectId},
        {"detectExt.m_selectLatestData", e.m_selectLatestData.get(), sql::DetectExtSelectLatestData},
        {"detectExt.m_countByHeur", e.m_countByHeur.get(), sql::DetectExtCountByHeur},
        {"detectExt.m_countByHeurBefore", e.m_countByHeurBefore.get(), sql::DetectExtCountByHeurBefore},
        {"detectExt.m_insert", e.m_insert.get(), sql::DetectExtInsert},
        {"detectExt.m_update", e.m_update.get(), sql::DetectExtUpdate},
        {"detectExt.m_markAllByHeur", e.m_markAllByHeur.get(), sql::DetectExtMarkAllByHeur},
        {"detectExt.m_markOldestByHeur", e.m_markOldestByHeur.get(), sql::DetectExtMarkOldestByHeur},
        {"detectExt.m_deleteByCookie", e.m_deleteByCookie.get(), sql::DetectExtDeleteByCookie},
        {"ejectedData.m_selectData", j.m_selectData.get(), sql::EjectedDataSelectData},
        {"ejectedData.m_saveLatest", j.m_saveLatest.get(), sql::EjectedDataSaveLatest},
    };
}

}  // namespace zd

namespace storage_test {

Sqlite::Sqlite(const std::string& path) {
    // SQLite normally sets the handle even when opening fails, which is why the message can be
    // read from it and the destructor still has something to close.
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
        ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(m_db);
    }
    // Fixtures write many small transactions; the tests never need them on disk.
    sqlite3_exec(m_db, "pragma synchronous = off;", nullptr, nullptr, nullptr);
}

Sqlite::~Sqlite() {
    // sqlite3_close refuses while a prepared statement is alive, so Scalar and Rows finalize
    // theirs before returning.
    sqlite3_close(m_db);
}

// Statements run in order up to the first that fails, and the earlier ones keep their effect. A
// transaction begun here stays open across calls, which lets a test hold the file with "begin
// immediate;" and commit later.
void Sqlite::Exec(const std::string& script) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << script << ": " << (message ? message : "?");
    }
    // The message is allocated by SQLite and must go back through its own free; it is still null
    // after success, which sqlite3_free accepts.
    sqlite3_free(message);
}

void Sqlite::BusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(m_db, milliseconds);
}

std::int64_t Sqlite::Scalar(const std::string& query) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(m_db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(m_db);
    } else if (sqlite3_step(statement) == SQLITE_ROW) {
        // A NULL in the column reads as 0, not as the -1 that stands for no row.
        value = sqlite3_column_int64(statement, 0);
    }
    // After a failed prepare the statement is null, and finalizing null does nothing.
    sqlite3_finalize(statement);
    return value;
}

std::vector<std::string> Sqlite::Rows(const std::string& query) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(m_db);
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            // SQLite returns a null pointer for NULL, which std::string cannot be built from. A
            // row (3, 'b', NULL) becomes "3|b|NULL", so the text 'NULL' and a real NULL look
            // alike.
            row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
}

void StorageTest::SetUp() {
    m_dir = zd::platform::test::MakeScratchDirectory("zd-storage");
    // A failure here leaves SetUp at once, so no tracer is installed; TearDown still runs and
    // copes with that.
    ASSERT_FALSE(m_dir.empty());
    m_filePath = m_dir + "/zd.db";
    m_fileName = ZName(m_filePath);
    m_tracer = host::make<host::Tracer>();
    oxq::module::detail::TracerSlot().store(m_tracer.get());
}

void StorageTest::TearDown() {
    // The slot was given a plain pointer, so it is emptied before the fixture's destruction drops
    // m_tracer.
    oxq::module::detail::TracerSlot().store(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

// "/tmp/x/zd.db" becomes "Z:\tmp\x\zd.db". Characters are widened one by one without decoding, so
// the path has to be ASCII.
std::u16string StorageTest::ZName(const std::string& nativePath) const {
    std::u16string name = u"Z:";
    for (char c : nativePath) {
        name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    }
    return name;
}

std::vector<host::Tracer::Line> StorageTest::TakeLines() {
    // The lines are copied before Clear, so the result stays valid. Tests also call this just to
    // discard what preparation traced.
    auto lines = m_tracer->Lines();
    m_tracer->Clear();
    return lines;
}

std::string StorageTest::Head(const zd::Storage* storage) {
    char address[32];
    // The address must match the traced form exactly: lower-case hex without padding. The storage
    // is not dereferenced, only its address is printed.
    std::snprintf(address, sizeof address, "0x%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(storage)));
    return std::string("zd\tzd::Storage::Storage\t") + address;
}

void StorageTest::BuildFile() {
    zd::Storage storage(FileName().c_str(), nullptr);
    // Drops the constructor's lines so that a test's next TakeLines starts with its own opening.
    // The file is closed just after this, when the local storage is destroyed.
    m_tracer->Clear();
}

int OpenDescriptors(const std::string& path) {
#if defined(_WIN32)
    // Windows cannot count another module's handles; a file that refuses to be opened unshared is
    // held open by someone.
    std::u16string name = u"Z:";
    for (char c : path) {
        name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    }
    // Share mode 0 asks for sole use, so this fails with a sharing violation while another handle
    // is open. A missing file fails with a different error and counts as 0.
    const HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
#else
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        ADD_FAILURE() << "no /proc/self/fd";
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so the text is built from the returned length. The entries
        // "." and ".." are not links and give -1, which the check below skips.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The match is on the whole target, so `path` must be absolute and free of symbolic links.
        // Linux appends " (deleted)" to the target of a removed file, which a test has to include
        // to find such a descriptor.
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
            ++count;
        }
    }
    closedir(dir);
    return count;
#endif
}

}  // namespace storage_test
