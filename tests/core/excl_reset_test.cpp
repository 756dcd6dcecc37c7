// A rules reset as the main object runs it: the re-check of the stored log through the host's
// excluder, the policy question and the statistics record that reaches the sender.

#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/result.h>
#include <core/heuristic_state_manager.h>
#include <core/product_settings_receiver.h>
#include <core/rules_reset.h>
#include <gtest/gtest.h>
#include <host/excluder.h>
#include <host/product_settings.h>
#include <host/state_listener.h>
#include <host/statistics.h>
#include <statistics/exclusion_records.h>
#include <statistics/send.h>
#include <storage/storage.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform/scratch_dir.h"
#include "scenario.h"

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
namespace results = oxq::results;
using Rule = exclude::zandrel::ExclusionRule;

// messages() passes this name to the host, so the tests compare the trace lines of one function
// and leave the rest of the trace aside.
constexpr char Function[] = "zd::Zandrel::OnRulesReset";

// Gives a pointer the look it has in the trace: 0x7f10 becomes "0x7f10", lower case and without
// leading zeros. The buffer has room to spare, since a 64-bit value needs at most 19 characters
// with prefix and terminator.
std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

// A usable rule for heuristic `heurId` with the source process given by its path.
Rule rule(std::uint32_t heurId, std::uint32_t mask = Rule::MaskHeuristicId | Rule::MaskSourceProcessPath) {
    // Each field is filled whatever the mask says, so a test can make a rule yield no item by
    // passing a mask of 0 or by clearing `valid` afterwards, without touching anything else.
    Rule r;
    r.valid = 1;
    r.mask = mask;
    r.heuristicId = heurId;
    r.sourceProcess.path = u"C:\\Windows\\app.exe";
    return r;
}

// Fixture that runs zd::HandleRulesReset against a real storage, state manager and settings
// receiver, with host objects standing in for the services found through the locator. It prepares
// one stored detection and known data for heuristics 1 and 3; the expected counts and values in
// the tests rest on that.
class RulesResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = zd::platform::test::MakeScratchDirectory("zd-excl");
        ASSERT_FALSE(m_dir.empty());
        // Turns the scratch path into a drive path with backslashes: "/tmp/x" gives
        // "Z:\tmp\x\zd.db". Characters are widened one by one, which suits a plain ASCII path.
        std::u16string fileName = u"Z:";
        for (char c : m_dir + "/zd.db") fileName += c == '/' ? u'\\' : static_cast<char16_t>(c);

        // The tracer and the services are in place before the objects below are built, because the
        // state manager looks up its listener while it is being constructed.
        host.ShareModuleTracer();
        host.locator->Add<vx::IHeuristicStateEvents>(stateListener.get());
        host.locator->Add<vx::IVxProductSettings2EventsSubscription>(productSettings.get());
        host.locator->Add<exclude::zandrel::IExcluder>(excluder.get());
        host.locator->Add<qmx::IStatisticsPolicy>(policy.get());
        host.locator->Add<qmx::ITypedStatisticsSender>(sender.get());
        host.locator->Add<qmx::IStatisticsSendLog>(sendLog.get());
        host.locator->Add<IPathTemplateResolver>(resolver.get());
        // Paths under this folder resolve to template code 12 with nothing left over; the record
        // test looks for that 12.
        resolver->Add(u"C:\\Windows\\", {12, u""});

        storage = std::make_unique<zd::Storage>(fileName.c_str(), nullptr);
        states = std::make_unique<zd::HeuristicStateManager>(host.locator.get());
        receiver = wz::CreateInstance<zd::Vx2ProductSettingsReceiver>();
        ASSERT_EQ(receiver->Initialize(host.locator.get()), results::NoError);
        // Heuristic 1 gets action 5 and heuristic 3 gets action 7, but just heuristic 1 is given a
        // state, 2. The difference lets one record show both a known and an absent state.
        productSettings->Deliver({{1, 0, 5}, {3, 0, 7}});
        ASSERT_EQ(states->AddHeuristicState(1, {2, 0}, false), results::NoError);

        // Exactly one detection is stored, so a full re-check makes one excluder call. The tests
        // that count checks or fail call number 1 depend on this.
        zd::DetectInfo detect;
        detect.heurId = 1;
        detect.verdict = u"suspicious";
        ASSERT_EQ(storage->SaveDetectInfo(detect), results::NoError);

        // Copies of what the sender was handed, taken while the record lived.
        sender->SetHook([this](const oxq::SerObjRef& ref) {
            // The cast is unchecked and relies on the reset sending this record type; the type id
            // is compared separately in the test of the sent record.
            sentRecords.push_back(*static_cast<const ex::Statistics*>(ref.object));
        });
        // Drops whatever the setup traced, so that messages() begins with the reset itself.
        host.tracer->Clear();
    }

    // The receiver is shut down before its reference goes, and the storage is closed before its
    // directory is deleted. The module tracer stays until the traced objects are gone. The
    // error_code overload keeps a failed deletion from throwing out of the teardown.
    void TearDown() override {
        receiver->Shutdown();
        receiver.Release();
        states.reset();
        storage.reset();
        host.DropModuleTracer();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // `this` is passed as the owner, which is why the expected trace lines start with the
    // fixture's address. The range takes non-const pointers, hence the cast; it is half-open, so
    // an empty vector gives an empty range.
    oxq::result_t reset(const std::vector<Rule>& rules, zd::HeuristicStateManager* withStates) {
        const zd::RulesResetParts parts{host.tracer.get(), this,       host.locator.get(),
                                        *storage,          withStates, *receiver};
        Rule* const first = const_cast<Rule*>(rules.data());
        return zd::HandleRulesReset(parts, oxq::range_t<Rule>{first, first + rules.size()});
    }
    oxq::result_t reset(const std::vector<Rule>& rules) { return reset(rules, states.get()); }

    std::vector<std::string> messages(std::uint32_t level) const { return host.Messages(level, Function); }

    zd::test::Scenario host;
    host::Ref<host::StateListener> stateListener = host::make<host::StateListener>();
    host::Ref<host::ProductSettings> productSettings = host::make<host::ProductSettings>();
    host::Ref<host::Excluder> excluder = host::make<host::Excluder>();
    host::Ref<host::StatisticsPolicy> policy = host::make<host::StatisticsPolicy>();
    host::Ref<host::TypedStatisticsSender> sender = host::make<host::TypedStatisticsSender>();
    host::Ref<host::StatisticsSendLog> sendLog = host::make<host::StatisticsSendLog>();
    host::Ref<host::PathTemplateResolver> resolver = host::make<host::PathTemplateResolver>();
    std::unique_ptr<zd::Storage> storage;
    std::unique_ptr<zd::HeuristicStateManager> states;
    oxq::objptr_t<zd::Vx2ProductSettingsReceiverObject> receiver;
    // Filled by the sender hook in sending order, so a test can read the items after the reset has
    // returned.
    std::vector<ex::Statistics> sentRecords;

private:
    std::string m_dir;
};

TEST_F(RulesResetTest, AnEmptyRuleListStillReChecksAndAsksButSendsNothing) {
    EXPECT_EQ(reset({}), results::NoError);
    EXPECT_EQ(excluder->Checks().size(), 1u) << "the stored record was re-checked";
    // The policy is asked by the text of the record's type id, and before the empty list is found
    // to give no items.
    EXPECT_EQ(policy->Asked(), std::vector<std::u16string>{u"0xdc9472e3"});
    EXPECT_TRUE(sender->Sent().empty());
    EXPECT_TRUE(resolver->Asked().empty());
    EXPECT_EQ(messages(700), std::vector<std::string>{address(this) + ", rulesCount: 0"});
}

TEST_F(RulesResetTest, RulesThatGiveNoItemSendNothing) {
    // Two separate reasons for giving no item: the first rule has a full mask but is not valid,
    // the second is valid but has an empty mask. The traced count is still 2, as it counts rules
    // received and not items built.
    Rule notValid = rule(1);
    notValid.valid = 0;
    EXPECT_EQ(reset({notValid, rule(3, 0)}), results::NoError);
    EXPECT_TRUE(sender->Sent().empty());
    EXPECT_TRUE(sendLog->Logged().empty());
    EXPECT_EQ(messages(700), std::vector<std::string>{address(this) + ", rulesCount: 2"});
}

TEST_F(RulesResetTest, UsableRulesGoOutAsOneRecordInRuleOrder) {
    // The middle rule has mask 0 and drops out, leaving heuristics 3 and 1 in the order given, not
    // sorted by id.
    EXPECT_EQ(reset({rule(3), rule(1, 0), rule(1)}), results::NoError);
    ASSERT_EQ(sentRecords.size(), 1u);
    const ex::Statistics& record = sentRecords[0];
    ASSERT_EQ(record.statisticItems.size(), 2u);
    const ex::StatisticItem& first = record.statisticItems.begin()[0];
    const ex::StatisticItem& second = record.statisticItems.begin()[1];
    // Heuristic 3 has mode settings but no state; heuristic 1 has both.
    EXPECT_EQ(first.heuristicId, 3u);
    // All bits set stands for "no state known", so it can't be confused with a stored state of 0.
    EXPECT_EQ(first.heuristicState, 0xFFFFFFFFu);
    EXPECT_EQ(first.heuristicAction, 7u);
    EXPECT_EQ(second.heuristicId, 1u);
    EXPECT_EQ(second.heuristicState, 2u);
    EXPECT_EQ(second.heuristicAction, 5u);
    ASSERT_TRUE(second.sourceProcess.has_value());
    // "C:\Windows\app.exe" is split into folder and file name; the resolver then replaces the
    // folder by code 12.
    EXPECT_EQ(host::Text(second.sourceProcess->imageInfo.filename), u"app.exe");
    EXPECT_EQ(second.sourceProcess->imageInfo.pathTemplateCode, 12u);
    EXPECT_EQ(sender->Sent()[0].typeId, u"0xdc9472e3");
    EXPECT_EQ(sendLog->Logged(), std::vector<std::u16string>{u"0xdc9472e3"});
    EXPECT_EQ(resolver->RefCount(), 2u) << "the resolver was released";
}

TEST_F(RulesResetTest, WithoutTheStateManagerItemsCarryNoState) {
    EXPECT_EQ(reset({rule(1)}, nullptr), results::NoError);
    ASSERT_EQ(sentRecords.size(), 1u);
    EXPECT_EQ(sentRecords[0].statisticItems.begin()[0].heuristicState, 0xFFFFFFFFu);
}

TEST_F(RulesResetTest, WithoutAnExcluderNothingHappens) {
    // The locator's code comes back unchanged. The rule count is traced before the lookup, so it
    // appears even though neither the re-check nor the statistics step is reached.
    host.locator->Refuse(exclude::zandrel::IExcluder::IID, 0x8000004C);
    EXPECT_EQ(reset({rule(1)}), 0x8000004Cu);
    EXPECT_TRUE(excluder->Checks().empty());
    EXPECT_TRUE(policy->Asked().empty());
    EXPECT_TRUE(sender->Sent().empty());
    EXPECT_EQ(messages(700), (std::vector<std::string>{
                                 address(this) + ", rulesCount: 1",
                                 "expr: 'GetInterface(sl, excluder.Ref())' failed with res: 8000004c"}));
}

TEST_F(RulesResetTest, AFailedReCheckIsTheAnswerAndTheStatisticsStillGo) {
    // Call 1 is the check of the single stored detection. Its error is kept while the statistics
    // are sent and is returned at the end.
    excluder->FailOnCall(1, 0x80000043);
    EXPECT_EQ(reset({rule(1)}), 0x80000043u);
    EXPECT_EQ(sentRecords.size(), 1u);
    EXPECT_EQ(excluder->RefCount(), 2u) << "the excluder was released";
}

TEST_F(RulesResetTest, WithoutAResolverThePathsStayAsSplit) {
    // A missing resolver is tolerated: the code stays 0, the folder keeps its full text and no
    // line is traced at level 500.
    host.locator->Remove(IPathTemplateResolver::IID);
    EXPECT_EQ(reset({rule(1)}), results::NoError);
    ASSERT_EQ(sentRecords.size(), 1u);
    const ex::ObjectInfo& image = sentRecords[0].statisticItems.begin()[0].sourceProcess->imageInfo;
    EXPECT_EQ(image.pathTemplateCode, 0u);
    EXPECT_EQ(host::Text(image.path), u"C:\\Windows\\");
    EXPECT_TRUE(messages(500).empty());
}

TEST_F(RulesResetTest, StatisticsNotWantedIsTracedAndTheReCheckAnswers) {
    struct Case {
        const char* name;
        bool policyPresent;
        oxq::result_t failCheck;
    };
    const Case cases[] = {{"policy says no", true, 0},
                          {"no policy", false, 0},
                          {"no policy, failed re-check", false, 0x80000043}};
    // The cases build on each other: once the second removes the policy from the locator it stays
    // removed for the third, so their order matters.
    for (const Case& c : cases) {
        host.tracer->Clear();
        policy->Answer(1);
        if (!c.policyPresent) host.locator->Remove(qmx::IStatisticsPolicy::IID);
        // A call number of 0 goes with the cases that expect no failure; 1 hits the check of the
        // stored detection.
        excluder->FailOnCall(c.failCheck != 0 ? 1 : 0, c.failCheck);
        EXPECT_EQ(reset({rule(1)}), c.failCheck) << c.name;
        EXPECT_TRUE(sender->Sent().empty()) << c.name;
        // The resolver is not asked, which shows that the decision falls before any item is built.
        EXPECT_TRUE(resolver->Asked().empty()) << c.name;
        EXPECT_EQ(messages(700), (std::vector<std::string>{address(this) + ", rulesCount: 1",
                                                           "expr: '!qmx::NeedToSend<Statistics>(sl)'"}))
            << c.name;
    }
}

TEST_F(RulesResetTest, AFailingSendChangesNothing) {
    sender->Answer(0x80000043);
    EXPECT_EQ(reset({rule(1)}), results::NoError);
    // The attempt reaches the sender, but the send log is written just for a successful send, and
    // the sender's error does not alter the reset's result.
    EXPECT_EQ(sender->Sent().size(), 1u);
    EXPECT_TRUE(sendLog->Logged().empty());
}

}  // namespace
