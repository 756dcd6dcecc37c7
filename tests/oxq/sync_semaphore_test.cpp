#include <component/oxq/rtl/result.h>
#include <component/oxq/system/sync/semaphore.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

namespace results = oxq::results;

TEST(Semaphore, WaitOutcomesMapToResults) {
    struct Case {
        const char* name;
        DWORD waitResult;
        DWORD lastError;
        oxq::result_t expected;
    };
    const Case cases[] = {
        {"signalled", WAIT_OBJECT_0, ERROR_SUCCESS, results::NoError},
        {"abandoned", WAIT_ABANDONED, ERROR_SUCCESS, results::WaitAbandoned},
        {"failed, invalid handle", WAIT_FAILED, ERROR_INVALID_HANDLE, results::InvalidHandle},
        {"failed, access denied", WAIT_FAILED, ERROR_ACCESS_DENIED, results::AccessDenied},
        // A failure must never read as success, even when the system left no error number.
        {"timeout without error number", WAIT_TIMEOUT, ERROR_SUCCESS, results::UnspecifiedPlatformError},
    };
    for (const Case& c : cases) {
        SetLastError(c.lastError);
        EXPECT_EQ(oxq::detail::WaitResultToResult(c.waitResult), c.expected) << c.name;
    }
}

TEST(Semaphore, CreateWaitClose) {
    oxq::Semaphore semaphore;
    EXPECT_EQ(semaphore.Handle(), nullptr);
    ASSERT_EQ(semaphore.Create(), results::NoError);
    HANDLE const first = semaphore.Handle();
    ASSERT_NE(first, nullptr);

    // A second Create closes the first handle and keeps a new one, at count 0.
    ASSERT_TRUE(ReleaseSemaphore(first, 1, nullptr));
    ASSERT_EQ(semaphore.Create(), results::NoError);
    EXPECT_EQ(WaitForSingleObjectEx(semaphore.Handle(), 0, FALSE), WAIT_TIMEOUT);
#if !defined(_WIN32)
    // Windows hands the closed value out again at once, so only here does the old one stay dead.
    EXPECT_NE(semaphore.Handle(), first);
    EXPECT_FALSE(CloseHandle(first));
#endif

    // Created at count 0: a waiter sleeps until another thread releases.
    std::thread releaser([h = semaphore.Handle()] { ReleaseSemaphore(h, 1, nullptr); });
    EXPECT_EQ(semaphore.Wait(), results::NoError);
    releaser.join();

    EXPECT_EQ(semaphore.Close(), results::NoError);
    EXPECT_EQ(semaphore.Handle(), nullptr);
    EXPECT_EQ(semaphore.Close(), results::NoError) << "a second Close does nothing";
    EXPECT_EQ(semaphore.Wait(), results::InvalidHandle) << "waiting without a handle fails";
}

TEST(Semaphore, FailedCloseIsReportedAndForgetsTheHandle) {
    oxq::Semaphore semaphore;
    ASSERT_EQ(semaphore.Create(), results::NoError);
    ASSERT_TRUE(CloseHandle(semaphore.Handle()));  // closed behind its back

    EXPECT_EQ(semaphore.Close(), results::InvalidHandle);
    EXPECT_EQ(semaphore.Handle(), nullptr);
    EXPECT_EQ(semaphore.Close(), results::NoError);
}

}  // namespace
