#pragma once
// A SQLite VFS over the default one that ends the process with _exit at the Nth write (or read)
// of any file, so that a test can see what the file holds when its writer dies in the middle of a
// transaction. The write it stops at does not happen. Registered as the default VFS, before the
// component opens its database, in the crash child only.

#include <cstdint>

namespace stress {

class ExitVfs {
public:
    // The exit code of a process that died at the armed write.
    static constexpr int ExitCode = 77;

    // Registers the shim; SQLite is initialised by it if it was not yet.
    ExitVfs();
    ExitVfs(const ExitVfs&) = delete;
    ExitVfs& operator=(const ExitVfs&) = delete;

    // Counts writes from now on; the `nth` (1 = the next) exits, 0 exits at none.
    void Arm(std::uint64_t nth);
    // Writes since the last Arm.
    std::uint64_t Writes() const;
    // The same for reads.
    void ArmRead(std::uint64_t nth);
    std::uint64_t Reads() const;
};

}  // namespace stress
