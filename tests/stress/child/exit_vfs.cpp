/*
 * Copies the default SQLite VFS and replaces its open call, so that files opened through the copy
 * get method tables whose reads and writes are counted before being passed on. The counters and
 * exit thresholds are process-wide, shared by all files and connections. The constructor must run
 * before a database is opened, since files already open keep their own methods.
 */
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
std::atomic<std::uint64_t> g_writes{0};
std::atomic<std::uint64_t> g_exitAt{0};
std::atomic<std::uint64_t> g_reads{0};
std::atomic<std::uint64_t> g_exitAtRead{0};

// The wrapped VFS's file comes first in our file, so every method but xWrite is the wrapped
// one; behind it we keep the methods it was opened with, for the write to call on.
struct Trailer {
    const sqlite3_io_methods* base;
};

Trailer& trailerOf(sqlite3_file* file) {
    return *reinterpret_cast<Trailer*>(reinterpret_cast<char*>(file) + g_base->szOsFile);
}

// The increment gives each write its own number, so only one thread can match the threshold. With
// Arm(3), writes 1 and 2 go through and the third exits before reaching the wrapped method.
int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const std::uint64_t n = ++g_writes;
    if (n == g_exitAt.load()) _exit(ExitVfs::ExitCode);
    return trailerOf(file).base->xWrite(file, buffer, amount, offset);
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    const std::uint64_t n = ++g_reads;
    if (n == g_exitAtRead.load()) _exit(ExitVfs::ExitCode);
    return trailerOf(file).base->xRead(file, buffer, amount, offset);
}

// One copy of each method table of the wrapped VFS, with our write in it.
std::mutex g_tablesLock;
struct Table {
    const sqlite3_io_methods* base = nullptr;
    sqlite3_io_methods ours{};
};
Table g_tables[8];

// Slots fill from the front and are never released, so the first empty one ends the search and
// returned pointers stay valid while files use them.
const sqlite3_io_methods* oursFor(const sqlite3_io_methods* base) {
    std::lock_guard guard(g_tablesLock);
    for (Table& table : g_tables) {
        if (table.base == base) return &table.ours;
        if (table.base == nullptr) {
            table.base = base;
            table.ours = *base;
            table.ours.xWrite = xWrite;
            table.ours.xRead = xRead;
            return &table.ours;
        }
    }
    throw std::logic_error("more method tables than expected");
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = g_base->xOpen(g_base, name, file, flags, outFlags);
    // Tests the methods rather than rc, because SQLite also calls xClose after a failed open that
    // set them.
    if (file->pMethods != nullptr) {
        trailerOf(file).base = file->pMethods;
        file->pMethods = oursFor(file->pMethods);
    }
    return rc;
}

}  // namespace

ExitVfs::ExitVfs() {
    // Must precede the registration, after which a null name would find this shim.
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) throw std::runtime_error("no default VFS");
    g_vfs = *g_base;
    g_vfs.pNext = nullptr;
    g_vfs.zName = "zd-stress-exit";
    // SQLite allocates this many bytes per file: a base size of 120 puts the trailer at byte 120.
    g_vfs.szOsFile = g_base->szOsFile + static_cast<int>(sizeof(Trailer));
    g_vfs.xOpen = xOpen;
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) throw std::runtime_error("sqlite3_vfs_register failed");
}

void ExitVfs::Arm(std::uint64_t nth) {
    g_writes = 0;
    g_exitAt = nth;
}

std::uint64_t ExitVfs::Writes() const {
    return g_writes.load();
}

void ExitVfs::ArmRead(std::uint64_t nth) {
    g_reads = 0;
    g_exitAtRead = nth;
}

std::uint64_t ExitVfs::Reads() const {
    return g_reads.load();
}

}  // namespace stress
