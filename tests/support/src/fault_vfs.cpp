#include <sqlite3.h>
#include <support/fault_vfs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zd_test {

namespace {

// What one open file of ours carries beside the wrapped file: its name, to find its unsynced
// writes, and whether it died.
struct Track {
    std::string path;  // empty for a file without a name (a temporary one)
    std::atomic<bool> dead{false};
};

// A write or truncation since the file's last sync: the `length` bytes from `offset` held `old`
// (shorter when the file ended inside the range; what lies behind it read as zeros), and the file
// was `oldSize` long.
struct Undo {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string old;
    std::int64_t oldSize = 0;
};

// What a power cut would take back from one name.
struct History {
    std::vector<Undo> undo;  // oldest first
    // Made since its name last reached the disk: a cut removes it.
    bool created = false;
    // Deleted without a directory sync: the name still holds, on the disk, what `buriedBytes`
    // says (when the file itself was durable).
    bool buried = false;
    std::string buriedBytes;
};

// One wrapper at a time: SQLite's VFS callbacks carry no pointer back to a C++ object of ours
// beyond pAppData, and a test process needs no more.
struct State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    std::mutex lock;
    std::array<std::uint64_t, FaultVfs::OpCount> calls{};
    int armedOp = -1;
    std::uint64_t remaining = 0;  // calls of armedOp before the failing one
    FaultVfs::Fault fault = FaultVfs::Fault::IoError;
    bool persistent = false;
    bool failingAll = false;
    bool fired = false;
    std::set<Track*> open;     // every file of ours not yet closed
    bool deletesDead = false;  // a death happened since the last Arm or Disarm
    bool recording = false;    // RecordUnsynced is in force
    std::map<std::string, History> histories;
};

State g_state;

// The death: every file open now fails from here on. Under g_state.lock.
void dieLocked() {
    for (Track* track : g_state.open) {
        track->dead = true;
    }
    g_state.deletesDead = true;
}

// Counts the call and tells whether it is to fail, and how.
bool shouldFail(FaultVfs::Op op, FaultVfs::Fault& fault) {
    std::lock_guard guard(g_state.lock);
    const int index = static_cast<int>(op);
    ++g_state.calls[static_cast<std::size_t>(index)];
    if (g_state.armedOp != index) {
        return false;
    }
    if (g_state.failingAll) {
        fault = g_state.fault;
        return true;
    }
    if (g_state.remaining != 0 && --g_state.remaining == 0) {
        g_state.fired = true;
        g_state.failingAll = g_state.persistent && g_state.fault != FaultVfs::Fault::Die;
        fault = g_state.fault;
        if (fault == FaultVfs::Fault::Die) {
            dieLocked();
        }
        return true;
    }
    return false;
}

int codeOf(FaultVfs::Op op, FaultVfs::Fault fault) {
    switch (fault) {
        case FaultVfs::Fault::DiskFull:
            return SQLITE_FULL;
        case FaultVfs::Fault::Busy:
            return SQLITE_BUSY;
        case FaultVfs::Fault::IoError:
        case FaultVfs::Fault::ShortRead:
        case FaultVfs::Fault::Die:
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
        case FaultVfs::Op::ShmLock:
            return SQLITE_IOERR_SHMLOCK;
    }
    return SQLITE_IOERR;
}

// Our file: the wrapped VFS's file follows it in the same block of szOsFile bytes.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    Track* track;
};

sqlite3_file* realOf(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->real;
}

bool dead(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->track->dead.load();
}

// The whole file at `path` as it is now; empty when there is none.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Before a write or truncation of `file` that changes `length` bytes from `offset` (and maybe its
// size): what it replaces, read from the file itself, so that a cut can put it back.
void recordChange(sqlite3_file* file, std::int64_t offset, std::int64_t length) {
    const Track& track = *reinterpret_cast<File*>(file)->track;
    std::lock_guard guard(g_state.lock);
    if (!g_state.recording || track.path.empty()) {
        return;
    }
    sqlite3_file* real = realOf(file);
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) {
        throw std::runtime_error("cannot size " + track.path);
    }
    Undo undo;
    undo.offset = offset;
    undo.length = length;
    undo.oldSize = size;
    const std::int64_t present = std::max<std::int64_t>(0, std::min<std::int64_t>(length, size - offset));
    undo.old.resize(static_cast<std::size_t>(present));
    if (present != 0 &&
        real->pMethods->xRead(real, undo.old.data(), static_cast<int>(present), offset) != SQLITE_OK) {
        throw std::runtime_error("cannot read " + track.path);
    }
    g_state.histories[track.path].undo.push_back(std::move(undo));
}

// Takes `undo` back from `image`, newest first: all of it, or with `drop` each 4 KB block and the
// size as one of their versions (`drop` says whether a version goes; a block a cut keeps keeps
// its older versions too, as a disk holds a block as some write left it; a block taken back
// behind the old end reads as zeros). Answers how many of the changes it took back, wholly or in
// part.
std::uint64_t rollBack(std::string& image, const std::vector<Undo>& undo, const std::function<bool()>* drop) {
    constexpr std::int64_t Block = 4096;
    std::uint64_t taken = 0;
    std::set<std::int64_t> kept;
    bool sizeKept = false;
    auto size = static_cast<std::int64_t>(image.size());
    for (auto change = undo.rbegin(); change != undo.rend(); ++change) {
        const std::int64_t end = change->offset + change->length;
        if (drop == nullptr) {
            image.resize(
                std::max(image.size(), static_cast<std::size_t>(change->offset) + change->old.size()));
            image.replace(static_cast<std::size_t>(change->offset), change->old.size(), change->old);
            image.resize(static_cast<std::size_t>(change->oldSize));
            ++taken;
            continue;
        }
        bool took = false;
        for (std::int64_t block = change->offset / Block; change->length != 0 && block * Block < end;
             ++block) {
            if (kept.count(block) != 0) {
                continue;
            }
            if (!(*drop)()) {
                kept.insert(block);
                continue;
            }
            took = true;
            const std::int64_t from = std::max(change->offset, block * Block);
            const std::int64_t to = std::min(end, (block + 1) * Block);
            image.resize(std::max(image.size(), static_cast<std::size_t>(to)));
            for (std::int64_t at = from; at < to; ++at) {
                const auto inOld = static_cast<std::size_t>(at - change->offset);
                image[static_cast<std::size_t>(at)] = inOld < change->old.size() ? change->old[inOld] : '\0';
            }
        }
        if (!sizeKept) {
            if (!(*drop)()) {
                sizeKept = true;
            } else {
                took = took || size != change->oldSize;
                size = change->oldSize;
            }
        }
        taken += took ? 1 : 0;
    }
    if (drop != nullptr) {
        image.resize(static_cast<std::size_t>(size));
    }
    return taken;
}

int xClose(sqlite3_file* file) {
    auto* ours = reinterpret_cast<File*>(file);
    {
        std::lock_guard guard(g_state.lock);
        g_state.open.erase(ours->track);
    }
    delete ours->track;
    ours->track = nullptr;
    sqlite3_file* real = ours->real;
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR_READ;
    }
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Read, fault)) {
        if (fault != FaultVfs::Fault::ShortRead) {
            return codeOf(FaultVfs::Op::Read, fault);
        }
        // SQLite requires the part not read to be zero-filled.
        const int rc = real->pMethods->xRead(real, buffer, amount / 2, offset);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
            return rc;
        }
        std::memset(static_cast<char*>(buffer) + amount / 2, 0,
                    static_cast<std::size_t>(amount - amount / 2));
        return SQLITE_IOERR_SHORT_READ;
    }
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR_WRITE;
    }
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Write, fault)) {
        return codeOf(FaultVfs::Op::Write, fault);
    }
    try {
        recordChange(file, offset, amount);
    } catch (const std::exception&) {
        return SQLITE_IOERR_WRITE;
    }
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR_TRUNCATE;
    }
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Truncate, fault)) {
        return codeOf(FaultVfs::Op::Truncate, fault);
    }
    sqlite3_int64 before = 0;
    if (real->pMethods->xFileSize(real, &before) != SQLITE_OK) {
        return SQLITE_IOERR_TRUNCATE;
    }
    try {
        // The bytes cut off, or none when the file grows.
        recordChange(file, std::min(size, before), std::max<sqlite3_int64>(0, before - size));
    } catch (const std::exception&) {
        return SQLITE_IOERR_TRUNCATE;
    }
    return real->pMethods->xTruncate(real, size);
}

int xSync(sqlite3_file* file, int flags) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR_FSYNC;
    }
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Sync, fault)) {
        return codeOf(FaultVfs::Op::Sync, fault);
    }
    const int rc = real->pMethods->xSync(real, flags);
    if (rc == SQLITE_OK) {
        // Its content, its size and (as the platform VFS syncs the directory with the first sync of
        // a new journal or write-ahead log) its name are on the disk now.
        std::lock_guard guard(g_state.lock);
        g_state.histories.erase(reinterpret_cast<File*>(file)->track->path);
    }
    return rc;
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR_FSTAT;
    }
    return real->pMethods->xFileSize(real, size);
}

int xLock(sqlite3_file* file, int level) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR_LOCK;
    }
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Lock, fault)) {
        return codeOf(FaultVfs::Op::Lock, fault);
    }
    return real->pMethods->xLock(real, level);
}

// Passed through even when dead: a dead process holds no lock.
int xUnlock(sqlite3_file* file, int level) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xUnlock(real, level);
}

int xCheckReservedLock(sqlite3_file* file, int* out) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR_CHECKRESERVEDLOCK;
    }
    return real->pMethods->xCheckReservedLock(real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        return SQLITE_IOERR;
    }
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
    if (dead(file)) {
        *out = nullptr;
        return SQLITE_IOERR_SHMMAP;
    }
    return real->pMethods->xShmMap(real, page, size, extend, out);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* real = realOf(file);
    if ((flags & SQLITE_SHM_UNLOCK) == 0) {
        if (dead(file)) {
            return SQLITE_IOERR_SHMLOCK;
        }
        FaultVfs::Fault fault{};
        if (shouldFail(FaultVfs::Op::ShmLock, fault)) {
            return codeOf(FaultVfs::Op::ShmLock, fault);
        }
    }
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    real->pMethods->xShmBarrier(real);
}

int xShmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* real = realOf(file);
    // A dead process's mapping goes with it; the file stays.
    return real->pMethods->xShmUnmap(real, dead(file) ? 0 : deleteFlag);
}

int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* real = realOf(file);
    if (dead(file)) {
        *out = nullptr;
        return SQLITE_IOERR_MMAP;
    }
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

bool exists(const char* name) {
    int found = 0;
    return g_state.base->xAccess(g_state.base, name, SQLITE_ACCESS_EXISTS, &found) == SQLITE_OK && found != 0;
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* ours = reinterpret_cast<File*>(file);
    ours->base.pMethods = nullptr;
    ours->track = nullptr;
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Open, fault)) {
        return codeOf(FaultVfs::Op::Open, fault);
    }
    auto* track = new (std::nothrow) Track;
    if (track == nullptr) {
        return SQLITE_NOMEM;
    }
    track->path = name != nullptr ? name : "";
    const bool existed = name == nullptr || exists(name);
    ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
    const int rc = g_state.base->xOpen(g_state.base, name, ours->real, flags, outFlags);
    if (ours->real->pMethods == nullptr) {
        delete track;
        return rc;
    }
    const int version = ours->real->pMethods->iVersion;
    ours->base.pMethods = &g_methods[version >= 3 ? 2 : version <= 1 ? 0 : 1];
    ours->track = track;
    std::lock_guard guard(g_state.lock);
    g_state.open.insert(track);
    if (rc == SQLITE_OK && !existed && g_state.recording) {
        // A new file: until its first sync its name may not be on the disk. The writes kept of a
        // file that vanished at this name behind our back (removed or renamed by the component
        // through the platform, which this layer does not see) are dropped with it, as if that
        // had reached the disk.
        History& history = g_state.histories[track->path];
        history.undo.clear();
        history.created = true;
    }
    return rc;
}

// A delete with syncDir is on the disk when it returns. One without is taken as not there yet:
// the file comes back at a cut, as its last sync left it. An unlink changes the directory, which
// only a sync of the directory makes durable; and it is the harder case for SQLite (a
// write-ahead log deleted after a full checkpoint comes back with frames the file holds already,
// and must be harmless to play again).
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    {
        std::lock_guard guard(g_state.lock);
        if (g_state.deletesDead) {
            return SQLITE_IOERR_DELETE;
        }
    }
    FaultVfs::Fault fault{};
    if (shouldFail(FaultVfs::Op::Delete, fault)) {
        return codeOf(FaultVfs::Op::Delete, fault);
    }
    {
        std::lock_guard guard(g_state.lock);
        if (g_state.recording && exists(name)) {
            History& history = g_state.histories[name];
            if (syncDir != 0) {
                g_state.histories.erase(name);
            } else {
                if (!history.created) {
                    std::string image = readWhole(name);
                    (void)rollBack(image, history.undo, nullptr);
                    history.buried = true;
                    history.buriedBytes = std::move(image);
                }
                // What the name durably holds is now what it held before this file was made, if
                // anything.
                history.undo.clear();
                history.created = false;
                if (!history.buried) {
                    g_state.histories.erase(name);
                }
            }
        }
    }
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
    g_state.armedOp = nth == 0 ? -1 : static_cast<int>(op);
    g_state.remaining = nth;
    g_state.fault = fault;
    g_state.persistent = persistent;
    g_state.failingAll = false;
    g_state.fired = false;
    g_state.deletesDead = false;
}

void FaultVfs::Disarm() {
    std::lock_guard guard(g_state.lock);
    g_state.armedOp = -1;
    g_state.remaining = 0;
    g_state.persistent = false;
    g_state.failingAll = false;
    g_state.deletesDead = false;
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

void FaultVfs::RecordUnsynced() {
    std::lock_guard guard(g_state.lock);
    g_state.histories.clear();
    g_state.recording = true;
}

void FaultVfs::StopRecording() {
    std::lock_guard guard(g_state.lock);
    g_state.histories.clear();
    g_state.recording = false;
}

std::uint64_t FaultVfs::UnsyncedFiles() const {
    std::lock_guard guard(g_state.lock);
    return g_state.histories.size();
}

std::uint64_t FaultVfs::CutPower(Cut cut, std::uint64_t seed) {
    std::lock_guard guard(g_state.lock);
    if (!g_state.open.empty()) {
        throw std::logic_error("CutPower with a file still open");
    }
    std::mt19937_64 random(seed);
    // How much of what was written a random cut drops, as the seed picks: one version in 16 (a
    // cut that keeps nearly all of it, and so whole commits past the last sync), one in 4, or
    // half of them.
    static constexpr unsigned OneIn[] = {16, 4, 2};
    const unsigned oneIn = OneIn[random() % std::size(OneIn)];
    const std::function<bool()> dropRandomly = [&] { return random() % oneIn == 0; };
    const std::function<bool()>* randomly = cut == Cut::RandomBlocks ? &dropRandomly : nullptr;
    const auto drop = [&] { return randomly == nullptr || dropRandomly(); };
    std::uint64_t taken = 0;
    // In name order, so that a seed always makes the same cut.
    for (auto& [path, history] : g_state.histories) {
        const bool there = std::filesystem::exists(path);
        // A name never synced may not have reached the disk; with RandomBlocks it may have.
        const bool keepsFile = there && (!history.created || !drop());
        if (keepsFile) {
            std::string image = readWhole(path);
            taken += rollBack(image, history.undo, randomly);
            writeWhole(path, image);
        } else if (there) {
            std::filesystem::remove(path);
            ++taken;
        }
        // The delete that emptied the name did not reach the disk (or, with RandomBlocks, may not).
        if (!keepsFile && history.buried && drop()) {
            writeWhole(path, history.buriedBytes);
            ++taken;
        }
    }
    g_state.histories.clear();
    g_state.recording = false;
    return taken;
}

const char* ToString(FaultVfs::Op op) {
    static constexpr const char* names[] = {"open",     "read",   "write", "sync",
                                            "truncate", "delete", "lock",  "shm lock"};
    return names[static_cast<int>(op)];
}

const char* ToString(FaultVfs::Fault fault) {
    static constexpr const char* names[] = {"I/O error", "disk full", "short read", "busy", "death"};
    return names[static_cast<int>(fault)];
}

const char* ToString(FaultVfs::Cut cut) {
    return cut == FaultVfs::Cut::DropAll ? "all unsynced dropped" : "random 4 KB blocks dropped";
}

}  // namespace zd_test
