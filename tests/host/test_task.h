#pragma once
// A task for the pool tests: counts its runs, remembers its thread, and can be held inside Run
// until the test opens its gate.

#include <component/oxq/rtl/iobject.h>
#include <host/ref_counted.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace host::test {

// A one-shot signal.
class Signal {
public:
    void Set() {
        std::lock_guard guard(m_lock);
        m_set = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock guard(m_lock);
        m_cv.wait(guard, [this] { return m_set; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set = false;
};

class TestTask final : public RefCounted<TestTask, oxq::IRunnable> {
public:
    explicit TestTask(bool gated = false) : m_gated(gated) {}

    void OXQ_STDCALL Run() override {
        {
            std::lock_guard guard(m_lock);
            m_thread = std::this_thread::get_id();
        }
        started.Set();
        if (m_gated) gate.Wait();
        runs.fetch_add(1);
        finished.store(true);
    }

    std::thread::id Thread() {
        std::lock_guard guard(m_lock);
        return m_thread;
    }

    Signal started;
    Signal gate;  // opened by the test when the task is gated
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};

private:
    const bool m_gated;
    std::mutex m_lock;
    std::thread::id m_thread;
};

}  // namespace host::test
