/*
 * Runs reference-counted tasks on a fixed set of worker threads. Init starts the workers, AddTask
 * queues a task and wakes one of them, and work runs it outside the lock. Stop and Deinit both go
 * through stop, which drops what is still queued and waits for what is running; only Deinit also
 * joins the threads. m_lock guards the state, queue and counters, m_wake tells workers of tasks or
 * a state change, and m_idle tells waiters that a task has finished. A pool that has left Running
 * can't be started again.
 */
#include <host/thread_pool.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace host {

// Zero becomes one, since a pool without workers would accept tasks and never run them.
ThreadPool::ThreadPool(std::uint32_t threads) : m_threadCount(std::max<std::uint32_t>(threads, 1)) {}

ThreadPool::~ThreadPool() {
    Deinit();
}

oxq::result_t OXQ_STDCALL ThreadPool::Init(std::uint32_t, std::uint32_t) {
    std::unique_lock guard(m_lock);
    ++m_initCalls;
    // Checked before the state, which it leaves alone, so Init can still succeed once FailInit(0)
    // has cleared the code.
    if (m_initFailure != 0) return m_initFailure;
    if (m_state == State::Running) return res::AlreadyDone;
    if (m_state != State::Created) return res::InvalidState;
    m_state = State::Running;
    try {
        for (std::uint32_t i = 0; i < m_threadCount; ++i) {
            m_threads.emplace_back([this] { work(); });
            m_workerIds.push_back(m_threads.back().get_id());
        }
    } catch (const std::system_error&) {
        // No exception crosses the interface: undo the threads that did start.
        m_state = State::Deinited;
        m_wake.notify_all();
        std::vector<std::thread> started = std::move(m_threads);
        // The started workers are blocked on m_lock, so joining them with it held would deadlock.
        // Once it is free they see a state other than Running and return.
        guard.unlock();
        for (std::thread& t : started) t.join();
        return res::InsufficientResources;
    }
    return res::Ok;
}

oxq::result_t OXQ_STDCALL ThreadPool::AddTask(oxq::IRunnable* task, std::uint32_t reserved) {
    if (task == nullptr) return res::InvalidArgument;
    std::lock_guard guard(m_lock);
    // Checked ahead of the refusal code and the state, so a violation is counted even on a pool
    // that isn't running; a null task returns earlier and is not counted.
    if (reserved != 0) {
        ++m_reservedViolations;
        return res::InvalidArgument;
    }
    if (m_taskRefusal != 0) return m_taskRefusal;
    if (m_state == State::Created) return res::NotInitialized;
    if (m_state != State::Running) return res::InvalidState;
    // The queue owns this reference; work gives it back after the run, or stop does for a dropped
    // task.
    task->AddRef();
    ++m_accepted;
    m_queue.push_back(task);
    m_wake.notify_one();
    return res::Ok;
}

void ThreadPool::work() {
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return !m_queue.empty() || m_state != State::Running; });
        if (m_state != State::Running) return;  // Stop has taken the queue
        oxq::IRunnable* task = m_queue.front();
        m_queue.pop_front();
        ++m_running;
        // Unlocked so that other workers can proceed and the task itself can call AddTask or Stop
        // on this pool.
        guard.unlock();
        task->Run();
        // Released before the task counts as finished, so Stop also waits for the release.
        task->Release();
        guard.lock();
        --m_running;
        ++m_ran;
        m_runThreads.push_back(std::this_thread::get_id());
        // Wakes all, because stop and WaitForTasksRun wait here for different conditions.
        m_idle.notify_all();
    }
}

// The caller holds m_lock, which guards m_workerIds.
bool ThreadPool::onWorker() const {
    return std::find(m_workerIds.begin(), m_workerIds.end(), std::this_thread::get_id()) != m_workerIds.end();
}

// Enters and leaves with m_lock held, but gives it up while waiting and releasing. With two
// workers and five tasks, two running and three queued, it drops three and waits until m_running
// falls from 2 to 0, or to 1 when one of those two tasks is the caller.
void ThreadPool::stop(std::unique_lock<std::mutex>& guard) {
    if (m_state == State::Created || m_state == State::Running) m_state = State::Stopped;
    std::deque<oxq::IRunnable*> dropped = std::move(m_queue);
    m_queue.clear();
    m_dropped += dropped.size();
    m_wake.notify_all();
    // A task that stops its own pool is itself still running.
    const std::uint32_t self = onWorker() ? 1 : 0;
    m_idle.wait(guard, [this, self] { return m_running <= self; });
    if (!dropped.empty()) {
        // A last Release may run a destructor that calls the pool, so m_lock is not held across
        // it.
        guard.unlock();
        for (oxq::IRunnable* task : dropped) task->Release();
        guard.lock();
    }
}

oxq::result_t OXQ_STDCALL ThreadPool::Stop() {
    std::unique_lock guard(m_lock);
    ++m_stopCalls;
    stop(guard);
    return res::Ok;
}

oxq::result_t OXQ_STDCALL ThreadPool::Deinit() {
    std::unique_lock guard(m_lock);
    ++m_deinitCalls;
    if (onWorker()) return res::InvalidState;  // a thread cannot join itself
    stop(guard);
    m_state = State::Deinited;
    // Taking the threads out leaves nothing to join for a later Deinit, such as the destructor's
    // after an explicit one.
    std::vector<std::thread> threads = std::move(m_threads);
    m_threads.clear();
    // Workers need m_lock to leave their loop, so the joins must come after the unlock.
    guard.unlock();
    for (std::thread& t : threads) t.join();
    return res::Ok;
}

oxq::result_t OXQ_STDCALL ThreadPool::Reserved4() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL ThreadPool::Reserved5() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL ThreadPool::Reserved7() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL ThreadPool::Reserved8() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL ThreadPool::Reserved9() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL ThreadPool::Reserved10() {
    return res::NotImplemented;
}

void ThreadPool::FailInit(oxq::result_t code) {
    std::lock_guard guard(m_lock);
    m_initFailure = code;
}

void ThreadPool::RefuseTasks(oxq::result_t code) {
    std::lock_guard guard(m_lock);
    m_taskRefusal = code;
}

// Counts from construction, not from this call, and returns false on timeout. Dropped tasks never
// count towards it.
bool ThreadPool::WaitForTasksRun(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(m_lock);
    return m_idle.wait_for(guard, timeout, [this, count] { return m_ran >= count; });
}

// Under the lock this equals tasks run, dropped, queued and running added together.
std::uint64_t ThreadPool::TasksAccepted() const {
    std::lock_guard guard(m_lock);
    return m_accepted;
}

std::uint64_t ThreadPool::TasksRun() const {
    std::lock_guard guard(m_lock);
    return m_ran;
}

std::uint64_t ThreadPool::TasksDropped() const {
    std::lock_guard guard(m_lock);
    return m_dropped;
}

std::vector<std::thread::id> ThreadPool::RunThreadIds() const {
    std::lock_guard guard(m_lock);
    return m_runThreads;
}

std::vector<std::thread::id> ThreadPool::WorkerThreadIds() const {
    std::lock_guard guard(m_lock);
    return m_workerIds;
}

std::uint32_t ThreadPool::InitCalls() const {
    std::lock_guard guard(m_lock);
    return m_initCalls;
}

std::uint32_t ThreadPool::StopCalls() const {
    std::lock_guard guard(m_lock);
    return m_stopCalls;
}

std::uint32_t ThreadPool::DeinitCalls() const {
    std::lock_guard guard(m_lock);
    return m_deinitCalls;
}

std::uint32_t ThreadPool::ReservedViolations() const {
    std::lock_guard guard(m_lock);
    return m_reservedViolations;
}

}  // namespace host
