#include "exit_vfs.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>

namespace stress {

namespace {

sqlite3_vfs g_vfs{};
sqlite3_vfs* g_base = nullptr;
std::atomic<std::uint64_t> g_changes{0};
std::atomic<std::uint64_t> g_exitAt{0};
std::atomic<std::uint64_t> g_mainWrites{0};
std::atomic<std::uint64_t> g_walWrites{0};
std::atomic<std::uint64_t> g_syncs{0};
std::atomic<std::uint64_t> g_reads{0};
std::atomic<std::uint64_t> g_exitAtRead{0};

// The wrapped VFS's file comes first in our file, so every method we do not count is the
// wrapped one; behind it we keep the methods it was opened with, for ours to call on, and what
// the file is to the log.
struct Trailer {
    const sqlite3_io_methods* base;
    int kind;  // SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_WAL, ...
};

constexpr int KindFlags = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
                          SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                          SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;

Trailer& trailerOf(sqlite3_file* file) {
    return *reinterpret_cast<Trailer*>(reinterpret_cast<char*>(file) + g_base->szOsFile);
}

void change() {
    if (++g_changes == g_exitAt.load()) _exit(ExitVfs::ExitCode);
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    change();
    const Trailer& trailer = trailerOf(file);
    if (trailer.kind == SQLITE_OPEN_MAIN_DB) ++g_mainWrites;
    if (trailer.kind == SQLITE_OPEN_WAL) ++g_walWrites;
    return trailer.base->xWrite(file, buffer, amount, offset);
}

int xSync(sqlite3_file* file, int flags) {
    change();
    ++g_syncs;
    return trailerOf(file).base->xSync(file, flags);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    change();
    return trailerOf(file).base->xTruncate(file, size);
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    const std::uint64_t n = ++g_reads;
    if (n == g_exitAtRead.load()) _exit(ExitVfs::ExitCode);
    return trailerOf(file).base->xRead(file, buffer, amount, offset);
}

// One copy of each method table of the wrapped VFS, with our calls in it.
std::mutex g_tablesLock;
struct Table {
    const sqlite3_io_methods* base = nullptr;
    sqlite3_io_methods ours{};
};
Table g_tables[8];

const sqlite3_io_methods* oursFor(const sqlite3_io_methods* base) {
    std::lock_guard guard(g_tablesLock);
    for (Table& table : g_tables) {
        if (table.base == base) return &table.ours;
        if (table.base == nullptr) {
            table.base = base;
            table.ours = *base;
            table.ours.xWrite = xWrite;
            table.ours.xSync = xSync;
            table.ours.xTruncate = xTruncate;
            table.ours.xRead = xRead;
            return &table.ours;
        }
    }
    throw std::logic_error("more method tables than expected");
}

// Every file SQLite opens goes through here: the log, its write-ahead log and its journal alike.
int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = g_base->xOpen(g_base, name, file, flags, outFlags);
    if (file->pMethods != nullptr) {
        trailerOf(file) = {file->pMethods, flags & KindFlags};
        file->pMethods = oursFor(file->pMethods);
    }
    return rc;
}

// A clean close checkpoints and then deletes the write-ahead log; a death just before that is a
// state of its own.
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    change();
    return g_base->xDelete(g_base, name, syncDir);
}

}  // namespace

ExitVfs::ExitVfs() {
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) throw std::runtime_error("no default VFS");
    g_vfs = *g_base;
    g_vfs.pNext = nullptr;
    g_vfs.zName = "zd-stress-exit";
    g_vfs.szOsFile = g_base->szOsFile + static_cast<int>(sizeof(Trailer));
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) throw std::runtime_error("sqlite3_vfs_register failed");
}

void ExitVfs::Arm(std::uint64_t nth) {
    g_changes = 0;
    g_mainWrites = 0;
    g_walWrites = 0;
    g_syncs = 0;
    g_exitAt = nth;
}

std::uint64_t ExitVfs::Changes() const {
    return g_changes.load();
}

std::uint64_t ExitVfs::MainWrites() const {
    return g_mainWrites.load();
}

std::uint64_t ExitVfs::WalWrites() const {
    return g_walWrites.load();
}

std::uint64_t ExitVfs::Syncs() const {
    return g_syncs.load();
}

void ExitVfs::ArmRead(std::uint64_t nth) {
    g_reads = 0;
    g_exitAtRead = nth;
}

std::uint64_t ExitVfs::Reads() const {
    return g_reads.load();
}

}  // namespace stress
