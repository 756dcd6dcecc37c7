#pragma once
// A SQLite VFS for tests that wraps the default one and makes a chosen call fail: the Nth open,
// read, write, sync, truncate, delete or lock answers an I/O error, a full disk, a short read or a
// busy lock. Only the test process registers it (as the default VFS, so every connection opened
// afterwards goes through it); the component never does.

#include <cstdint>

namespace zd_test {

class FaultVfs {
public:
    // The calls that can be made to fail.
    enum class Op { Open, Read, Write, Sync, Truncate, Delete, Lock };
    static constexpr int OpCount = 7;

    // How the failing call answers. ShortRead on a read gives the first half of what was asked,
    // zero-filled behind it, with SQLITE_IOERR_SHORT_READ; on any other call it is an I/O error.
    enum class Fault { IoError, DiskFull, ShortRead, Busy };

    // Registers the wrapper over the current default VFS and makes it the default. SQLite must be
    // initialised already, and sqlite3_initialize must not run again while it is installed (it
    // would make the platform VFS the default again).
    FaultVfs();
    // Unregisters it; the wrapped VFS becomes the default again. No connection may still be open.
    ~FaultVfs();
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // The `nth` call of `op` from now on (1 = the next) fails with `fault`; with `persistent` every
    // later call of `op` as well. Replaces an earlier request and clears Fired().
    void Arm(Op op, std::uint32_t nth, Fault fault, bool persistent = false);
    // Ends any requested failure.
    void Disarm();
    // Whether the armed call was reached since the last Arm.
    bool Fired() const;
    // Calls of `op` since construction or the last ResetCounts.
    std::uint64_t Calls(Op op) const;
    void ResetCounts();
};

const char* ToString(FaultVfs::Op op);
const char* ToString(FaultVfs::Fault fault);

}  // namespace zd_test
