/*
 * Runs one settings receiver against a host settings service and checks subscription, delivery,
 * lookup and shutdown by return codes, trace lines and reference counts. Initialize finds the
 * service through the locator and subscribes, a delivery on the host's thread replaces the table
 * that lookups read, and Shutdown unsubscribes and lets the service go. The module-wide tracer has
 * to be set before the receiver is created and emptied after it is gone, since both creation and
 * the last release write trace lines.
 */
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/result.h>
#include <core/product_settings_receiver.h>
#include <gtest/gtest.h>
#include <host/product_settings.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/tracer.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace results = oxq::results;
using vx::HeuristicModeSettings;

// Writes the pointer as 0x and lower-case hex digits without padding, because the result is
// compared with trace text and the form printed by %p differs between platforms. A 64-bit address
// needs at most 19 of the 32 bytes: 2 for the prefix, 16 digits and the terminator.
std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

class SettingsReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's own reference keeps the tracer alive for as long as the slot points to it.
        oxq::module::detail::TracerSlot().store(tracer.get());
        locator->Add<vx::IVxProductSettings2EventsSubscription>(settings.get());
        receiver = wz::CreateInstance<zd::Vx2ProductSettingsReceiver>();
        // Creation has already traced the receiver's address; clearing lets each test start with
        // no lines.
        tracer->Clear();
    }
    void TearDown() override {
        // A test may have released the receiver already. Calling Shutdown a second time is
        // allowed, so tests that did so themselves need no special handling.
        if (receiver) receiver->Shutdown();
        receiver.Release();
        oxq::module::detail::TracerSlot().store(nullptr);
    }

    // The record of `heurId`, or a record of id 0xFFFFFFFF when the receiver has none.
    HeuristicModeSettings lookup(std::uint32_t heurId) {
        // The mark shows whether the record was written. The check below ties it to the return
        // value, so no test may deliver a record with id 0xFFFFFFFF.
        HeuristicModeSettings out{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        const bool found = receiver->GetHeuristicModeSettings(heurId, out);
        EXPECT_EQ(found, out.heurId != 0xFFFFFFFF) << "heurId " << heurId;
        return out;
    }

    // Builds a whole trace line: line("Shutdown", "0x10") gives "zd", the qualified method name
    // and "0x10", separated by tabs.
    std::string line(const char* operation, const std::string& message) const {
        return std::string("zd\tzd::Vx2ProductSettingsReceiver::") + operation + "\t" + message;
    }

    host::Ref<host::Tracer> tracer = host::make<host::Tracer>();
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::ProductSettings> settings = host::make<host::ProductSettings>();
    oxq::objptr_t<zd::Vx2ProductSettingsReceiverObject> receiver;
};

TEST_F(SettingsReceiverTest, ConstructionTracesTheAddress) {
    // A second receiver is needed because the fixture has cleared the lines of its own.
    auto other = wz::CreateInstance<zd::Vx2ProductSettingsReceiver>();
    const auto lines = tracer->LinesAt(800);
    ASSERT_EQ(lines.size(), 1u);
    // The traced address is that of the receiver class itself, so the pointer is converted to that
    // class before it becomes void*.
    const void* self = static_cast<zd::Vx2ProductSettingsReceiver*>(other.get());
    EXPECT_EQ(lines[0], line("Vx2ProductSettingsReceiver", address(self)));
    EXPECT_STREQ(other->TagName(), "wz::tag<class zd::Vx2ProductSettingsReceiver>::tag");
}

TEST_F(SettingsReceiverTest, InitializeWithoutLocatorTouchesNothing) {
    // The argument is checked before anything else happens: neither a lookup nor a subscription is
    // counted.
    EXPECT_EQ(receiver->Initialize(nullptr), results::InvalidArgument);
    EXPECT_EQ(settings->SubscribeCalls(), 0u);
    EXPECT_EQ(locator->LookupCount(vx::IVxProductSettings2EventsSubscription::IID), 0u);
    EXPECT_EQ(tracer->LinesAt(300), std::vector<std::string>{line("Initialize", "expr: '!sl'")});
}

TEST_F(SettingsReceiverTest, InitializeFailuresAnswerTheHostsCodeAndKeepNothing) {
    struct Case {
        const char* name;
        bool serviceMissing;
        oxq::result_t subscribeRefusal;
        oxq::result_t expected;
        std::string line;
    };
    const Case cases[] = {
        {"service missing", true, 0, results::NotFound,
         "expr: 'oxq::GetInterface(sl, subscription.Ref())' failed with res: 8000004c"},
        {"subscribe refused", false, results::AccessDenied, results::AccessDenied,
         "expr: 'subscription->Subscribe(this)' failed with res: 80000045"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serviceMissing) locator->Remove(vx::IVxProductSettings2EventsSubscription::IID);
        // A code of 0 lifts the refusal, so the first case fails at the lookup alone.
        settings->RefuseSubscribe(c.subscribeRefusal);
        tracer->Clear();

        EXPECT_EQ(receiver->Initialize(locator.get()), c.expected);
        EXPECT_EQ(tracer->LinesAt(500), std::vector<std::string>{line("Initialize", c.line)});
        // After a failed Initialize there must be nothing to unsubscribe from, which the unchanged
        // call count confirms.
        receiver->Shutdown();
        EXPECT_EQ(settings->UnsubscribeCalls(), 0u) << "no subscription is held after a failure";
        // The fixture holds one reference and the locator another, unless this case removed the
        // service from it.
        EXPECT_EQ(settings->RefCount(), c.serviceMissing ? 1u : 2u) << "the subscription reference came back";

        locator->Add<vx::IVxProductSettings2EventsSubscription>(settings.get());
    }
}

TEST_F(SettingsReceiverTest, SettingsDeliveredOnTheHostsThreadFirstRecordWins) {
    ASSERT_EQ(receiver->Initialize(locator.get()), results::NoError);
    EXPECT_EQ(settings->Subscribers(), 1u);
    EXPECT_EQ(lookup(3).heurId, 0xFFFFFFFFu) << "nothing before the first delivery";

    tracer->Clear();
    // Id 3 comes twice and the first record wins: mode 11 and action 5 stay, 13 and 7 are ignored.
    // The single result belongs to the single subscriber.
    EXPECT_EQ(settings->Deliver({{3, 11, 5}, {1, 12, 6}, {3, 13, 7}}),
              std::vector<oxq::result_t>{results::NoError});
    EXPECT_NE(settings->LastDeliveryThread(), std::this_thread::get_id());
    const void* self = static_cast<zd::Vx2ProductSettingsReceiver*>(receiver.get());
    EXPECT_EQ(tracer->LinesAt(700), std::vector<std::string>{line("OnSetSettings", address(self))});

    const HeuristicModeSettings three = lookup(3);
    EXPECT_EQ(three.heurId, 3u);
    EXPECT_EQ(three.mode, 11u);
    EXPECT_EQ(three.action, 5u);
    const HeuristicModeSettings one = lookup(1);
    EXPECT_EQ(one.mode, 12u);
    EXPECT_EQ(one.action, 6u);

    tracer->Clear();
    // A miss is traced as well as reported, so the lines of the successful lookups' delivery are
    // cleared first.
    EXPECT_EQ(lookup(2).heurId, 0xFFFFFFFFu);
    EXPECT_EQ(tracer->LinesAt(700),
              std::vector<std::string>{line("GetHeuristicModeSettings", "expr: 'it == m_settings.end()'")});
}

TEST_F(SettingsReceiverTest, EachDeliveryReplacesTheWholeTable) {
    ASSERT_EQ(receiver->Initialize(locator.get()), results::NoError);
    settings->Deliver({{1, 0, 1}, {2, 0, 2}});
    settings->Deliver({{2, 0, 20}});
    EXPECT_EQ(lookup(1).heurId, 0xFFFFFFFFu) << "a heuristic the second delivery lacks is gone";
    EXPECT_EQ(lookup(2).action, 20u);

    // An empty delivery still counts as one and empties the table.
    settings->Deliver({});
    tracer->Clear();
    EXPECT_EQ(lookup(2).heurId, 0xFFFFFFFFu);
    EXPECT_EQ(tracer->LinesAt(700).size(), 1u);
}

// The host delivers from its own thread and waits for it inside Subscribe: Initialize must not
// hold the receiver's lock across the call.
TEST_F(SettingsReceiverTest, DeliveryDuringSubscribeIsTaken) {
    // Has to be set before Initialize, because the delivery takes place inside the Subscribe call.
    settings->DeliverOnSubscribe({{9, 1, 4}});
    ASSERT_EQ(receiver->Initialize(locator.get()), results::NoError);
    EXPECT_EQ(lookup(9).action, 4u);
}

TEST_F(SettingsReceiverTest, ShutdownUnsubscribesOnce) {
    ASSERT_EQ(receiver->Initialize(locator.get()), results::NoError);
    settings->Deliver({{4, 0, 8}});
    tracer->Clear();

    receiver->Shutdown();
    // The second call traces its entry like the first but no longer has a subscription to end.
    receiver->Shutdown();
    EXPECT_EQ(settings->UnsubscribeCalls(), 1u);
    EXPECT_EQ(settings->Subscribers(), 0u);
    // What remains is the fixture's reference and the locator's.
    EXPECT_EQ(settings->RefCount(), 2u) << "the receiver let go of the subscription";
    const void* self = static_cast<zd::Vx2ProductSettingsReceiver*>(receiver.get());
    EXPECT_EQ(tracer->LinesAt(800), std::vector<std::string>(2, line("Shutdown", address(self))));
    EXPECT_EQ(lookup(4).action, 8u) << "the table outlives the subscription";

    // The last release runs FinalRelease: its own entry record and an empty Shutdown.
    tracer->Clear();
    receiver.Release();
    EXPECT_EQ(settings->UnsubscribeCalls(), 1u);
    EXPECT_EQ(tracer->LinesAt(800), (std::vector<std::string>{line("FinalRelease", address(self)),
                                                              line("Shutdown", address(self))}));
}

TEST_F(SettingsReceiverTest, RefusedUnsubscribeStillReleasesTheSubscription) {
    ASSERT_EQ(receiver->Initialize(locator.get()), results::NoError);
    settings->RefuseUnsubscribe(results::AccessDenied);
    tracer->Clear();

    receiver->Shutdown();
    EXPECT_EQ(tracer->LinesAt(500),
              std::vector<std::string>{
                  line("Shutdown", "expr: 'subscription->Unsubscribe(this)' failed with res: 80000045")});
    // The reference is dropped although the host refused, so the next Shutdown has nothing to
    // retry and the call count stays at 1.
    EXPECT_EQ(settings->RefCount(), 2u);
    receiver->Shutdown();
    EXPECT_EQ(settings->UnsubscribeCalls(), 1u);
    settings->RefuseUnsubscribe(0);
    // The host still holds the sink it refused to drop; let it go before the receiver.
    EXPECT_EQ(settings->Unsubscribe(receiver.get()), results::NoError);
}

// The records are built so that a mixture of two deliveries gives itself away to the reading
// thread.
TEST_F(SettingsReceiverTest, ConcurrentDeliveriesAndLookupsSeeWholeRecords) {
    ASSERT_EQ(receiver->Initialize(locator.get()), results::NoError);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            for (std::uint32_t id = 1; id <= 8; ++id) {
                HeuristicModeSettings out{};
                if (receiver->GetHeuristicModeSettings(id, out)) {
                    EXPECT_EQ(out.heurId, id);
                    // Mode is ten times the id plus the round, and action is the round. Id 3 in
                    // round 4 has mode 34 and action 4; paired with the action of round 6, the
                    // check would expect 36 and fail.
                    EXPECT_EQ(out.mode, id * 10 + out.action);
                }
            }
        }
    });
    for (std::uint32_t round = 0; round < 50; ++round) {
        std::vector<HeuristicModeSettings> records;
        // Even rounds send ids 1, 3, 5, 7 and odd rounds 2, 4, 6, 8, so each delivery removes what
        // the previous one stored and the reader may hit or miss any id.
        for (std::uint32_t id = 1 + round % 2; id <= 8; id += 2)
            records.push_back({id, id * 10 + round, round});
        settings->Deliver(records);
    }
    // The reader must end before the fixture releases the receiver, and a thread destroyed without
    // a join would terminate the program.
    done = true;
    reader.join();
}

}  // namespace
