// The death and the power cut of the fault VFS, on files it opens itself and on SQLite
// connections over it: a sweep that relies on them passes for nothing if a death lets writes
// through or a cut keeps what no sync covered.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <support/fault_vfs.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sweep.h"

namespace {

using zd_test::FaultVfs;

constexpr int Block = 4096;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file opened through the default VFS (the fault VFS while it is installed), as SQLite opens a
// main database file.
class VfsFile {
public:
    explicit VfsFile(const std::string& path) : m_vfs(sqlite3_vfs_find(nullptr)) {
        m_file.reset(static_cast<sqlite3_file*>(::operator new(static_cast<std::size_t>(m_vfs->szOsFile))));
        std::memset(m_file.get(), 0, static_cast<std::size_t>(m_vfs->szOsFile));
        int out = 0;
        m_rc = m_vfs->xOpen(m_vfs, path.c_str(), m_file.get(),
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &out);
    }
    ~VfsFile() { Close(); }
    VfsFile(const VfsFile&) = delete;
    VfsFile& operator=(const VfsFile&) = delete;

    int OpenResult() const { return m_rc; }
    int Write(const std::string& bytes, sqlite3_int64 offset) {
        return methods()->xWrite(m_file.get(), bytes.data(), static_cast<int>(bytes.size()), offset);
    }
    int Read(std::string& bytes, sqlite3_int64 offset) {
        return methods()->xRead(m_file.get(), bytes.data(), static_cast<int>(bytes.size()), offset);
    }
    int Truncate(sqlite3_int64 size) { return methods()->xTruncate(m_file.get(), size); }
    int Sync() { return methods()->xSync(m_file.get(), SQLITE_SYNC_NORMAL); }
    int Size(sqlite3_int64& size) { return methods()->xFileSize(m_file.get(), &size); }
    int Lock(int level) { return methods()->xLock(m_file.get(), level); }
    int Unlock(int level) { return methods()->xUnlock(m_file.get(), level); }
    void Close() {
        if (m_file && m_file->pMethods != nullptr) {
            m_file->pMethods->xClose(m_file.get());
            m_file->pMethods = nullptr;
        }
    }

private:
    struct Free {
        void operator()(sqlite3_file* file) const { ::operator delete(file); }
    };
    const sqlite3_io_methods* methods() const { return m_file->pMethods; }

    sqlite3_vfs* m_vfs;
    std::unique_ptr<sqlite3_file, Free> m_file;
    int m_rc = SQLITE_ERROR;
};

// `count` blocks of `fill`.
std::string blocks(char fill, int count = 1) {
    return std::string(static_cast<std::size_t>(count) * Block, fill);
}

// The bytes as runs ("4096 a, 7 \0"), so that a failure prints something readable.
std::string runs(const std::string& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] == bytes[at]) {
            ++end;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(end - at) + " " +
                (bytes[at] == '\0' ? std::string("\\0") : std::string(1, bytes[at]));
        at = end;
    }
    return text;
}

int exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

class FaultVfsTest : public ::testing::Test {
protected:
    std::string At(const char* name) const {
        return std::filesystem::path(m_scratch.Path()).parent_path().string() + "/" + name;
    }

    reliability::Scratch m_scratch;
    FaultVfs m_vfs;
};

TEST_F(FaultVfsTest, ADeathPerformsNothingMoreAndTheFilesOpenedAfterItWork) {
    const std::string path = At("f");
    VfsFile file(path);
    ASSERT_EQ(file.OpenResult(), SQLITE_OK);
    ASSERT_EQ(file.Write(blocks('a'), 0), SQLITE_OK);
    ASSERT_EQ(file.Lock(SQLITE_LOCK_SHARED), SQLITE_OK);

    m_vfs.Arm(FaultVfs::Op::Write, 2, FaultVfs::Fault::Die);
    EXPECT_EQ(file.Write(blocks('b'), 0), SQLITE_OK);
    EXPECT_FALSE(m_vfs.Fired());
    EXPECT_NE(file.Write(blocks('c'), 0), SQLITE_OK);
    EXPECT_TRUE(m_vfs.Fired());
    m_vfs.Disarm();
    EXPECT_EQ(runs(readFile(path)), runs(blocks('b'))) << "the dying write reached the file";

    std::string bytes(Block, '\0');
    sqlite3_int64 size = 0;
    const std::vector<std::pair<const char*, int>> later = {
        {"write", file.Write(blocks('d'), Block)},
        {"read", file.Read(bytes, 0)},
        {"truncate", file.Truncate(0)},
        {"sync", file.Sync()},
        {"size", file.Size(size)},
        {"lock", file.Lock(SQLITE_LOCK_RESERVED)},
    };
    for (const auto& [call, rc] : later) {
        EXPECT_EQ(rc & 0xff, SQLITE_IOERR) << call << " of a dead file answered " << rc;
    }
    EXPECT_EQ(file.Unlock(SQLITE_LOCK_NONE), SQLITE_OK);
    EXPECT_EQ(runs(readFile(path)), runs(blocks('b')));

    VfsFile next(path);
    ASSERT_EQ(next.OpenResult(), SQLITE_OK);
    EXPECT_EQ(next.Read(bytes, 0), SQLITE_OK);
    EXPECT_EQ(runs(bytes), runs(blocks('b')));
    EXPECT_EQ(next.Write(blocks('e'), Block), SQLITE_OK);
    EXPECT_EQ(next.Sync(), SQLITE_OK);
    EXPECT_EQ(runs(readFile(path)), runs(blocks('b') + blocks('e')));
}

// The dead connection keeps its write-ahead log's write lock unless its unlocking goes through;
// the next connection of the process would then find the log busy.
TEST_F(FaultVfsTest, ADeadConnectionHoldsNoLock) {
    const std::string path = m_scratch.Path();
    sqlite3* first = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &first), SQLITE_OK);
    ASSERT_EQ(exec(first, "pragma journal_mode = wal; create table t (x); insert into t values (1);"),
              SQLITE_OK);
    ASSERT_EQ(exec(first, "begin immediate; insert into t values (2);"), SQLITE_OK);
    m_vfs.Arm(FaultVfs::Op::Write, 1, FaultVfs::Fault::Die);
    EXPECT_NE(exec(first, "commit;"), SQLITE_OK);
    EXPECT_TRUE(m_vfs.Fired());
    m_vfs.Disarm();

    sqlite3* second = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &second), SQLITE_OK);
    EXPECT_EQ(exec(second, "begin immediate; insert into t values (3); commit;"), SQLITE_OK)
        << sqlite3_errmsg(second);
    sqlite3_close(first);
    EXPECT_EQ(exec(second, "begin immediate; insert into t values (4); commit;"), SQLITE_OK)
        << sqlite3_errmsg(second);
    sqlite3_close(second);
    EXPECT_EQ(reliability::Pragma(path, "integrity_check"), "ok");
    // Rows 1, 3 and 4: the dead commit is not there.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "select group_concat(x) from t;", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "1,3,4");
    sqlite3_finalize(statement);
    sqlite3_close(reader);
}

TEST_F(FaultVfsTest, ACutDropsEveryChangeNoSyncCovered) {
    const std::string synced = At("synced");
    const std::string fresh = At("fresh");
    const std::string deleted = At("deleted");
    const std::string deletedDurably = At("deleted-durably");
    {
        std::ofstream(deleted, std::ios::binary) << blocks('k');
        std::ofstream(deletedDurably, std::ios::binary) << blocks('k');
    }
    m_vfs.RecordUnsynced();
    {
        VfsFile file(synced);
        ASSERT_EQ(file.Write(blocks('a', 2), 0), SQLITE_OK);
        ASSERT_EQ(file.Sync(), SQLITE_OK);
        // Grown, overwritten, cut short and grown again: none of it synced.
        ASSERT_EQ(file.Write(blocks('b'), 2 * Block), SQLITE_OK);
        ASSERT_EQ(file.Write(blocks('c'), 100), SQLITE_OK);
        ASSERT_EQ(file.Truncate(Block + 7), SQLITE_OK);
        ASSERT_EQ(file.Write("tail", 5 * Block), SQLITE_OK);

        VfsFile created(fresh);
        ASSERT_EQ(created.Write(blocks('f'), 0), SQLITE_OK);

        VfsFile other(deleted);
        ASSERT_EQ(other.Write(blocks('x'), 0), SQLITE_OK);
    }
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    ASSERT_EQ(vfs->xDelete(vfs, deleted.c_str(), 0), SQLITE_OK);
    ASSERT_EQ(vfs->xDelete(vfs, deletedDurably.c_str(), 1), SQLITE_OK);
    EXPECT_EQ(m_vfs.UnsyncedFiles(), 3u);

    m_vfs.CutPower(FaultVfs::Cut::DropAll, 1);
    EXPECT_EQ(runs(readFile(synced)), runs(blocks('a', 2)));
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "a file never synced kept its name";
    EXPECT_EQ(runs(readFile(deleted)), runs(blocks('k')))
        << "a delete without a directory sync held, or the unsynced write";
    EXPECT_FALSE(std::filesystem::exists(deletedDurably));
    EXPECT_EQ(m_vfs.UnsyncedFiles(), 0u);
}

TEST_F(FaultVfsTest, ARandomCutLeavesEachBlockAtOneOfItsVersions) {
    const std::string path = At("f");
    constexpr int Count = 16;
    std::string base;
    for (int i = 0; i < Count; ++i) {
        base += blocks(static_cast<char>('A' + i));
    }
    std::set<std::string> outcomes;
    int droppedBlocks = 0;
    int keptBlocks = 0;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << base;
        m_vfs.RecordUnsynced();
        {
            VfsFile file(path);
            // Each block twice over (its versions: base, 'b', 'c'), and two blocks appended.
            ASSERT_EQ(file.Write(blocks('b', Count), 0), SQLITE_OK);
            ASSERT_EQ(file.Write(blocks('c', Count), 0), SQLITE_OK);
            ASSERT_EQ(file.Write(blocks('n', 2), Count * Block), SQLITE_OK);
        }
        m_vfs.CutPower(FaultVfs::Cut::RandomBlocks, seed);
        const std::string now = readFile(path);
        ASSERT_TRUE(now.size() == base.size() || now.size() == base.size() + 2 * Block) << now.size();
        for (std::size_t at = 0; at < now.size(); at += Block) {
            const std::string block = now.substr(at, Block);
            const std::size_t index = at / Block;
            const std::string original =
                index < static_cast<std::size_t>(Count) ? base.substr(at, Block) : std::string(Block, '\0');
            const std::string last = index < static_cast<std::size_t>(Count) ? blocks('c') : blocks('n');
            EXPECT_TRUE(block == original || block == last || (index < Count && block == blocks('b')))
                << "seed " << seed << ", block " << index << " is no version of it";
            (block == last ? keptBlocks : droppedBlocks) += 1;
        }
        outcomes.insert(now);
    }
    EXPECT_GT(droppedBlocks, 0);
    EXPECT_GT(keptBlocks, 0);
    EXPECT_GT(outcomes.size(), 4u) << "the seeds make the same cut";
}

}  // namespace
