// Semaphores, handles, critical sections and thread ids.

#include <gtest/gtest.h>
#include <platform/win32.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "wine.h"

namespace {

// Exercises semaphores, handle validity, critical sections, thread ids and the per-thread last
// error, using real threads where the behaviour depends on them. Semaphore tests count by
// draining: zero-timeout waits take what should be available, and one more must time out.
// SemaphoreHandle closes the handle at the end of a test, while tests about closing manage raw
// handles themselves. Threads write their results to atomics, or to plain variables that are read
// after join.
constexpr DWORD Untouched = 0xDEADBEEF;
// The largest LONG, used where the maximum should not get in the way of the counts under test.
constexpr LONG ComponentMaximum = 0x7FFFFFFF;

// Owns a semaphore handle for one test; closing it early is the test's business.
struct SemaphoreHandle {
    // A refused creation leaves the handle null, so tests that depend on it check it before use.
    SemaphoreHandle(LONG initial, LONG maximum)
        : handle(CreateSemaphoreW(nullptr, initial, maximum, nullptr)) {}
    // The null check keeps a failed creation from becoming a CloseHandle(nullptr) call.
    ~SemaphoreHandle() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    HANDLE handle;
};

TEST(Semaphore, ReleaseWakesWaitersOnOtherThreads) {
    SemaphoreHandle sem(0, ComponentMaximum);
    ASSERT_NE(sem.handle, nullptr);
    constexpr int Waiters = 4;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Waiters; ++i) {
        threads.emplace_back([&] {
            // Each thread waits without a time limit, so a lost release would hang the join below
            // instead of failing an expectation.
            if (WaitForSingleObjectEx(sem.handle, INFINITE, FALSE) == WAIT_OBJECT_0) {
                ++woken;
            }
        });
    }
    LONG previous = -1;
    // It does not matter whether the threads are already waiting: a count released early stays in
    // the semaphore until a thread takes it. The previous count is 0 in either order, because
    // nothing else releases.
    ASSERT_TRUE(ReleaseSemaphore(sem.handle, Waiters, &previous));
    EXPECT_EQ(previous, 0);
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(woken.load(), Waiters);
    // Four counts for four waiters leave none, so a zero timeout must expire at once.
    EXPECT_EQ(WaitForSingleObjectEx(sem.handle, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT))
        << "each waiter took exactly one count";
}

TEST(Semaphore, CountsReleasesAndTimesOut) {
    SemaphoreHandle sem(1, ComponentMaximum);
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(sem.handle, 2, &previous));
    EXPECT_EQ(previous, 1);
    ASSERT_TRUE(ReleaseSemaphore(sem.handle, 1, nullptr)) << "previous count is optional";
    // The available count is 1 initial + 2 + 1 released = 4, so four takes succeed and the fifth
    // has to time out.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(WaitForSingleObjectEx(sem.handle, 0, FALSE), WAIT_OBJECT_0) << "take " << i;
    }
    EXPECT_EQ(WaitForSingleObjectEx(sem.handle, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
    // A timeout above zero and an alertable wait must give the same answer as the plain poll
    // above.
    EXPECT_EQ(WaitForSingleObjectEx(sem.handle, 10, TRUE), static_cast<DWORD>(WAIT_TIMEOUT)) << "timed wait";
}

TEST(Semaphore, ReleasePastTheMaximumFailsAndChangesNothing) {
    // A release is all or nothing. With count 0 and maximum 2, releasing 3 must not add the 2 that
    // would fit. In the last row 1 + 0x7FFFFFFF does not fit in a LONG, so the limit has to be
    // tested without overflowing.
    const struct {
        LONG initial;
        LONG maximum;
        LONG release;
        const char* label;
    } cases[] = {
        {2, 2, 1, "full"},
        {0, 2, 3, "one release too large"},
        {1, ComponentMaximum, ComponentMaximum, "sum past LONG"},
    };
    for (const auto& c : cases) {
        SemaphoreHandle sem(c.initial, c.maximum);
        ASSERT_NE(sem.handle, nullptr) << c.label;
        LONG previous = -1;
        SetLastError(Untouched);
        EXPECT_FALSE(ReleaseSemaphore(sem.handle, c.release, &previous)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS) << c.label;
        // The previous count is not written on failure, so the starting -1 must still be there.
        EXPECT_EQ(previous, -1) << c.label;
        // Taking exactly the initial count and then timing out shows that the failed release added
        // nothing.
        for (LONG i = 0; i < c.initial; ++i) {
            EXPECT_EQ(WaitForSingleObjectEx(sem.handle, 0, FALSE), WAIT_OBJECT_0) << c.label;
        }
        EXPECT_EQ(WaitForSingleObjectEx(sem.handle, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT)) << c.label;
    }
}

TEST(Semaphore, InvalidArgumentsAreRefused) {
    // Creation needs a maximum above 0 and an initial count from 0 up to that maximum; otherwise
    // it returns null with ERROR_INVALID_PARAMETER.
    const struct {
        LONG initial;
        LONG maximum;
        const char* label;
    } cases[] = {
        {-1, 1, "negative initial"},
        {2, 1, "initial above maximum"},
        {0, 0, "zero maximum"},
    };
    for (const auto& c : cases) {
        SetLastError(Untouched);
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.label;
    }
}

TEST(Semaphore, ReleaseOfNothingIsRefused) {
    if (zd::platform::test::RunningUnderWine()) {
        GTEST_SKIP() << "Wine accepts a release count of 0";
    }
    SemaphoreHandle sem(0, 1);
    SetLastError(Untouched);
    EXPECT_FALSE(ReleaseSemaphore(sem.handle, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Handle, ClosedOrBogusHandlesFailWithInvalidHandle) {
    // A raw handle is used because SemaphoreHandle would close it a second time at the end of the
    // test.
    HANDLE sem = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    ASSERT_NE(sem, nullptr);
    ASSERT_TRUE(CloseHandle(sem));

    SetLastError(Untouched);
    // No other handle is created after the close, so the old value cannot have been given to a new
    // object in this test.
    EXPECT_FALSE(CloseHandle(sem)) << "second close";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(Untouched);
    EXPECT_EQ(WaitForSingleObjectEx(sem, 0, FALSE), WAIT_FAILED) << "wait on a closed handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(Untouched);
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr)) << "release on a closed handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(Untouched);
    EXPECT_FALSE(CloseHandle(nullptr)) << "null";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handle, ClosedValuesAreNotHandedOutAgain) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows hands a closed handle's value out again";
#endif
    HANDLE sem = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    ASSERT_NE(sem, nullptr);
    ASSERT_TRUE(CloseHandle(sem));
    // Creating right after the close gives value reuse its best chance to show. Distinct values
    // keep a stale handle from silently reaching a newer object.
    HANDLE again = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    EXPECT_NE(again, sem);
    CloseHandle(again);
}

TEST(CriticalSection, ReentrantForTheOwnerExclusiveForOthers) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);

    // Nested entries on each thread; a lost update would show the exclusion failing.
    constexpr int Rounds = 20000;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < Rounds; ++i) {
            // The second entry by the same thread must not block. The increment between the two
            // leaves runs with one entry still held, so it is protected as well.
            EnterCriticalSection(&section);
            EnterCriticalSection(&section);
            ++counter;
            LeaveCriticalSection(&section);
            ++counter;
            LeaveCriticalSection(&section);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    // Two threads add 2 per round for 20000 rounds, which makes 80000, or 4 * Rounds. The counter
    // is a plain long, so the section alone protects it.
    EXPECT_EQ(counter, 4L * Rounds);

    // One leave of two entries keeps the section held.
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    // The pause gives the other thread time to start and try to enter while one entry is still
    // held here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "another thread got in while the owner still held one entry";
    // The second leave gives up ownership; joining before it would deadlock, as the other thread
    // is blocked on the section.
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(entered.load());

    // Both users have finished by now; the section must not be deleted while a thread holds it or
    // waits for it.
    DeleteCriticalSection(&section);
}

TEST(Thread, IdsAreStablePerThreadAndDistinctBetweenLiveThreads) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = mine;
    // The id is taken while both threads are alive; a system may reuse the id of a thread that has
    // ended.
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, mine);
}

TEST(LastError, IsKeptPerThread) {
    // The threads meet through atomics only: starting and joining a thread may set the last
    // error of the thread that does it.
    std::atomic<int> step{0};
    DWORD seenAtStart = Untouched;
    DWORD seenAtEnd = Untouched;
    std::thread t([&] {
        seenAtStart = GetLastError();
        SetLastError(ERROR_DISK_FULL);
        step = 1;
        while (step.load() != 2) {
        }
        seenAtEnd = GetLastError();
    });
    // Set after the thread is constructed, because starting it may change this thread's last
    // error.
    SetLastError(ERROR_ACCESS_DENIED);
    while (step.load() != 1) {
    }
    // Read before join for the same reason, and kept in a local so the check can wait until the
    // thread has ended.
    const DWORD mainSees = GetLastError();
    step = 2;
    t.join();
    EXPECT_EQ(seenAtStart, ERROR_SUCCESS) << "a new thread starts without an error";
    EXPECT_EQ(mainSees, ERROR_ACCESS_DENIED) << "the other thread's error stays its own";
    EXPECT_EQ(seenAtEnd, ERROR_DISK_FULL);
}

}  // namespace
