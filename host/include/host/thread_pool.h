#pragma once
// The stand-in thread pool: real worker threads that run the component's tasks, never on the
// caller's thread, with the refusals and counts that tests need.
//
// Life: created -> Init (threads start) -> Stop (no new task; queued tasks are dropped and
// released without running; waits until no task is running) -> Deinit (threads joined).
// Deinit or destruction without Stop stops first. After Stop has returned no task runs.
// The last reference must not be dropped on one of the pool's own threads.

#include <component/oxq/rtl/services.h>
#include <host/ref_counted.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class ThreadPool final : public RefCounted<ThreadPool, oxq::IThreadPool> {
public:
    explicit ThreadPool(std::uint32_t threads = 2);
    ~ThreadPool();

    // Starts the threads and answers 0; answers the code set by FailInit instead (no thread
    // starts), AlreadyDone when started before, InvalidState after Stop or Deinit.
    oxq::result_t OXQ_STDCALL Init(std::uint32_t a, std::uint32_t b) override;
    // Queues `task` with a reference of the pool's own; a pool thread calls its Run once and
    // then releases it. Answers without keeping a reference: InvalidArgument for a null task or
    // a non-zero second argument (counted in ReservedViolations), the code set by RefuseTasks,
    // NotInitialized before Init, InvalidState after Stop.
    oxq::result_t OXQ_STDCALL AddTask(oxq::IRunnable* task, std::uint32_t reserved) override;
    oxq::result_t OXQ_STDCALL Deinit() override;  // stops, then joins the threads; answers 0
    oxq::result_t OXQ_STDCALL Stop() override;    // see above; answers 0, also when repeated

    oxq::result_t OXQ_STDCALL Reserved4() override;   // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved5() override;   // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved7() override;   // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved8() override;   // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved9() override;   // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved10() override;  // NotImplemented

    void FailInit(oxq::result_t code);     // a failure code, or 0 to let Init succeed again
    void RefuseTasks(oxq::result_t code);  // a failure code, or 0 to accept tasks again

    // Waits until at least `count` tasks have finished running (Run returned and the task was
    // released); false on timeout.
    bool WaitForTasksRun(std::uint64_t count, std::chrono::milliseconds timeout) const;

    std::uint64_t TasksAccepted() const;  // AddTask calls answered 0
    std::uint64_t TasksRun() const;
    std::uint64_t TasksDropped() const;                 // queued tasks released by Stop unrun
    std::vector<std::thread::id> RunThreadIds() const;  // the thread of each run, in order
    std::vector<std::thread::id> WorkerThreadIds() const;
    std::uint32_t InitCalls() const;
    std::uint32_t StopCalls() const;
    std::uint32_t DeinitCalls() const;
    std::uint32_t ReservedViolations() const;

private:
    enum class State { Created, Running, Stopped, Deinited };

    void work();
    bool onWorker() const;  // caller is one of the pool's threads; m_lock held
    void stop(std::unique_lock<std::mutex>& guard);

    const std::uint32_t m_threadCount;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;          // workers: a task or the end
    mutable std::condition_variable m_idle;  // Stop and WaitForTasksRun: a task finished
    State m_state = State::Created;
    std::deque<oxq::IRunnable*> m_queue;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_workerIds;
    std::uint32_t m_running = 0;
    std::uint64_t m_accepted = 0;
    std::uint64_t m_ran = 0;
    std::uint64_t m_dropped = 0;
    std::vector<std::thread::id> m_runThreads;
    oxq::result_t m_initFailure = 0;
    oxq::result_t m_taskRefusal = 0;
    std::uint32_t m_initCalls = 0;
    std::uint32_t m_stopCalls = 0;
    std::uint32_t m_deinitCalls = 0;
    std::uint32_t m_reservedViolations = 0;
};

}  // namespace host
