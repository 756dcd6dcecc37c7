#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/result_code_exception.h>
#include <component/oxq/system/sync/rwlock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace results = oxq::results;
using Counters = oxq::RwLock::Counters;

::testing::AssertionResult countersAre(const Counters& actual, std::int32_t waitingReaders,
                                       std::int32_t waitingWriters, std::int32_t state) {
    if (actual.waitingReaders == waitingReaders && actual.waitingWriters == waitingWriters &&
        actual.state == state) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "waitingReaders " << actual.waitingReaders << ", waitingWriters "
                                         << actual.waitingWriters << ", state " << actual.state;
}

// Waits until `done` holds; false after a generous time, so a broken hand-over fails instead of
// hanging. Each step of the tests waits for a state the lock reports, never for a time.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A thread that takes the lock through a guard, notes in the journal when it holds it, and keeps
// it until it is told to let go.
class Holder {
public:
    enum class Mode { Shared, Exclusive };

    Holder(oxq::RwLock& lock, Mode mode, std::string name, std::vector<std::string>& journal,
           std::mutex& journalLock)
        : m_thread([this, &lock, mode, name = std::move(name), &journal, &journalLock] {
              auto hold = [&] {
                  {
                      std::lock_guard<std::mutex> g(journalLock);
                      journal.push_back(name);
                  }
                  m_holds.store(true);
                  while (!m_letGo.load()) {
                      std::this_thread::yield();
                  }
              };
              if (mode == Mode::Shared) {
                  oxq::SharedLockGuard guard(lock);
                  hold();
              } else {
                  oxq::ExclusiveLockGuard guard(lock);
                  hold();
              }
              m_done.store(true);
          }) {}
    ~Holder() {
        m_letGo.store(true);
        m_thread.join();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Holds() const { return m_holds.load(); }
    void LetGo() { m_letGo.store(true); }
    bool Done() const { return m_done.load(); }

private:
    std::atomic<bool> m_holds{false};
    std::atomic<bool> m_letGo{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;  // last: starts once the flags exist
};

class RwLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(lock.Create(), results::NoError); }

    std::vector<std::string> Journal() {
        std::lock_guard<std::mutex> g(journalLock);
        return journal;
    }

    oxq::RwLock lock;
    std::vector<std::string> journal;
    std::mutex journalLock;
};

TEST_F(RwLockTest, ReadersShareAndWriterExcludes) {
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));
    lock.LockShared();
    lock.LockShared();
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 2));
    EXPECT_EQ(lock.Unlock(), results::NoError);
    EXPECT_EQ(lock.Unlock(), results::NoError);
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));
    {
        oxq::ExclusiveLockGuard guard(lock);
        EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, -1));
    }
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));
}

// Two readers hold the lock; a writer waits, and a reader that comes after it waits behind it.
// The writer gets the lock when the last reader leaves, the late reader when the writer leaves.
TEST_F(RwLockTest, WaitingWriterGoesBeforeLaterReader) {
    lock.LockShared();  // first reader (this thread)
    Holder secondReader(lock, Holder::Mode::Shared, "reader 2", journal, journalLock);
    ASSERT_TRUE(eventually([&] { return secondReader.Holds(); }));

    Holder writer(lock, Holder::Mode::Exclusive, "writer", journal, journalLock);
    ASSERT_TRUE(eventually([&] { return lock.Snapshot().waitingWriters == 1; }));
    Holder lateReader(lock, Holder::Mode::Shared, "reader 3", journal, journalLock);
    ASSERT_TRUE(eventually([&] { return lock.Snapshot().waitingReaders == 1; }))
        << "a waiting writer keeps new readers out";
    EXPECT_TRUE(countersAre(lock.Snapshot(), 1, 1, 2));

    lock.Unlock();
    EXPECT_TRUE(countersAre(lock.Snapshot(), 1, 1, 1)) << "one reader still holds it";
    secondReader.LetGo();
    ASSERT_TRUE(eventually([&] { return writer.Holds(); }));
    EXPECT_TRUE(countersAre(lock.Snapshot(), 1, 0, -1));
    EXPECT_FALSE(lateReader.Holds());

    writer.LetGo();
    ASSERT_TRUE(eventually([&] { return lateReader.Holds(); }));
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 1));
    lateReader.LetGo();
    ASSERT_TRUE(eventually([&] { return lateReader.Done(); }));
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));
    EXPECT_EQ(Journal(), (std::vector<std::string>{"reader 2", "writer", "reader 3"}));
}

// A writer holds the lock while three readers and a writer wait: the writer is served first, then
// all three readers at once.
TEST_F(RwLockTest, UnlockServesOneWriterThenAllReadersTogether) {
    lock.LockExclusive();
    std::vector<std::unique_ptr<Holder>> readers;
    for (int i = 1; i <= 3; ++i) {
        readers.push_back(
            std::make_unique<Holder>(lock, Holder::Mode::Shared, "reader", journal, journalLock));
    }
    ASSERT_TRUE(eventually([&] { return lock.Snapshot().waitingReaders == 3; }));
    Holder writer(lock, Holder::Mode::Exclusive, "writer", journal, journalLock);
    ASSERT_TRUE(eventually([&] { return lock.Snapshot().waitingWriters == 1; }));
    EXPECT_TRUE(countersAre(lock.Snapshot(), 3, 1, -1));

    lock.Unlock();
    ASSERT_TRUE(eventually([&] { return writer.Holds(); }));
    EXPECT_TRUE(countersAre(lock.Snapshot(), 3, 0, -1));
    for (const auto& reader : readers) {
        EXPECT_FALSE(reader->Holds());
    }

    writer.LetGo();
    // The readers are let in together: all three hold the lock at the same time.
    ASSERT_TRUE(
        eventually([&] { return readers[0]->Holds() && readers[1]->Holds() && readers[2]->Holds(); }));
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 3));
    EXPECT_EQ(Journal(), (std::vector<std::string>{"writer", "reader", "reader", "reader"}));
    readers.clear();
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));
}

// Readers see only what a writer finished; run under the thread sanitizer it also shows that the
// hand-over orders memory.
TEST_F(RwLockTest, WritersAreExclusiveUnderLoad) {
    constexpr int Threads = 4;
    constexpr int Rounds = 2000;
    long long first = 0;
    long long second = 0;  // always equal to first outside a writer
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < Rounds; ++i) {
                if ((i + t) % 3 == 0) {
                    oxq::ExclusiveLockGuard guard(lock);
                    ++first;
                    std::this_thread::yield();
                    ++second;
                } else {
                    oxq::SharedLockGuard guard(lock);
                    if (first != second) {
                        ++torn;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));
}

TEST(RwLock, CreateAfterUseStartsFree) {
    oxq::RwLock lock;
    ASSERT_EQ(lock.Create(), results::NoError);
    lock.LockShared();
    lock.LockShared();
    ASSERT_TRUE(countersAre(lock.Snapshot(), 0, 0, 2));
    // A second Create replaces the semaphores and forgets the holders.
    ASSERT_EQ(lock.Create(), results::NoError);
    ASSERT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));  // else the next lock would wait for ever
    lock.LockExclusive();
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, -1));
    lock.Unlock();
}

// Without its semaphores the lock cannot put a thread to sleep: the wait fails at once, and the
// failure leaves the guard's constructor as the framework exception with the lock's position.
TEST(RwLock, FailedWaitThrowsResultCodeException) {
    oxq::RwLock lock;  // Create never called
    lock.LockExclusive();
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        try {
            if (exclusive) {
                oxq::ExclusiveLockGuard guard(lock);
            } else {
                oxq::SharedLockGuard guard(lock);
            }
            ADD_FAILURE() << "no exception";
        } catch (const oxq::ResultCodeException& e) {
            EXPECT_EQ(e.Result(), results::InvalidHandle);
            EXPECT_STREQ(e.File(), "component/oxq/include/component/oxq/system/sync/lock_traits.h");
            EXPECT_EQ(e.Line(), 59u);
        }
        // Nothing was unlocked for the failed guard, and its waiting count was taken back.
        EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, -1));
    }
    lock.Unlock();
    EXPECT_TRUE(countersAre(lock.Snapshot(), 0, 0, 0));
}

}  // namespace
