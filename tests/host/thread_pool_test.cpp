/*
 * Checks the host's thread pool and the registry and factory that create it. The registry gives a
 * factory for the pool's class id, the factory creates pools, and a pool takes tasks between Init
 * and Stop or Deinit. Most checks rest on reference counts: the pool holds one reference to a task
 * from AddTask until it has run or been dropped. Where timing matters, a test holds a task inside
 * Run with a gate and waits for its start signal, so that it knows what the workers are doing.
 */
#include <gtest/gtest.h>
#include <host/object_factory_registry.h>
#include <host/ref.h>
#include <host/thread_pool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "test_task.h"

namespace {

using namespace std::chrono_literals;
using host::test::TestTask;

constexpr oxq::result_t NotImplemented = 0x80000043;
constexpr oxq::result_t ClassNotFound = 0x80000100;
constexpr oxq::result_t Denied = 0x80000045;

// The result of Init is checked with EXPECT because the fatal ASSERT macros return without a value
// and so cannot be used in a function that returns the pool.
host::Ref<host::ThreadPool> startedPool(std::uint32_t threads = 2) {
    auto pool = host::make<host::ThreadPool>(threads);
    EXPECT_EQ(0u, pool->Init(0, 0));
    return pool;
}

TEST(ObjectFactoryRegistry, GivesThePoolFactoryOnly) {
    struct Case {
        const char* name;
        oxq::clsid_t clsid;
        oxq::result_t refusal;
        oxq::result_t expected;
    };
    const Case cases[] = {
        {"thread pool", OXQ_CLSID_THREADPOOL, 0, 0},
        {"other class", 0x71C44E81, 0, ClassNotFound},
        {"class 0", 0, 0, ClassNotFound},
        {"refused", OXQ_CLSID_THREADPOOL, Denied, Denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto registry = host::make<host::ObjectFactoryRegistry>();
        // A refusal of 0 refuses nothing: the answer then depends on the class id alone, as the
        // first three cases show. With Denied even the known class id fails.
        registry->Refuse(c.refusal);
        // Anything but null beforehand: a refusal must clear it.
        auto* factory = reinterpret_cast<oxq::IObjectFactory*>(&registry);
        EXPECT_EQ(c.expected, registry->GetObjectFactory(c.clsid, &factory));
        EXPECT_EQ(c.expected == 0, factory != nullptr);
        if (factory != nullptr) factory->Release();
        EXPECT_EQ(1u, registry->RefCount()) << "the factory released its registry";
    }
}

TEST(ObjectFactoryRegistry, FactoryCreatesPoolsThatAnswerTheirInterface) {
    auto registry = host::make<host::ObjectFactoryRegistry>();
    std::atomic<int> setups = 0;
    // The hook runs for each pool the factory creates, before the caller can use it, so the
    // counter shows how many were made.
    registry->SetPoolSetup([&](host::ThreadPool&) { ++setups; });
    host::Ref<oxq::IObjectFactory> factory;
    ASSERT_EQ(0u, registry->GetObjectFactory(OXQ_CLSID_THREADPOOL, factory.put()));

    struct Case {
        const char* name;
        oxq::iid_t iid;
        oxq::result_t expected;
    };
    // Id 0 asks for the object's first interface, which for a pool is IThreadPool, so the cast in
    // the loop holds for both successful cases.
    const Case cases[] = {
        {"pool interface", oxq::IThreadPool::IID, 0},
        {"id 0", 0, 0},
        {"other interface", oxq::IRunnable::IID, 0x80000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = &setups;
        EXPECT_EQ(c.expected, factory->CreateInstance(nullptr, c.iid, &object));
        EXPECT_EQ(c.expected == 0, object != nullptr);
        if (object != nullptr) {
            auto* pool = static_cast<oxq::IThreadPool*>(object);
            EXPECT_EQ(0u, pool->Init(0, 0)) << "a working pool behind the pointer";
            pool->Release();
        }
    }
    // Three pools were created, one of them for the id it does not answer. That one is not kept,
    // which leaves 3 setups but 2 pools.
    EXPECT_EQ(3, setups.load());
    const auto pools = registry->Pools();
    ASSERT_EQ(2u, pools.size()) << "only pools handed out are kept";
    EXPECT_EQ(1u, pools[0]->InitCalls());
    EXPECT_EQ(2u, pools[0]->RefCount()) << "the registry's reference and this copy";

    // The factory was obtained before this call, so the refusal must be looked up at each creation
    // and not fixed when the factory is handed out.
    registry->RefuseCreation(Denied);
    void* object = &setups;
    EXPECT_EQ(Denied, factory->CreateInstance(nullptr, oxq::IThreadPool::IID, &object));
    EXPECT_EQ(nullptr, object);
}

TEST(ThreadPool, TaskRunsOnceOnAPoolThreadAndIsReleased) {
    auto pool = startedPool();
    auto task = host::make<TestTask>();
    ASSERT_EQ(0u, pool->AddTask(task.get(), 0));
    // The reference count is read right after this wait, so the pool must release a task before it
    // counts it as run. The other order would make the check below fail now and then.
    ASSERT_TRUE(pool->WaitForTasksRun(1, 5s));

    EXPECT_EQ(1, task->runs.load());
    EXPECT_EQ(1u, task->RefCount()) << "the pool's reference was released";
    const auto ran = pool->RunThreadIds();
    ASSERT_EQ(1u, ran.size());
    EXPECT_NE(std::this_thread::get_id(), ran[0]);
    EXPECT_EQ(task->Thread(), ran[0]);
    const auto workers = pool->WorkerThreadIds();
    EXPECT_EQ(2u, workers.size());
    EXPECT_NE(workers.end(), std::find(workers.begin(), workers.end(), ran[0]));
}

TEST(ThreadPool, TaskThatDropsTheLastReferenceIsDestroyedAfterRun) {
    auto pool = startedPool();
    // The count goes from 1 to 2 in AddTask and back to 1 with the Release below, so the worker
    // drops the last reference. The pointer must not be used after that Release, as the task may
    // already be gone.
    auto* task = new TestTask();
    ASSERT_EQ(0u, pool->AddTask(task, 0));
    task->Release();  // the creator lets go at once; the pool's reference keeps it alive
    ASSERT_TRUE(pool->WaitForTasksRun(1, 5s));
    EXPECT_EQ(1u, pool->TasksRun());  // the sanitizer builds show the task was freed once
}

// Each case prepares a pool, then offers a task; a refused task gains no reference, never runs.
TEST(ThreadPool, RefusedTasksKeepNoReference) {
    struct Case {
        const char* name;
        // A function and not a finished pool, so that a case's threads start only when its turn
        // comes.
        std::function<host::Ref<host::ThreadPool>()> pool;
        std::uint32_t reserved;
        oxq::result_t expected;
    };
    const Case cases[] = {
        {"told to refuse",
         [] {
             auto p = startedPool();
             p->RefuseTasks(Denied);
             return p;
         },
         0, Denied},
        {"before Init", [] { return host::make<host::ThreadPool>(); }, 0, 0x8000006B},
        {"after Stop",
         [] {
             auto p = startedPool();
             p->Stop();
             return p;
         },
         0, 0x8000006A},
        {"non-zero second argument", [] { return startedPool(); }, 7, 0x80000046},
        {"Init failed",
         [] {
             auto p = host::make<host::ThreadPool>();
             // A failed Init leaves the pool as if it had never been started: AddTask answers with
             // the same code as in the case before Init.
             p->FailInit(Denied);
             EXPECT_EQ(Denied, p->Init(0, 0));
             return p;
         },
         0, 0x8000006B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = c.pool();
        auto task = host::make<TestTask>();
        EXPECT_EQ(c.expected, pool->AddTask(task.get(), c.reserved));
        EXPECT_EQ(1u, task->RefCount());
        // Once Deinit has returned no worker is left, so a task taken by mistake can no longer run
        // after the counts are read.
        pool->Deinit();
        EXPECT_EQ(0, task->runs.load());
        EXPECT_EQ(0u, pool->TasksRun());
    }
}

TEST(ThreadPool, StopWaitsForTheRunningTaskAndDropsQueuedOnes) {
    auto pool = startedPool(1);
    auto running = host::make<TestTask>(true);
    auto queued = host::make<TestTask>();
    ASSERT_EQ(0u, pool->AddTask(running.get(), 0));
    // Without this wait Stop could come before the worker picks the task up, and would drop it as
    // a queued one.
    running->started.Wait();
    ASSERT_EQ(0u, pool->AddTask(queued.get(), 0));  // the one thread is busy: this one waits

    std::atomic<bool> stopReturned = false;
    bool finishedWhenStopReturned = false;
    std::thread stopper([&] {
        pool->Stop();
        // Sampled on the stopping thread straight after Stop, before the main thread can look. The
        // plain bool is read only after the join, so it needs no atomic.
        finishedWhenStopReturned = running->finished.load() && running->RefCount() == 1;
        stopReturned = true;
    });
    std::this_thread::sleep_for(50ms);  // room for a Stop that does not wait to return early
    EXPECT_FALSE(stopReturned.load());
    running->gate.Set();
    stopper.join();

    EXPECT_TRUE(finishedWhenStopReturned) << "Stop returned while the task was still running";
    EXPECT_EQ(0, queued->runs.load());
    EXPECT_EQ(1u, queued->RefCount()) << "a dropped task is released";
    EXPECT_EQ(1u, pool->TasksDropped());
    EXPECT_EQ(1u, pool->TasksRun());
    EXPECT_EQ(0u, pool->Deinit());
}

// Counts the pool threads that have ended: a thread-local object's destructor runs when its
// thread exits, before a join of that thread returns.
struct ExitMark {
    // Stays null on a thread that ran no marking task, and the destructor then counts nothing.
    std::atomic<int>* exits = nullptr;
    ~ExitMark() {
        if (exits != nullptr) exits->fetch_add(1);
    }
};
thread_local ExitMark t_exitMark;

// Marks its thread and holds it until `total` such tasks run at once, so each marks its own.
class MarkingTask final : public host::RefCounted<MarkingTask, oxq::IRunnable> {
public:
    // Shared by all tasks of a test. It must outlive the workers, not just the tasks, because the
    // thread-local marks write to it when the threads end.
    struct Shared {
        std::atomic<int> exits{0};
        std::mutex lock;
        std::condition_variable cv;
        int running = 0;
        int total = 0;
    };
    explicit MarkingTask(Shared& shared) : m_shared(shared) {}
    void OXQ_STDCALL Run() override {
        t_exitMark.exits = &m_shared.exits;
        std::unique_lock guard(m_shared.lock);
        ++m_shared.running;
        m_shared.cv.notify_all();
        // The count only grows, so the condition stays true once the last task has arrived. It
        // takes exactly `total` tasks and at least as many workers: with fewer the wait never
        // ends, and with more the count could step past the value before a waiter sees it.
        m_shared.cv.wait(guard, [this] { return m_shared.running == m_shared.total; });
    }

private:
    Shared& m_shared;
};

TEST(ThreadPool, DeinitJoinsTheWorkers) {
    constexpr int Workers = 3;
    MarkingTask::Shared shared;
    // Set before the first AddTask, since a worker may compare against it at once. Three tasks
    // that wait for each other need three different workers, so each worker gets its mark.
    shared.total = Workers;
    auto pool = startedPool(Workers);
    for (int i = 0; i < Workers; ++i) {
        auto task = host::make<MarkingTask>(shared);
        ASSERT_EQ(0u, pool->AddTask(task.get(), 0));
    }
    ASSERT_TRUE(pool->WaitForTasksRun(Workers, 5s));
    EXPECT_EQ(0, shared.exits.load()) << "workers outlive their tasks";

    EXPECT_EQ(0u, pool->Stop());
    EXPECT_EQ(0u, pool->Deinit());
    EXPECT_EQ(Workers, shared.exits.load()) << "every worker has ended when Deinit returns";
    auto task = host::make<TestTask>();
    EXPECT_EQ(0x8000006Au, pool->AddTask(task.get(), 0));
    EXPECT_EQ(0x8000006Au, pool->Init(0, 0)) << "no restart after Deinit";
}

TEST(ThreadPool, DestructionWithoutStopReleasesEveryTask) {
    auto running = host::make<TestTask>(true);
    auto queued = host::make<TestTask>();
    {
        auto pool = startedPool(1);
        ASSERT_EQ(0u, pool->AddTask(running.get(), 0));
        running->started.Wait();
        ASSERT_EQ(0u, pool->AddTask(queued.get(), 0));
        // Opened before the scope ends, because destroying the pool waits for the running task.
        // The queued task may still run or be dropped, so only its reference count is checked
        // below.
        running->gate.Set();
    }
    EXPECT_EQ(1, running->runs.load());
    EXPECT_EQ(1u, running->RefCount());
    EXPECT_EQ(1u, queued->RefCount());
}

TEST(ThreadPool, InitOnceAndUnusedSlots) {
    auto pool = startedPool();
    EXPECT_EQ(0x80000067u, pool->Init(0, 0));
    // The refused second call is counted as well: one from startedPool and one here.
    EXPECT_EQ(2u, pool->InitCalls());

    auto registry = host::make<host::ObjectFactoryRegistry>();
    const std::pair<const char*, std::function<oxq::result_t()>> slots[] = {
        {"pool 4", [&] { return pool->Reserved4(); }},
        {"pool 5", [&] { return pool->Reserved5(); }},
        {"pool 7", [&] { return pool->Reserved7(); }},
        {"pool 8", [&] { return pool->Reserved8(); }},
        {"pool 9", [&] { return pool->Reserved9(); }},
        {"pool 10", [&] { return pool->Reserved10(); }},
        {"registry 3", [&] { return registry->Reserved3(); }},
        {"registry 4", [&] { return registry->Reserved4(); }},
    };
    for (const auto& [name, call] : slots) EXPECT_EQ(NotImplemented, call()) << name;
}

TEST(ThreadPool, ManyTasksFromManyThreadsEachRunOnce) {
    constexpr int Producers = 4;
    constexpr int PerProducer = 250;
    auto pool = startedPool(3);
    std::vector<host::Ref<TestTask>> tasks;
    for (int i = 0; i < Producers * PerProducer; ++i) tasks.push_back(host::make<TestTask>());
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        // The producer number is captured by value because the loop changes it while the threads
        // run. Each producer owns its own stretch of tasks: number 2 takes 500 to 749.
        producers.emplace_back([&, p] {
            for (int i = 0; i < PerProducer; ++i)
                EXPECT_EQ(0u, pool->AddTask(tasks[p * PerProducer + i].get(), 0));
        });
    }
    for (std::thread& p : producers) p.join();
    // The wait comes before Stop, which would drop whatever is still queued and leave some tasks
    // at 0 runs.
    ASSERT_TRUE(pool->WaitForTasksRun(tasks.size(), 10s));
    pool->Stop();
    pool->Deinit();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        ASSERT_EQ(1, tasks[i]->runs.load()) << "task " << i;
        ASSERT_EQ(1u, tasks[i]->RefCount()) << "task " << i;
    }
}

}  // namespace
