/*
 * Puts a second VFS in front of SQLite's default one and passes calls on to it, failing a chosen
 * one on the way. The constructor registers g_state.vfs as the default; xOpen then gives a file
 * one of our method tables and keeps the wrapped file behind it, so later calls on that file come
 * back through here. The calls named by Op ask shouldFail first and, if told to fail, answer with
 * codeOf; only a short read still reaches the wrapped file. The callbacks and the FaultVfs methods
 * meet in g_state, whose counters and request are guarded by its mutex.
 */
#include <sqlite3.h>
#include <support/fault_vfs.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace zd_test {

namespace {

// One wrapper at a time: SQLite's VFS callbacks carry no pointer back to a C++ object of ours
// beyond pAppData, and a test process needs no more.
struct State {
    // SQLite keeps the address of this structure while it is registered, so it has to stay in
    // place; static storage provides that.
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    std::mutex lock;
    std::array<std::uint64_t, FaultVfs::OpCount> calls{};
    // The Op as a number; -1 equals none of them, so nothing fails.
    int armedOp = -1;
    std::uint64_t remaining = 0;  // calls of armedOp before the failing one
    FaultVfs::Fault fault = FaultVfs::Fault::IoError;
    bool persistent = false;
    bool failingAll = false;
    bool fired = false;
};

State g_state;

// Counts the call and tells whether it is to fail, and how.
bool shouldFail(FaultVfs::Op op, FaultVfs::Fault& fault) {
    std::lock_guard guard(g_state.lock);
    const int index = static_cast<int>(op);
    // Counted before the request is looked at, so Calls() includes failed calls and works with
    // nothing armed.
    ++g_state.calls[static_cast<std::size_t>(index)];
    if (g_state.armedOp != index) {
        return false;
    }
    if (g_state.failingAll) {
        fault = g_state.fault;
        return true;
    }
    // With nth = 2 the first call takes remaining to 1 and passes, the second takes it to 0 and
    // fails. The test for 0 keeps a spent countdown from wrapping round to a huge number.
    if (g_state.remaining != 0 && --g_state.remaining == 0) {
        g_state.fired = true;
        g_state.failingAll = g_state.persistent;
        fault = g_state.fault;
        return true;
    }
    return false;
}

// A full disk and a busy lock answer the same code whatever the call. The other two faults depend
// on the call and, except for open, give extended codes whose low byte is SQLITE_IOERR:
// SQLITE_IOERR_READ is 266, and 266 & 0xff is 10.
int codeOf(FaultVfs::Op op, FaultVfs::Fault fault) {
    switch (fault) {
        case FaultVfs::Fault::DiskFull:
            return SQLITE_FULL;
        case FaultVfs::Fault::Busy:
            return SQLITE_BUSY;
        case FaultVfs::Fault::IoError:
        case FaultVfs::Fault::ShortRead:
            break;
    }
    switch (op) {
        case FaultVfs::Op::Open:
            return SQLITE_CANTOPEN;
        case FaultVfs::Op::Read:
            return SQLITE_IOERR_READ;
        case FaultVfs::Op::Write:
            return SQLITE_IOERR_WRITE;
        case FaultVfs::Op::Sync:
            return SQLITE_IOERR_FSYNC;
        case FaultVfs::Op::Truncate:
            return SQLITE_IOERR_TRUNCATE;
        case FaultVfs::Op::Delete:
            return SQLITE_IOERR_DELETE;
        case FaultVfs::Op::Lock:
            return SQLITE_IOERR_LOCK;
    }
    return SQLITE_IOERR;
}

// Our file: the wrapped VFS's file follows it in the same block of szOsFile bytes.
struct File {
    // Must stay the first member: SQLite only knows a pointer to sqlite3_file, and realOf casts
    // that pointer back to File.
    sqlite3_file base;
    // Points into the same block, so it is never freed on its own. Set by xOpen once the open is
    // not made to fail.
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->real;
}

// Closing is no Op, so it is neither counted nor failed, and the wrapped file can release its
// handle. The block itself belongs to SQLite.
int xClose(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = realOf(file);
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Read, fault)) {
        if (fault != FaultVfs::Fault::ShortRead) {
            return codeOf(FaultVfs::Op::Read, fault);
        }
        // SQLite requires the part not read to be zero-filled.
        const int rc = real->pMethods->xRead(real, buffer, amount / 2, offset);
        // The wrapped file may end within the first half; it has then zero-filled that half
        // itself, and the answer is a short read all the same. Any other error is passed on
        // unchanged.
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
            return rc;
        }
        // Subtracting, rather than halving again, covers odd sizes: of 5 bytes asked for, 2 are
        // read and 3 zeroed.
        std::memset(static_cast<char*>(buffer) + amount / 2, 0,
                    static_cast<std::size_t>(amount - amount / 2));
        return SQLITE_IOERR_SHORT_READ;
    }
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = realOf(file);
    FaultVfs::Fault fault{};
    // The answer comes before the wrapped file is touched, so a failed write leaves none of its
    // bytes there, not even with a full disk.
    if (shouldFail(FaultVfs::Op::Write, fault)) {
        return codeOf(FaultVfs::Op::Write, fault);
    }
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    sqlite3_file* real = realOf(file);
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Truncate, fault)) {
        return codeOf(FaultVfs::Op::Truncate, fault);
    }
    return real->pMethods->xTruncate(real, size);
}

int xSync(sqlite3_file* file, int flags) {
    sqlite3_file* real = realOf(file);
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Sync, fault)) {
        return codeOf(FaultVfs::Op::Sync, fault);
    }
    return real->pMethods->xSync(real, flags);
}

// This and the other plain forwarders below have no Op, so they do not move the countdown or show
// up in Calls().
int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xFileSize(real, size);
}

int xLock(sqlite3_file* file, int level) {
    sqlite3_file* real = realOf(file);
    FaultVfs::Fault fault{};
    // Each step up in lock level is a call of its own, so one write transaction can use up several
    // steps of the countdown. On a failure the wrapped file keeps the level it had.
    if (shouldFail(FaultVfs::Op::Lock, fault)) {
        return codeOf(FaultVfs::Op::Lock, fault);
    }
    return real->pMethods->xLock(real, level);
}

int xUnlock(sqlite3_file* file, int level) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xUnlock(real, level);
}

int xCheckReservedLock(sqlite3_file* file, int* out) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xFileControl(real, op, arg);
}

int xSectorSize(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xSectorSize(real);
}

int xDeviceCharacteristics(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int xShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xShmMap(real, page, size, extend, out);
}

// The locks of WAL mode pass here and not through xLock, so Op::Lock does not count or fail them.
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    real->pMethods->xShmBarrier(real);
}

int xShmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

// Pages that SQLite takes from a memory map come this way and are not seen as Op::Read.
int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xFetch(real, offset, amount, out);
}

int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xUnfetch(real, offset, page);
}

// Version 3 methods throughout; the shared-memory and fetch entries are only called when the
// wrapped file offers them, as our version follows its version.
const sqlite3_io_methods g_methods[3] = {
    {1, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
     xSectorSize, xDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
     xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, nullptr, nullptr},
    {3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
     xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, xFetch, xUnfetch},
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* ours = reinterpret_cast<File*>(file);
    // SQLite calls xClose after a failed open if pMethods is set. Cleared first, it stays null
    // when the open is made to fail, and SQLite does not try to close a file that has no real yet.
    ours->base.pMethods = nullptr;
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Open, fault)) {
        return codeOf(FaultVfs::Op::Open, fault);
    }
    // The first byte behind File; the constructor made szOsFile large enough for both parts.
    ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
    const int rc = g_state.base->xOpen(g_state.base, name, ours->real, flags, outFlags);
    // The pointer decides and not rc: a wrapped VFS may set its methods although the open failed,
    // and it then needs the xClose that reaches it only through our table.
    if (ours->real->pMethods != nullptr) {
        const int version = ours->real->pMethods->iVersion;
        // Version 1 takes entry 0, version 2 entry 1, and 3 or later entry 2. A version 4 file is
        // thus offered as version 3, the highest with methods here.
        ours->base.pMethods = &g_methods[version >= 3 ? 2 : version <= 1 ? 0 : 1];
    }
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Delete, fault)) {
        return codeOf(FaultVfs::Op::Delete, fault);
    }
    // The wrapped VFS gets its own structure as the first argument, not ours, as it may read its
    // own fields from there.
    return g_state.base->xDelete(g_state.base, name, syncDir);
}

int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_state.base->xAccess(g_state.base, name, flags, out);
}

int xFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_state.base->xFullPathname(g_state.base, name, size, out);
}

void* xDlOpen(sqlite3_vfs*, const char* name) {
    return g_state.base->xDlOpen(g_state.base, name);
}

void xDlError(sqlite3_vfs*, int size, char* out) {
    g_state.base->xDlError(g_state.base, size, out);
}

void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_state.base->xDlSym(g_state.base, handle, symbol);
}

void xDlClose(sqlite3_vfs*, void* handle) {
    g_state.base->xDlClose(g_state.base, handle);
}

int xRandomness(sqlite3_vfs*, int size, char* out) {
    return g_state.base->xRandomness(g_state.base, size, out);
}

int xSleep(sqlite3_vfs*, int microseconds) {
    return g_state.base->xSleep(g_state.base, microseconds);
}

int xCurrentTime(sqlite3_vfs*, double* out) {
    return g_state.base->xCurrentTime(g_state.base, out);
}

int xGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_state.base->xGetLastError ? g_state.base->xGetLastError(g_state.base, size, out) : 0;
}

// This entry exists only from VFS version 2 on, which is why the constructor turns down an older
// default.
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_state.base->xCurrentTimeInt64(g_state.base, out);
}

}  // namespace

FaultVfs::FaultVfs() {
    if (g_state.base != nullptr) {
        throw std::logic_error("one FaultVfs at a time");
    }
    // A null name asks SQLite for the current default VFS.
    g_state.base = sqlite3_vfs_find(nullptr);
    if (g_state.base == nullptr || g_state.base->iVersion < 2) {
        throw std::runtime_error("no default VFS of version 2 or later");
    }
    sqlite3_vfs& vfs = g_state.vfs;
    // The structure is used again by a later FaultVfs, so what the previous registration left in
    // it, such as SQLite's list link, is wiped.
    vfs = sqlite3_vfs{};
    // Version 2 promises xCurrentTimeInt64 but not the system call entries of version 3, which are
    // not forwarded.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: our File first, the wrapped VFS's own file behind
    // it.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + g_state.base->szOsFile;
    vfs.mxPathname = g_state.base->mxPathname;
    vfs.zName = "zd-test-fault";
    vfs.xOpen = xOpen;
    vfs.xDelete = xDelete;
    vfs.xAccess = xAccess;
    vfs.xFullPathname = xFullPathname;
    vfs.xDlOpen = xDlOpen;
    vfs.xDlError = xDlError;
    vfs.xDlSym = xDlSym;
    vfs.xDlClose = xDlClose;
    vfs.xRandomness = xRandomness;
    vfs.xSleep = xSleep;
    vfs.xCurrentTime = xCurrentTime;
    vfs.xGetLastError = xGetLastError;
    vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    ResetCounts();
    Disarm();
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) {
        // Lets a later constructor try again instead of stopping at the check for one at a time.
        g_state.base = nullptr;
        throw std::runtime_error("sqlite3_vfs_register failed");
    }
}

FaultVfs::~FaultVfs() {
    // Ours leaves SQLite's list before base is made the default again. base is cleared last, since
    // the callbacks go through it and the call above still needs it.
    sqlite3_vfs_unregister(&g_state.vfs);
    sqlite3_vfs_register(g_state.base, 1);
    g_state.base = nullptr;
}

void FaultVfs::Arm(Op op, std::uint32_t nth, Fault fault, bool persistent) {
    std::lock_guard guard(g_state.lock);
    // An nth of 0 arms nothing. The request is replaced under one lock, so a call on another
    // thread meets the old one or the new one, not a mixture.
    g_state.armedOp = nth == 0 ? -1 : static_cast<int>(op);
    g_state.remaining = nth;
    g_state.fault = fault;
    g_state.persistent = persistent;
    g_state.failingAll = false;
    g_state.fired = false;
}

// fired keeps its value, so a test may disarm first and ask Fired() afterwards.
void FaultVfs::Disarm() {
    std::lock_guard guard(g_state.lock);
    g_state.armedOp = -1;
    g_state.remaining = 0;
    g_state.persistent = false;
    g_state.failingAll = false;
}

bool FaultVfs::Fired() const {
    std::lock_guard guard(g_state.lock);
    return g_state.fired;
}

std::uint64_t FaultVfs::Calls(Op op) const {
    std::lock_guard guard(g_state.lock);
    return g_state.calls[static_cast<std::size_t>(op)];
}

void FaultVfs::ResetCounts() {
    std::lock_guard guard(g_state.lock);
    g_state.calls.fill(0);
}

const char* ToString(FaultVfs::Op op) {
    // Indexed by the enum's value, so the names must keep the order of Op; a new Op also needs a
    // larger OpCount and a case in codeOf.
    static constexpr const char* names[] = {"open", "read", "write", "sync", "truncate", "delete", "lock"};
    return names[static_cast<int>(op)];
}

const char* ToString(FaultVfs::Fault fault) {
    static constexpr const char* names[] = {"I/O error", "disk full", "short read", "busy"};
    return names[static_cast<int>(fault)];
}

}  // namespace zd_test
