#pragma once
// What the journal costs on its own and what its syncs add: a file layer over SQLite's default one
// that counts the writes and syncs of each kind of file (the log, its write-ahead log, a rollback
// journal) and can leave the syncs out, and the capture of the connection that the storage opens,
// so that a case can set the journal of today's builds on it (journal in memory, no syncs).

#include <cstdint>

struct sqlite3;

namespace zd_bench {

// Writes and syncs through the counting layer since the process started.
struct IoCounts {
    std::uint64_t logWrites = 0;
    std::uint64_t logBytes = 0;
    std::uint64_t walWrites = 0;
    std::uint64_t walBytes = 0;
    std::uint64_t journalWrites = 0;
    std::uint64_t journalBytes = 0;
    // Syncs asked for (made or left out).
    std::uint64_t syncs = 0;
};
IoCounts Io() noexcept;

// For its scope the counting layer is SQLite's default file layer, so every connection opened
// meanwhile writes through it for its life; with `skipSyncs` a sync answers done without reaching
// the disk. The layer before it is the default again afterwards. One at a time.
class CountingVfsScope {
public:
    explicit CountingVfsScope(bool skipSyncs);
    ~CountingVfsScope();
    CountingVfsScope(const CountingVfsScope&) = delete;
    CountingVfsScope& operator=(const CountingVfsScope&) = delete;
};

// For its scope, remembers the last connection that SQLite opened in this process.
class ConnectionCapture {
public:
    ConnectionCapture();
    ~ConnectionCapture();
    ConnectionCapture(const ConnectionCapture&) = delete;
    ConnectionCapture& operator=(const ConnectionCapture&) = delete;

    // The last connection opened since the capture began (null if none), and how many.
    sqlite3* Last() const noexcept;
    int Opened() const noexcept;
};

}  // namespace zd_bench
