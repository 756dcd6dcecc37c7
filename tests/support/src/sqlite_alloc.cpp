/*
 * Slips a counting, failing layer between SQLite and the allocator it had. The constructor saves
 * that allocator in g_original and restarts SQLite with the wrapper; xMalloc and xRealloc then ask
 * shouldFail before passing the request on, while the other entries go straight through. The
 * destructor restarts SQLite with g_original. All state is static, so objects of the class share
 * one countdown and one set of counts.
 */
#include <sqlite3.h>
#include <support/sqlite_alloc.h>

#include <atomic>
#include <stdexcept>

namespace zd_test {

namespace {

sqlite3_mem_methods g_original{};
std::atomic<std::uint64_t> g_remaining{0};  // allocations before the failing one; 0: none armed
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_failingAll{false};
std::atomic<bool> g_fired{false};
std::atomic<std::int64_t> g_outstanding{0};
std::atomic<std::uint64_t> g_calls{0};

bool shouldFail() {
    ++g_calls;
    if (g_failingAll.load()) {
        return true;
    }
    std::uint64_t left = g_remaining.load();
    while (left != 0) {
        // Threads that race here each take one step, and the one that turns 1 into 0 fails. With
        // nth = 2 the first request passes and the second answers null.
        if (g_remaining.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                g_fired = true;
                g_failingAll = g_persistent.load();
                return true;
            }
            return false;
        }
    }
    return false;
}

void* xMalloc(int size) {
    if (shouldFail()) {
        return nullptr;
    }
    void* block = g_original.xMalloc(size);
    if (block != nullptr) {
        ++g_outstanding;
    }
    return block;
}

void xFree(void* block) {
    if (block != nullptr) {
        --g_outstanding;
    }
    g_original.xFree(block);
}

// A failed reallocation leaves the old block to the caller, so the count does not change.
void* xRealloc(void* block, int size) {
    if (shouldFail()) {
        return nullptr;
    }
    void* moved = g_original.xRealloc(block, size);
    // Only a reallocation from null makes a new block; a moved or resized one was counted when it
    // was first handed out.
    if (block == nullptr && moved != nullptr) {
        ++g_outstanding;
    }
    return moved;
}

int xSize(void* block) {
    return g_original.xSize(block);
}

int xRoundup(int size) {
    return g_original.xRoundup(size);
}

int xInit(void*) {
    // SQLite passes the wrapper's pAppData, which is null, so the original is given its own.
    return g_original.xInit(g_original.pAppData);
}

void xShutdown(void*) {
    g_original.xShutdown(g_original.pAppData);
}

void restart(const sqlite3_mem_methods* methods) {
    if (sqlite3_shutdown() != SQLITE_OK || sqlite3_config(SQLITE_CONFIG_MALLOC, methods) != SQLITE_OK ||
        sqlite3_initialize() != SQLITE_OK) {
        throw std::runtime_error("SQLite refused to change its allocator");
    }
}

}  // namespace

SqliteAllocFailure::SqliteAllocFailure() {
    // Only a started SQLite has its default allocator filled in.
    if (sqlite3_initialize() != SQLITE_OK || sqlite3_shutdown() != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_original) != SQLITE_OK) {
        throw std::runtime_error("SQLite refused to hand out its allocator");
    }
    // Done before the restart, as sqlite3_initialize already allocates through the wrapper: a
    // request left over would hit it, and its blocks belong in the fresh counts.
    Disarm();
    g_outstanding = 0;
    g_calls = 0;
    static const sqlite3_mem_methods wrapper = {xMalloc,  xFree, xRealloc,  xSize,
                                                xRoundup, xInit, xShutdown, nullptr};
    restart(&wrapper);
}

SqliteAllocFailure::~SqliteAllocFailure() {
    // Comes first, so that an allocation during the restart is not made to fail.
    Disarm();
    try {
        restart(&g_original);
    } catch (const std::exception&) {
        // A test left a connection open; SQLite keeps the wrapper, which still works unarmed.
    }
}

void SqliteAllocFailure::Arm(std::uint64_t nth, bool persistent) {
    g_failingAll = false;
    g_fired = false;
    g_persistent = persistent;
    g_remaining = nth;
}

void SqliteAllocFailure::Disarm() {
    g_remaining = 0;
    g_persistent = false;
    g_failingAll = false;
}

bool SqliteAllocFailure::Fired() const {
    return g_fired.load();
}

std::int64_t SqliteAllocFailure::Outstanding() const {
    return g_outstanding.load();
}

std::uint64_t SqliteAllocFailure::Calls() const {
    return g_calls.load();
}

}  // namespace zd_test
