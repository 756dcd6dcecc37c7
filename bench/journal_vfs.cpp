/*
 * Wraps SQLite's default file layer in one that forwards calls while counting writes, bytes and
 * syncs, and notes connections as they open. CountingVfsScope makes the wrapper the default, so
 * connections opened without naming a layer during its lifetime go through it: vfsOpen sets up a
 * pair of files, and the file functions pass calls from the outer to the inner. The counts are
 * process-wide totals that are not reset here, so a cost is the difference between two Io()
 * readings. ConnectionCapture uses SQLite's auto-extension hook to reach connections opened by
 * other code.
 */
#include "journal_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace zd_bench {

namespace {

// The role SQLite gives a file when opening it. Writes to Other files, such as temporary ones, are
// not counted, but their syncs are.
enum class Kind { Log, Wal, Journal, Other };

// The layer's file: the real layer's file follows it in the same block.
struct CountingFile {
    // Must stay the first member: SQLite passes sqlite3_file pointers, and counting() casts them
    // back to the whole struct.
    sqlite3_file base;
    Kind kind;
    // Points into the block SQLite allocated for this file, so it is not freed on its own.
    sqlite3_file* real;
};

// Not cleared when a scope ends, because files opened through the layer may still forward to it.
sqlite3_vfs* g_real = nullptr;
std::atomic<bool> g_skipSyncs{false};
std::atomic<bool> g_scoped{false};

std::atomic<std::uint64_t> g_logWrites{0};
std::atomic<std::uint64_t> g_logBytes{0};
std::atomic<std::uint64_t> g_walWrites{0};
std::atomic<std::uint64_t> g_walBytes{0};
std::atomic<std::uint64_t> g_journalWrites{0};
std::atomic<std::uint64_t> g_journalBytes{0};
std::atomic<std::uint64_t> g_syncs{0};

std::atomic<sqlite3*> g_lastOpened{nullptr};
std::atomic<int> g_opened{0};

CountingFile* counting(sqlite3_file* file) {
    return reinterpret_cast<CountingFile*>(file);
}

sqlite3_file* real(sqlite3_file* file) {
    return counting(file)->real;
}

// Read from the file at each call, since a file layer may give different files different method
// tables.
const sqlite3_io_methods* methods(sqlite3_file* file) {
    return real(file)->pMethods;
}

int fileClose(sqlite3_file* file) {
    return methods(file)->xClose(real(file));
}

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return methods(file)->xRead(real(file), buffer, amount, offset);
}

// Counted before the write is forwarded, so a failed write is in the totals as well.
int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const auto bytes = static_cast<std::uint64_t>(amount);
    switch (counting(file)->kind) {
        case Kind::Log:
            g_logWrites.fetch_add(1, std::memory_order_relaxed);
            g_logBytes.fetch_add(bytes, std::memory_order_relaxed);
            break;
        case Kind::Wal:
            g_walWrites.fetch_add(1, std::memory_order_relaxed);
            g_walBytes.fetch_add(bytes, std::memory_order_relaxed);
            break;
        case Kind::Journal:
            g_journalWrites.fetch_add(1, std::memory_order_relaxed);
            g_journalBytes.fetch_add(bytes, std::memory_order_relaxed);
            break;
        case Kind::Other:
            break;
    }
    return methods(file)->xWrite(real(file), buffer, amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return methods(file)->xTruncate(real(file), size);
}

int fileSync(sqlite3_file* file, int flags) {
    // Counted before the skip, so runs with and without real syncs report comparable numbers. When
    // skipped, SQLite is told the sync succeeded, and the system decides when the data reaches the
    // disk.
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    if (g_skipSyncs.load(std::memory_order_relaxed)) return SQLITE_OK;
    return methods(file)->xSync(real(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    return methods(file)->xFileSize(real(file), size);
}

int fileLock(sqlite3_file* file, int level) {
    return methods(file)->xLock(real(file), level);
}

int fileUnlock(sqlite3_file* file, int level) {
    return methods(file)->xUnlock(real(file), level);
}

int fileCheckReservedLock(sqlite3_file* file, int* out) {
    return methods(file)->xCheckReservedLock(real(file), out);
}

int fileControl(sqlite3_file* file, int op, void* argument) {
    return methods(file)->xFileControl(real(file), op, argument);
}

int fileSectorSize(sqlite3_file* file) {
    return methods(file)->xSectorSize(real(file));
}

int fileDeviceCharacteristics(sqlite3_file* file) {
    return methods(file)->xDeviceCharacteristics(real(file));
}

// g_methods claims version 3 for each file, so SQLite may call this even where the real table is
// older and has no such entry. The version is therefore checked here, and the error tells SQLite
// that shared memory is not available.
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    if (methods(file)->iVersion < 2) return SQLITE_IOERR;
    return methods(file)->xShmMap(real(file), region, size, extend, out);
}

int fileShmLock(sqlite3_file* file, int offset, int n, int flags) {
    if (methods(file)->iVersion < 2) return SQLITE_IOERR;
    return methods(file)->xShmLock(real(file), offset, n, flags);
}

void fileShmBarrier(sqlite3_file* file) {
    if (methods(file)->iVersion >= 2) methods(file)->xShmBarrier(real(file));
}

int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
    // Nothing can have been mapped through an older table, so there is nothing to undo and this
    // succeeds.
    if (methods(file)->iVersion < 2) return SQLITE_OK;
    return methods(file)->xShmUnmap(real(file), deleteFlag);
}

int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    // A null page with SQLITE_OK means the range is not mapped, and SQLite then reads it through
    // xRead.
    if (methods(file)->iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return methods(file)->xFetch(real(file), offset, amount, out);
}

int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    if (methods(file)->iVersion < 3) return SQLITE_OK;
    return methods(file)->xUnfetch(real(file), offset, page);
}

// Filled by position, so the order must follow the declaration of sqlite3_io_methods.
const sqlite3_io_methods g_methods = {
    3,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

// name may be null for a temporary file, and SQLite can keep URI parameters behind its end, so the
// same pointer is passed on rather than a copy.
int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    CountingFile* own = counting(file);
    own->base.pMethods = nullptr;
    // The real file starts right after this struct. Where CountingFile takes 24 bytes and the real
    // layer asks for 120, szOsFile is 144 and the real file begins at byte 24.
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    own->kind = (flags & SQLITE_OPEN_MAIN_DB) != 0        ? Kind::Log
                : (flags & SQLITE_OPEN_WAL) != 0          ? Kind::Wal
                : (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 ? Kind::Journal
                                                          : Kind::Other;
    const int result = g_real->xOpen(g_real, name, own->real, flags, outFlags);
    // SQLite calls xClose only when pMethods is set, as the real layer leaves it on a failure.
    own->base.pMethods = own->real->pMethods != nullptr ? &g_methods : nullptr;
    return result;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_real->xDelete(g_real, name, syncDir);
}

int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}

int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_real->xFullPathname(g_real, name, size, out);
}

void* vfsDlOpen(sqlite3_vfs*, const char* name) {
    return g_real->xDlOpen(g_real, name);
}

void vfsDlError(sqlite3_vfs*, int size, char* out) {
    g_real->xDlError(g_real, size, out);
}

void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_real->xDlSym(g_real, handle, symbol);
}

void vfsDlClose(sqlite3_vfs*, void* handle) {
    g_real->xDlClose(g_real, handle);
}

int vfsRandomness(sqlite3_vfs*, int size, char* out) {
    return g_real->xRandomness(g_real, size, out);
}

int vfsSleep(sqlite3_vfs*, int microseconds) {
    return g_real->xSleep(g_real, microseconds);
}

int vfsCurrentTime(sqlite3_vfs*, double* out) {
    return g_real->xCurrentTime(g_real, out);
}

int vfsGetLastError(sqlite3_vfs*, int size, char* out) {
    // The entry may be missing in the real layer; 0 then stands for no error code.
    return g_real->xGetLastError != nullptr ? g_real->xGetLastError(g_real, size, out) : 0;
}

// Belongs to version 2 of the interface, and the three system call functions below to version 3.
// g_vfs reports no higher version than the real layer, so a caller that respects it does not reach
// a missing entry.
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_real->xCurrentTimeInt64(g_real, out);
}

int vfsSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return g_real->xSetSystemCall(g_real, name, call);
}

sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs*, const char* name) {
    return g_real->xGetSystemCall(g_real, name);
}

const char* vfsNextSystemCall(sqlite3_vfs*, const char* name) {
    return g_real->xNextSystemCall(g_real, name);
}

// SQLite keeps this pointer and links the struct into its list, so it has to have static storage
// and outlive the connections.
sqlite3_vfs g_vfs = {};

// SQLite runs this while a connection is being opened, so the pointer is set before the opener
// gets its handle. Any result but SQLITE_OK would make that open fail.
int captureOpened(sqlite3* db, char**, const sqlite3_api_routines*) {
    g_lastOpened = db;
    g_opened.fetch_add(1);
    return SQLITE_OK;
}

// Registering and cancelling must pass the same pointer, as SQLite finds the entry by comparing
// it.
void (*captureEntry())(void) {
    return reinterpret_cast<void (*)(void)>(&captureOpened);
}

}  // namespace

// The counters are loaded one after another, so the reading is consistent only while no other
// thread is writing.
IoCounts Io() noexcept {
    IoCounts counts;
    counts.logWrites = g_logWrites.load();
    counts.logBytes = g_logBytes.load();
    counts.walWrites = g_walWrites.load();
    counts.walBytes = g_walBytes.load();
    counts.journalWrites = g_journalWrites.load();
    counts.journalBytes = g_journalBytes.load();
    counts.syncs = g_syncs.load();
    return counts;
}

CountingVfsScope::CountingVfsScope(bool skipSyncs) {
    if (g_scoped.exchange(true)) throw std::logic_error("one counting file layer at a time");
    sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
    // If the layer found were g_vfs itself, it would forward to itself without end.
    if (current == nullptr || current == &g_vfs) throw std::runtime_error("no default file layer");
    g_real = current;
    // The lower of the real layer's version and 3, the highest the wrapper fills in: 2 stays 2,
    // and 4 becomes 3.
    g_vfs.iVersion = g_real->iVersion < 3 ? g_real->iVersion : 3;
    g_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "zd-bench-counting";
    g_vfs.xOpen = vfsOpen;
    g_vfs.xDelete = vfsDelete;
    g_vfs.xAccess = vfsAccess;
    g_vfs.xFullPathname = vfsFullPathname;
    g_vfs.xDlOpen = vfsDlOpen;
    g_vfs.xDlError = vfsDlError;
    g_vfs.xDlSym = vfsDlSym;
    g_vfs.xDlClose = vfsDlClose;
    g_vfs.xRandomness = vfsRandomness;
    g_vfs.xSleep = vfsSleep;
    g_vfs.xCurrentTime = vfsCurrentTime;
    g_vfs.xGetLastError = vfsGetLastError;
    g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    g_vfs.xSetSystemCall = vfsSetSystemCall;
    g_vfs.xGetSystemCall = vfsGetSystemCall;
    g_vfs.xNextSystemCall = vfsNextSystemCall;
    // Set before registration, so the first connection through the layer already follows it.
    g_skipSyncs = skipSyncs;
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) {
        // The destructor does not run when the constructor throws, so the claim is given back
        // here.
        g_scoped = false;
        throw std::runtime_error("sqlite3_vfs_register");
    }
}

CountingVfsScope::~CountingVfsScope() {
    // The connections opened meanwhile keep the layer, which stays registered.
    (void)sqlite3_vfs_register(g_real, 1);
    // Connections still open on the layer do real syncs from here on, and their writes are still
    // counted.
    g_skipSyncs = false;
    g_scoped = false;
}

ConnectionCapture::ConnectionCapture() {
    // Cleared before the hook is installed, so no open is lost. The state is shared by the
    // process, so captures must not overlap.
    g_lastOpened = nullptr;
    g_opened = 0;
    if (sqlite3_auto_extension(captureEntry()) != SQLITE_OK)
        throw std::runtime_error("sqlite3_auto_extension");
}

ConnectionCapture::~ConnectionCapture() {
    (void)sqlite3_cancel_auto_extension(captureEntry());
}

// Null if nothing was opened. The pointer is not owned, nor cleared when the connection closes, so
// use it only while its opener keeps it open.
sqlite3* ConnectionCapture::Last() const noexcept {
    return g_lastOpened.load();
}

// Counts opens and does not fall on a close; a result of 1 means Last() can only be that one
// connection.
int ConnectionCapture::Opened() const noexcept {
    return g_opened.load();
}

}  // namespace zd_bench
