// Semaphores and their handles. Each semaphore is a mutex and a condition variable (which thread
// sanitizers understand); handles are looked up in a process-wide table so that a bad or closed handle
// is reported rather than followed.

#include <platform/win32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

class Semaphore {
public:
    Semaphore(LONG count, LONG maximum) noexcept : m_count(count), m_maximum(maximum) {}

    // False when the count would pass the maximum; nothing changes then.
    bool Release(LONG count, LONG& previous) {
        {
            std::lock_guard lock(m_mutex);
            if (static_cast<std::int64_t>(m_count) + count > m_maximum) {
                return false;
            }
            previous = m_count;
            m_count += count;
        }
        if (count == 1) {
            m_available.notify_one();
        } else {
            m_available.notify_all();
        }
        return true;
    }

    // False when the time ran out first.
    bool Wait(DWORD milliseconds) {
        std::unique_lock lock(m_mutex);
        const auto available = [this] { return m_count > 0; };
        if (milliseconds == INFINITE) {
            m_available.wait(lock, available);
        } else if (!m_available.wait_for(lock, std::chrono::milliseconds(milliseconds), available)) {
            return false;
        }
        --m_count;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_available;
    LONG m_count;
    const LONG m_maximum;
};

// Open handles. Values grow by 4 (as Windows handles do) and are never reused.
class HandleTable {
public:
    HANDLE Add(std::shared_ptr<Semaphore> semaphore) {
        std::lock_guard lock(m_mutex);
        m_next += 4;
        const auto handle = reinterpret_cast<HANDLE>(m_next);
        m_open.emplace(m_next, std::move(semaphore));
        return handle;
    }

    std::shared_ptr<Semaphore> Find(HANDLE handle) {
        std::lock_guard lock(m_mutex);
        const auto it = m_open.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == m_open.end() ? nullptr : it->second;
    }

    // False when the handle is not open. The object dies outside the table's lock.
    bool Remove(HANDLE handle) {
        std::shared_ptr<Semaphore> removed;
        std::lock_guard lock(m_mutex);
        const auto it = m_open.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == m_open.end()) {
            return false;
        }
        removed = std::move(it->second);
        m_open.erase(it);
        return true;
    }

    bool Empty() {
        std::lock_guard lock(m_mutex);
        return m_open.empty();
    }

private:
    std::mutex m_mutex;
    std::uintptr_t m_next = 0x1000;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Semaphore>> m_open;
};

// Made on first use. Kept while a handle is open, as static destructors that run at exit may
// still close it; an empty table goes with the module that holds it, so that a library loaded and
// unloaded again and again leaves nothing behind.
std::atomic<HandleTable*> g_table{nullptr};

HandleTable& handles() {
    HandleTable* table = g_table.load(std::memory_order_acquire);
    if (table != nullptr) {
        return *table;
    }
    auto* const made = new HandleTable;
    if (g_table.compare_exchange_strong(table, made, std::memory_order_acq_rel)) {
        return *made;
    }
    delete made;  // another thread's came first
    return *table;
}

struct HandleTableRelease {
    ~HandleTableRelease() {
        HandleTable* const table = g_table.load(std::memory_order_acquire);
        if (table != nullptr && table->Empty()) {
            g_table.store(nullptr, std::memory_order_release);
            delete table;
        }
    }
};

const HandleTableRelease g_tableRelease;

}  // namespace

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES /*attributes*/, LONG initialCount, LONG maximumCount,
                        LPCWSTR name) noexcept {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        const HANDLE handle = handles().Add(std::make_shared<Semaphore>(initialCount, maximumCount));
        SetLastError(ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {  // a mutex that cannot be had
        SetLastError(ERROR_GEN_FAILURE);
    }
    return nullptr;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) noexcept {
    try {
        const auto object = handles().Find(semaphore);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (releaseCount <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        LONG previous = 0;
        if (!object->Release(releaseCount, previous)) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previousCount != nullptr) {
            *previousCount = previous;
        }
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL /*alertable*/) noexcept {
    try {
        const auto object = handles().Find(handle);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        return object->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
        return WAIT_FAILED;
    }
}

BOOL CloseHandle(HANDLE handle) noexcept {
    try {
        if (!handles().Remove(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
}
