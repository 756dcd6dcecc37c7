#pragma once
// A SQLite VFS for tests that wraps the default one and makes a chosen call fail: the Nth open,
// read, write, sync, truncate, delete or lock (of the file or in its shared-memory index)
// answers an I/O error, a full disk, a short read or a busy lock, or the process "dies" there,
// and what it wrote since each file's last sync can then be lost as a power cut loses it. Only the test
// process registers it (as the default VFS, so every connection opened afterwards goes through it); the
// component never does.

#include <cstdint>

namespace zd_test {

class FaultVfs {
public:
    // The calls that can be made to fail. Lock is a lock of the file; ShmLock one taken in the
    // shared-memory index of a write-ahead log, where its connections lock each other out while
    // the file's own lock stays as it is. Unlocking is no call of either.
    enum class Op { Open, Read, Write, Sync, Truncate, Delete, Lock, ShmLock };
    static constexpr int OpCount = 8;

    // How the failing call answers. ShortRead on a read gives the first half of what was asked,
    // zero-filled behind it, with SQLITE_IOERR_SHORT_READ; on any other call it is an I/O error.
    // Die: the call is not made, and from then on every call of every file open at that moment
    // fails with an I/O error, as a killed process leaves its files: nothing more of it reaches
    // the disk. Unlocking and closing still go through to the file, so that the dead connection
    // holds no lock that the next start, in this process, would wait for (POSIX locks are
    // shared per file within a process); its shared memory is unmapped and kept. Until the next
    // Arm or Disarm, deletes fail too. Files opened after the death work.
    enum class Fault { IoError, DiskFull, ShortRead, Busy, Die };

    // What a power cut keeps of the writes and truncations since each file's last sync.
    enum class Cut {
        DropAll,  // none: every file is as its last sync left it
        // Each 4 KB block, and each file's size, as one of its versions since then: a share of
        // the versions that the seed picks (from one in 16 to half) is dropped.
        RandomBlocks,
    };

    // Registers the wrapper over the current default VFS and makes it the default. SQLite must be
    // initialised already, and sqlite3_initialize must not run again while it is installed (it
    // would make the platform VFS the default again).
    FaultVfs();
    // Unregisters it; the wrapped VFS becomes the default again. No connection may still be open.
    ~FaultVfs();
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // The `nth` call of `op` from now on (1 = the next) fails with `fault`; with `persistent` every
    // later call of `op` as well (a death needs none). Replaces an earlier request and clears
    // Fired().
    void Arm(Op op, std::uint32_t nth, Fault fault, bool persistent = false);
    // Ends any requested failure. Files that died stay dead until they are closed.
    void Disarm();
    // Whether the armed call was reached since the last Arm.
    bool Fired() const;
    // Calls of `op` since construction or the last ResetCounts.
    std::uint64_t Calls(Op op) const;
    void ResetCounts();

    // Power loss. From RecordUnsynced on, every write and truncation of a named file is kept with
    // the bytes and the size it replaced until that file's next sync; what the files hold at the
    // call counts as durable. A power loss is a death (Arm with Fault::Die) and then CutPower,
    // once every connection of the dead process is closed: each file goes back to what its last
    // sync left (newest first), or with RandomBlocks to a version chosen by `seed`. Also undone:
    // a file created and not synced since (it goes), and a delete without a directory sync (the
    // file comes back as its last sync left it; see xDelete). The shared-memory index is left as
    // it is: SQLite rebuilds it when the first connection opens. CutPower ends the recording,
    // answers how many of the changes it took back (wholly or in part), and throws
    // std::logic_error while a file is open.
    void RecordUnsynced();
    std::uint64_t CutPower(Cut cut, std::uint64_t seed);
    // Ends the recording and forgets what it kept.
    void StopRecording();
    // Files with unsynced writes, truncations, creations or deletes kept by the recording.
    std::uint64_t UnsyncedFiles() const;
};

const char* ToString(FaultVfs::Op op);
const char* ToString(FaultVfs::Fault fault);
const char* ToString(FaultVfs::Cut cut);

}  // namespace zd_test
