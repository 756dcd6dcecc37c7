// The policy question and the sending of the exclusion statistics: which host services are
// asked, in which order they give up, and what reaches the sender.

#include <gtest/gtest.h>
#include <host/ref.h>
#include <host/service_locator.h>
#include <host/statistics.h>
#include <statistics/send.h>

#include <string>
#include <vector>

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
using Info = oxq::SerTypeInfo<ex::Statistics>;

// The first two ids fill all eight hex digits, so only the smaller value 0x0000ABCD can show
// whether zeros are padded in.
TEST(StatisticsTypeId, IsTheSerializationIdInLowercaseHex) {
    EXPECT_EQ(host::Text(qmx::MakeTypeIdString<ex::Statistics>()), u"0xdc9472e3");
    EXPECT_EQ(host::Text(qmx::MakeTypeIdString<ex::ObjectInfo>()), u"0xdfdcc2d7");
    EXPECT_EQ(host::Text(qmx::detail::MakeTypeIdText(0x0000ABCD)), u"0xabcd") << "no leading zeros";
}

// Registers all five services before each test, so a test takes away or replaces only what its
// case lacks. The tests compare the address of `record` with what the senders were given, so
// `send()` has to pass the member itself and not a copy.
class StatisticsSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        locator->Add<qmx::IStatisticsPolicy>(policy.get());
        locator->Add<qmx::ITypedStatisticsSender>(typedSender.get());
        locator->Add<qmx::IStatisticsSender>(sender.get());
        locator->Add<qmx::IStatisticsSendLog>(sendLog.get());
        locator->Add<oxq::ISerObjDescriptorRegistry>(registry.get());
        // One item is enough for a sender's hook to tell the filled record from an empty one.
        ex::StatisticItem item{};
        item.heuristicId = 7;
        record.statisticItems.push_back(item);
    }

    bool send() { return qmx::Send(locator.get(), record, qmx::MakeTypeIdString<ex::Statistics>()); }

    // Every service's reference back with the locator alone.
    void expectServicesReleased() {
        // Two references are the fixture's own Ref and the locator's. A third would mean that the
        // send kept one.
        EXPECT_EQ(policy->RefCount(), 2u);
        EXPECT_EQ(typedSender->RefCount(), 2u);
        EXPECT_EQ(sender->RefCount(), 2u);
        EXPECT_EQ(sendLog->RefCount(), 2u);
        EXPECT_EQ(registry->RefCount(), 2u);
    }

    // Declared first and so destroyed last: the services' own Refs go before the locator lets go
    // of its references.
    host::Ref<host::ServiceLocator> locator = host::make<host::ServiceLocator>();
    host::Ref<host::StatisticsPolicy> policy = host::make<host::StatisticsPolicy>();
    host::Ref<host::TypedStatisticsSender> typedSender = host::make<host::TypedStatisticsSender>();
    host::Ref<host::StatisticsSender> sender = host::make<host::StatisticsSender>();
    host::Ref<host::StatisticsSendLog> sendLog = host::make<host::StatisticsSendLog>();
    host::Ref<host::SerObjDescriptorRegistry> registry = host::make<host::SerObjDescriptorRegistry>();
    ex::Statistics record;
};

TEST_F(StatisticsSendTest, NeedToSendFollowsThePolicy) {
    struct Case {
        const char* name;
        bool present;
        oxq::result_t answer;
        bool expected;
    };
    // The answer 1 is no failure code, yet it counts as not wanted: only 0 gives true. The senders
    // are judged differently, since there an answer of 1 still counts as sent. "no policy" has to
    // stay last, because the reference count checked after the loop relies on the policy being
    // removed by then.
    const Case cases[] = {
        {"wanted", true, 0, true},
        {"negative success", true, 1, false},
        {"failure", true, 0x80000043, false},
        {"no policy", false, 0, false},
    };
    for (const Case& c : cases) {
        if (c.present) {
            locator->Add<qmx::IStatisticsPolicy>(policy.get());
        } else {
            locator->Remove(qmx::IStatisticsPolicy::IID);
        }
        policy->Answer(c.answer);
        EXPECT_EQ(qmx::NeedToSend<ex::Statistics>(locator.get()), c.expected) << c.name;
    }
    // Four cases but three questions: without a policy there is nobody to ask.
    EXPECT_EQ(policy->Asked(), (std::vector<std::u16string>(3, u"0xdc9472e3")));
    EXPECT_EQ(policy->RefCount(), 1u);
}

TEST_F(StatisticsSendTest, TypedSenderGetsTheRecordWithItsDescriptor) {
    std::uint32_t itemsSeen = 0;
    // Runs inside the send, while the record is being handed over. It captures a local by
    // reference, so nothing may send through this sender once the test body has returned.
    typedSender->SetHook([&](const oxq::SerObjRef& ref) {
        itemsSeen = static_cast<const ex::Statistics*>(ref.object)->statisticItems.size();
    });
    EXPECT_TRUE(send());

    const std::vector<host::SentObject> sent = typedSender->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].object, &record);
    // Has to stop the test when null: two null pointers would pass the comparison below, and the
    // line after it reads through the pointer.
    ASSERT_NE(Info::descriptor, nullptr);
    EXPECT_EQ(sent[0].descriptor, Info::descriptor);
    EXPECT_EQ(sent[0].descriptor->serId, 0xDC9472E3u);
    EXPECT_FALSE(sent[0].kept);
    EXPECT_EQ(sent[0].typeId, u"0xdc9472e3");
    EXPECT_EQ(itemsSeen, 1u);
    EXPECT_TRUE(sender->Sent().empty());
    EXPECT_EQ(sendLog->Logged(), std::vector<std::u16string>{u"0xdc9472e3"});
    EXPECT_TRUE(registry->Asked().empty()) << "the library's own pointer is set";
    EXPECT_EQ(typedSender->Reserved3Calls(), 0u);
    expectServicesReleased();
}

TEST_F(StatisticsSendTest, SenderFailuresAndMissingServices) {
    struct Case {
        const char* name;
        bool typed;
        oxq::result_t typedAnswer;
        bool plain;
        oxq::result_t plainAnswer;
        bool log;
        bool expected;
        std::size_t typedCalls;
        std::size_t plainCalls;
    };
    // The last two numbers are the calls expected at the typed and the plain sender. The plain one
    // is tried only when the typed one is absent, not when it fails: a typed answer of 0x80000043
    // gives 1 and 0. Without a send log neither is called, even if both are present.
    const Case cases[] = {
        {"typed sender fails: no second try", true, 0x80000043, true, 0, true, false, 1, 0},
        {"typed sender answers 1: sent", true, 1, true, 0, true, true, 1, 0},
        {"no typed sender: the plain one", false, 0, true, 0, true, true, 0, 1},
        {"plain sender fails", false, 0, true, 0x8000004B, true, false, 0, 1},
        {"no sender at all", false, 0, false, 0, true, false, 0, 0},
        {"no send log: nothing sent", true, 0, true, 0, false, false, 0, 0},
        {"no send log nor typed sender", false, 0, true, 0, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Fresh services for each case, so that calls recorded by one case don't count in the
        // next.
        auto typed = host::make<host::TypedStatisticsSender>();
        auto plain = host::make<host::StatisticsSender>();
        auto log = host::make<host::StatisticsSendLog>();
        typed->Answer(c.typedAnswer);
        plain->Answer(c.plainAnswer);
        // In the first case these drop the fixture's own services, which would otherwise answer in
        // place of the ones a case leaves out.
        locator->Remove(qmx::ITypedStatisticsSender::IID);
        locator->Remove(qmx::IStatisticsSender::IID);
        locator->Remove(qmx::IStatisticsSendLog::IID);
        if (c.typed) locator->Add<qmx::ITypedStatisticsSender>(typed.get());
        if (c.plain) locator->Add<qmx::IStatisticsSender>(plain.get());
        if (c.log) locator->Add<qmx::IStatisticsSendLog>(log.get());

        EXPECT_EQ(send(), c.expected) << c.name;
        EXPECT_EQ(typed->Sent().size(), c.typedCalls) << c.name;
        EXPECT_EQ(plain->Sent().size(), c.plainCalls) << c.name;
        // A send is logged only when it succeeded, so a failed sender leaves the log empty.
        EXPECT_EQ(log->Logged().size(), c.expected ? 1u : 0u) << c.name;
        if (c.plainCalls == 1) {
            EXPECT_EQ(plain->Sent()[0].object, &record) << c.name;
            EXPECT_EQ(plain->Sent()[0].descriptor, Info::descriptor) << c.name;
        }
        // The locator's references have to go first, so that a count of 1 below means only the
        // local Ref is left.
        locator->Remove(qmx::ITypedStatisticsSender::IID);
        locator->Remove(qmx::IStatisticsSender::IID);
        locator->Remove(qmx::IStatisticsSendLog::IID);
        EXPECT_EQ(typed->RefCount(), 1u) << c.name;
        EXPECT_EQ(plain->RefCount(), 1u) << c.name;
        EXPECT_EQ(log->RefCount(), 1u) << c.name;
    }
}

TEST_F(StatisticsSendTest, SendLogAnswerIsIgnored) {
    // A log that fails doesn't undo the send, whereas a missing log prevents it.
    sendLog->Answer(0x80000043);
    EXPECT_TRUE(send());
}

// The descriptor pointer is empty only while the library loads; the registry stands in then.
class EmptyDescriptorPointer {
public:
    // The pointer is static and shared with the other tests, so the destructor has to put it back
    // even when an ASSERT leaves the test early. The initializer saves it before the body clears
    // it.
    EmptyDescriptorPointer() : m_saved(Info::descriptor) { Info::descriptor = nullptr; }
    ~EmptyDescriptorPointer() { Info::descriptor = m_saved; }
    const oxq::SerObjDescriptor* saved() const { return m_saved; }

private:
    const oxq::SerObjDescriptor* m_saved;
};

TEST_F(StatisticsSendTest, WithoutItsOwnDescriptorTheRegistryIsAsked) {
    EmptyDescriptorPointer empty;
    EXPECT_FALSE(send()) << "the registry knows none";
    EXPECT_TRUE(typedSender->Sent().empty());
    // The registry is asked by the numeric id, not by the text form that the policy and the
    // senders get.
    EXPECT_EQ(registry->Asked(), std::vector<std::uint32_t>{0xDC9472E3});

    // The saved pointer is used because `Info::descriptor` is null as long as `empty` lives.
    registry->Register(0xDC9472E3, empty.saved());
    EXPECT_TRUE(send());
    ASSERT_EQ(typedSender->Sent().size(), 1u);
    EXPECT_EQ(typedSender->Sent()[0].descriptor, empty.saved());

    locator->Remove(oxq::ISerObjDescriptorRegistry::IID);
    EXPECT_FALSE(send()) << "no registry";
    // Still the one send from before: with no descriptor to be had, the sender isn't called.
    EXPECT_EQ(typedSender->Sent().size(), 1u);
}

}  // namespace
