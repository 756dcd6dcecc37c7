#pragma once
// A SQLite VFS over the default one that ends the process with _exit at the Nth change (or read)
// of any file of the log, so that a test can see what the files hold when their writer dies in
// the middle of a transaction or a checkpoint. A change is a write, a sync or a truncation of the
// file itself, its write-ahead log or its journal, or the deletion of one of them: every state
// the files pass through lies just before one of these. The call it stops at does not happen.
// Registered as the default VFS, before the component opens its database, in the crash child
// only.

#include <cstdint>

namespace stress {

class ExitVfs {
public:
    // The exit code of a process that died at the armed call.
    static constexpr int ExitCode = 77;

    // Registers the shim; SQLite is initialised by it if it was not yet.
    ExitVfs();
    ExitVfs(const ExitVfs&) = delete;
    ExitVfs& operator=(const ExitVfs&) = delete;

    // Counts changes from now on; the `nth` (1 = the next) exits, 0 exits at none.
    void Arm(std::uint64_t nth);
    // Changes since the last Arm, and of them the writes to the file itself and to its
    // write-ahead log, and the syncs.
    std::uint64_t Changes() const;
    std::uint64_t MainWrites() const;
    std::uint64_t WalWrites() const;
    std::uint64_t Syncs() const;
    // The same for reads.
    void ArmRead(std::uint64_t nth);
    std::uint64_t Reads() const;
};

}  // namespace stress
