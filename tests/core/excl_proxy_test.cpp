// The exclusion-rules sink: subscribing, forwarding a reset to the handler under its lock, and
// shutting down, also while a reset runs.

#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/result.h>
#include <core/exclusion_proxy.h>
#include <gtest/gtest.h>
#include <host/exclusion.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/tracer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace results = oxq::results;
using Rule = exclude::zandrel::ExclusionRule;

// Lower-case hex without leading zeros, for example 0x7f10, to match the proxy's trace records
// character by character. The longest result is 2 + 16 digits and the terminator, well inside 32.
std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

// The main object's side: counts the resets, can hold one until released.
class FakeHandler final : public zd::IExcludeManagerEventsHandler {
public:
    oxq::result_t OXQ_STDCALL OnRulesReset(const oxq::range_t<Rule>& rules) override {
        // Each thread has its own counter, so this needs no lock.
        ++t_callsOnThisThread;
        std::unique_lock<std::mutex> lock(m_lock);
        // The call is recorded and announced before the wait, so a test can see a reset that is
        // still being held.
        ++m_calls;
        m_lastFirst = rules.first;
        m_lastSize = rules.size();
        m_entered.notify_all();
        // The wait gives up m_lock while it blocks, so the test can still call Calls, WaitForCalls
        // and Release. Without a hold the condition is already true and the call goes straight on.
        m_released.wait(lock, [&] { return !m_hold; });
        return m_answer;
    }

    void Answer(oxq::result_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = code;
    }
    // Has to be set before the reset arrives; a reset that has passed the wait is not stopped.
    void Hold() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = true;
    }
    // Opens the gate for held resets; it has nothing to do with reference counts. Calling it when
    // nothing is held does no harm, which TearDown relies on.
    void Release() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = false;
        m_released.notify_all();
    }
    // Counts every call since the handler was made. Returns false after ten seconds, so a reset
    // that never arrives becomes a test failure and not a hang.
    bool WaitForCalls(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_entered.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls >= count; });
    }
    int Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // The resets forwarded on the calling thread: the proxy forwards on the thread that delivers.
    static int CallsOnThisThread() { return t_callsOnThisThread; }
    // Only the address is kept, for comparison with the host's own array; the rules behind it are
    // not read.
    const Rule* LastFirst() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lastFirst;
    }
    std::size_t LastSize() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lastSize;
    }

private:
    // Static and not reset between tests, so callers compare the value before and after a call and
    // do not rely on its absolute value.
    static thread_local int t_callsOnThisThread;
    // Guards all the members below it except the condition variables, since resets arrive on other
    // threads than the test's.
    std::mutex m_lock;
    // Two conditions keep the two kinds of waiter apart: the test waits for a call to enter, a
    // held call waits for its release.
    std::condition_variable m_entered;
    std::condition_variable m_released;
    int m_calls = 0;
    bool m_hold = false;
    oxq::result_t m_answer = 0;
    const Rule* m_lastFirst = nullptr;
    std::size_t m_lastSize = 0;
};

thread_local int FakeHandler::t_callsOnThisThread = 0;

// Connects a proxy to a fake host: the locator hands out the subscription, which delivers resets
// to the proxy, which passes them to the handler. Each test calls Initialize itself, so the proxy
// starts unconnected.
class ExclusionProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The slot is module-wide and must be filled before the proxy is created, because the
        // constructor already traces. It holds a bare pointer; the fixture's reference keeps the
        // tracer alive.
        oxq::module::detail::TracerSlot().store(tracer.get());
        locator->Add<exclude::zandrel::IExclusionRulesEventsSubscription>(subscription.get());
        proxy = wz::CreateInstance<zd::ExcludeManagerEventsHandlerProxy>();
        tracer->Clear();
    }
    void TearDown() override {
        // Comes first: a test that stopped early may have left a reset held, and Shutdown would
        // wait for it.
        handler.Release();
        // A connected proxy and its subscription hold each other; Shutdown breaks that. One test
        // has already released the proxy, hence the check.
        if (proxy) proxy->Shutdown();
        // The last release still writes trace records, so the proxy goes before the tracer slot is
        // emptied.
        proxy.Release();
        oxq::module::detail::TracerSlot().store(nullptr);
    }

    std::string line(const char* operation, const std::string& message) const {
        return std::string("zd\tzd::ExcludeManagerEventsHandlerProxy::") + operation + "\t" + message;
    }
    // Converted to the proxy class before it becomes void, because the records print the address
    // of that part of the object, and a pointer to another base may differ from it.
    const void* self() const { return static_cast<const zd::ExcludeManagerEventsHandlerProxy*>(proxy.get()); }

    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::ExclusionRules> subscription = host::make<host::ExclusionRules>();
    oxq::objptr_t<zd::ExcludeManagerEventsHandlerProxyObject> proxy;
    FakeHandler handler;
    std::vector<Rule> rules = std::vector<Rule>(3);
};

TEST_F(ExclusionProxyTest, ConstructionTracesTheAddressAndOffersOnlyTheSink) {
    auto other = wz::CreateInstance<zd::ExcludeManagerEventsHandlerProxy>();
    const void* otherSelf = static_cast<const zd::ExcludeManagerEventsHandlerProxy*>(other.get());
    // SetUp cleared the tracer after making its own proxy, so exactly one construction record is
    // left, that of `other`.
    EXPECT_EQ(tracer->LinesAt(800),
              std::vector<std::string>{line("ExcludeManagerEventsHandlerProxy", address(otherSelf))});
    EXPECT_STREQ(other->TagName(), "wz::tag<class zd::ExcludeManagerEventsHandlerProxy>::tag");

    // Id 0 and the sink's own id must both give the same pointer. Each successful query adds a
    // reference, which the loop gives back.
    for (oxq::iid_t iid : {oxq::iid_t{0}, exclude::zandrel::IExlusionRulesEvents::IID}) {
        void* object = nullptr;
        ASSERT_EQ(other->QueryInterface(iid, &object), results::NoError) << iid;
        EXPECT_EQ(object, static_cast<exclude::zandrel::IExlusionRulesEvents*>(other.get())) << iid;
        static_cast<oxq::IObject*>(object)->Release();
    }
    // Starts as a non-null value, so the null afterwards can only have been written by the failed
    // query.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(other->QueryInterface(exclude::zandrel::IExclusionRulesEventsSubscription::IID, &object),
              results::InterfaceNotSupported);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ExclusionProxyTest, InitializeWithANullArgumentTouchesNothing) {
    EXPECT_EQ(proxy->Initialize(nullptr, &handler), results::InvalidArgument);
    EXPECT_EQ(proxy->Initialize(locator.get(), nullptr), results::InvalidArgument);
    // The arguments are checked before the locator is used, so it saw no lookup at all.
    EXPECT_EQ(locator->LookupCount(exclude::zandrel::IExclusionRulesEventsSubscription::IID), 0u);
    // Both calls leave the same record, since one condition covers both arguments. The address
    // record at 800 is written as well, even though the call is refused.
    EXPECT_EQ(tracer->LinesAt(300),
              std::vector<std::string>(2, line("Initialize", "expr: '!sl || !handler'")));
    EXPECT_EQ(tracer->LinesAt(800), std::vector<std::string>(2, line("Initialize", address(self()))));
}

TEST_F(ExclusionProxyTest, InitializeFailuresAnswerTheHostsCodeAndLeaveTheProxyUnconnected) {
    struct Case {
        const char* name;
        bool serviceMissing;
        oxq::result_t code;
        const char* record;
    };
    const Case cases[] = {
        {"no subscription service", true, 0x8000004C,
         "expr: 'oxq::GetInterface(sl, subscription.Ref())' failed with res: 8000004c"},
        {"Subscribe refused", false, 0x80000043,
         "expr: 'subscription->Subscribe(this)' failed with res: 80000043"},
    };
    for (const Case& c : cases) {
        // Each case gets its own proxy, but locator and subscription are shared, so the second
        // case has to lift the refusal set by the first.
        auto p = wz::CreateInstance<zd::ExcludeManagerEventsHandlerProxy>();
        if (c.serviceMissing) {
            locator->Refuse(exclude::zandrel::IExclusionRulesEventsSubscription::IID, c.code);
        } else {
            locator->Allow(exclude::zandrel::IExclusionRulesEventsSubscription::IID);
            subscription->RefuseSubscribe(c.code);
        }
        tracer->Clear();
        EXPECT_EQ(p->Initialize(locator.get(), &handler), c.code) << c.name;
        const std::string prefix = "zd\tzd::ExcludeManagerEventsHandlerProxy::Initialize\t";
        EXPECT_EQ(tracer->LinesAt(500), std::vector<std::string>{prefix + c.record}) << c.name;
        EXPECT_EQ(subscription->Subscribers(), 0u) << c.name;

        // Not connected: a reset is answered 0 and not forwarded.
        const oxq::range_t<Rule> range{rules.data(), rules.data() + rules.size()};
        EXPECT_EQ(p->OnRulesReset(range), results::NoError) << c.name;
        EXPECT_EQ(handler.Calls(), 0) << c.name;
        p->Shutdown();
        // Shutdown unsubscribes only what was subscribed: after a failed Initialize the host gets
        // no Unsubscribe call.
        EXPECT_EQ(subscription->UnsubscribeCalls(), 0u) << c.name;
    }
}

TEST_F(ExclusionProxyTest, AConnectedProxyForwardsResetsWithTheHandlersAnswer) {
    ASSERT_EQ(proxy->Initialize(locator.get(), &handler), results::NoError);
    EXPECT_EQ(subscription->Subscribers(), 1u);
    // A failure code, so the check below tells the handler's answer apart from the 0 that an
    // unconnected proxy gives.
    handler.Answer(0x8000004B);
    tracer->Clear();

    EXPECT_EQ(subscription->Reset(rules), std::vector<oxq::result_t>{0x8000004B});
    EXPECT_EQ(handler.Calls(), 1);
    EXPECT_EQ(handler.LastFirst(), rules.data()) << "the host's own rules, not a copy";
    EXPECT_EQ(handler.LastSize(), 3u);
    EXPECT_EQ(tracer->LinesAt(700), std::vector<std::string>{line("OnRulesReset", address(self()))});
    // The handler's failure is passed on to the host but not traced as an error of the proxy.
    EXPECT_TRUE(tracer->LinesAt(500).empty());
}

TEST_F(ExclusionProxyTest, ShutdownUnsubscribesOnceAndCutsTheHandler) {
    ASSERT_EQ(proxy->Initialize(locator.get(), &handler), results::NoError);
    // The refusal does not bring a second attempt: the later Shutdown makes no further Unsubscribe
    // call, though it still leaves its own record at 800.
    subscription->RefuseUnsubscribe(0x80000043);
    tracer->Clear();
    proxy->Shutdown();
    proxy->Shutdown();
    EXPECT_EQ(subscription->UnsubscribeCalls(), 1u);
    EXPECT_EQ(tracer->LinesAt(500),
              std::vector<std::string>{
                  line("Shutdown", "expr: 'subscription->Unsubscribe(this)' failed with res: 80000043")});
    EXPECT_EQ(tracer->LinesAt(800), std::vector<std::string>(2, line("Shutdown", address(self()))));

    // The refusing host still holds the sink; a reset it delivers is no longer forwarded.
    tracer->Clear();
    // The answer is 0 because the handler was cut even though Unsubscribe failed. The proxy notes
    // the missing handler at 500 and does not report it to the host.
    EXPECT_EQ(subscription->Reset(rules), std::vector<oxq::result_t>{results::NoError});
    EXPECT_EQ(handler.Calls(), 0);
    EXPECT_EQ(tracer->LinesAt(500), std::vector<std::string>{line("OnRulesReset", "expr: '!m_handler'")});
}

TEST_F(ExclusionProxyTest, TheLastReleaseShutsDownOnceMore) {
    ASSERT_EQ(proxy->Initialize(locator.get(), &handler), results::NoError);
    // Taken while the proxy lives; after the release it is only printed, never followed.
    const void* address_ = self();
    // The owner's Shutdown breaks the cycle of the subscription and the sink holding each other.
    proxy->Shutdown();
    EXPECT_EQ(subscription->Subscribers(), 0u);
    tracer->Clear();
    // The subscription dropped its reference in Unsubscribe, so this one is the last. FinalRelease
    // runs Shutdown again, which finds nothing left to unsubscribe, so the count stays 1.
    proxy.Release();
    EXPECT_EQ(tracer->LinesAt(800), (std::vector<std::string>{line("FinalRelease", address(address_)),
                                                              line("Shutdown", address(address_))}));
    EXPECT_EQ(subscription->UnsubscribeCalls(), 1u);
}

TEST_F(ExclusionProxyTest, ShutdownWaitsForARunningReset) {
    ASSERT_EQ(proxy->Initialize(locator.get(), &handler), results::NoError);
    // Set before the reset starts, so the reset is certain to stop inside the handler.
    handler.Hold();
    std::vector<oxq::result_t> answers;
    std::thread reset = subscription->ResetOnThread(rules, answers);
    // Makes sure the reset is inside the handler before Shutdown starts; otherwise Shutdown could
    // win and the reset would never be forwarded.
    ASSERT_TRUE(handler.WaitForCalls(1));

    std::atomic<bool> shutDown{false};
    std::thread shutdown([&] {
        proxy->Shutdown();
        shutDown = true;
    });
    // Gives a Shutdown that does not wait enough time to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(shutDown) << "Shutdown returned while the reset still ran";
    handler.Release();
    shutdown.join();
    // `answers` is filled by the reset thread, so it is read only after this join.
    reset.join();
    EXPECT_TRUE(shutDown);
    // The held reset ran to its end and returned the handler's own 0; Shutdown did not cut it
    // short.
    EXPECT_EQ(answers, std::vector<oxq::result_t>{results::NoError});
    EXPECT_EQ(subscription->UnsubscribeCalls(), 1u);
    EXPECT_EQ(handler.Calls(), 1);
}

TEST_F(ExclusionProxyTest, ResetsRacingShutdownEitherCompleteOrAreNotForwarded) {
    ASSERT_EQ(proxy->Initialize(locator.get(), &handler), results::NoError);
    // The host keeps delivering while the owner shuts down; each reset either reaches the handler
    // before Shutdown cut it or is answered 0 without it, and none arrives after Shutdown returned.
    // Each thread counts only what was forwarded to itself: a reset another thread had in flight,
    // which Shutdown rightly waited for, is not charged to it.
    std::atomic<bool> stop{false};
    std::atomic<int> afterShutdown{0};
    std::atomic<bool> shutDown{false};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.emplace_back([&] {
            while (!stop) {
                // Read before the call. Read afterwards, the flag could have been set while a
                // permitted reset was still running, and that reset would be counted as late.
                const bool wasShutDown = shutDown;
                const int before = FakeHandler::CallsOnThisThread();
                const oxq::range_t<Rule> range{rules.data(), rules.data() + rules.size()};
                // Forwarded or not, the answer is 0, because the handler's default answer is 0
                // too.
                EXPECT_EQ(proxy->OnRulesReset(range), results::NoError);
                if (wasShutDown && FakeHandler::CallsOnThisThread() != before) ++afterShutdown;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    proxy->Shutdown();
    shutDown = true;
    // Shutdown has waited for running resets and cut the handler, so this count is final; the
    // threads go on delivering for another 20 ms to try to change it.
    const int callsAtShutdown = handler.Calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (std::thread& t : hosts) t.join();
    // Shows that resets did get through before Shutdown; with none, the checks below would hold
    // without testing anything.
    EXPECT_GT(callsAtShutdown, 0);
    EXPECT_EQ(handler.Calls(), callsAtShutdown);
    EXPECT_EQ(afterShutdown, 0);
}

TEST_F(ExclusionProxyTest, UnsubscribeIsCalledWithoutTheLock) {
    ASSERT_EQ(proxy->Initialize(locator.get(), &handler), results::NoError);
    // A host that, inside Unsubscribe, waits for a reset on another thread: with the lock held
    // this would never return.
    std::vector<oxq::result_t> answers;
    // Shutdown cannot go on until this reset, on its own thread, has come back, and the reset
    // needs the proxy's lock to look at the handler.
    subscription->OnUnsubscribe([&] { subscription->ResetOnThread(rules, answers).join(); });
    // Runs on another thread so that the test can limit how long it waits for Shutdown.
    auto done = std::async(std::launch::async, [&] { proxy->Shutdown(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answers, std::vector<oxq::result_t>{results::NoError});
    EXPECT_EQ(handler.Calls(), 0) << "the handler was cut before Unsubscribe";
    // The callback refers to the local `answers`, so it is removed before that variable goes out
    // of scope.
    subscription->OnUnsubscribe({});
}

}  // namespace
