/*
 * Builds a main object over replacement host services and turns what those services are handed
 * into text that a test can compare. MainObjectHost registers the services in the locator, then
 * MainObject creates the component from that locator and starts it. Rules and settings go in
 * through the sinks held by the host's subscriptions, while state changes and statistics come back
 * into the recorders. Callbacks write only to fixed storage. The readers that return std::string
 * do allocate, so they belong outside the stretch where an injector is armed. The host must
 * outlive each MainObject built on it.
 */
#include "main_object.h"

#include <component/oxq/rtl/object_factory.h>
#include <gtest/gtest.h>
#include <statistics/exclusion_records.h>

#include <algorithm>
#include <cstdio>

namespace reliability {

namespace ex = qmx::stat::vx::heuristics::excludes;

// Once the 4096 characters are used up, the rest is dropped without a sign, so a cut text shows
// only as a mismatch in the comparison.
void FixedText::Add(const char* text) noexcept {
    for (; *text != '\0' && m_size < m_text.size(); ++text) {
        m_text[m_size++] = *text;
    }
}

// The largest 32-bit value, 4294967295, takes ten digits and a terminator, so 16 characters are
// enough.
void FixedText::Add(std::uint32_t number) noexcept {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(number));
    Add(digits);
}

// Works unit by unit, so a surrogate pair becomes two '?' and the output has as many characters as
// the input has units.
void FixedText::Add(const oxq::basic_string_t<char16_t>& text) noexcept {
    for (std::uint32_t i = 0; i < text.size() && m_size < m_text.size(); ++i) {
        const char16_t unit = text.data()[i];
        m_text[m_size++] = unit < 0x80 ? static_cast<char>(unit) : '?';
    }
}

// Matches only the start of a buffer. Null or a pointer into the middle of one gives -1, which
// both callers turn into a failure code.
int QuietTracer::slotOf(const char* buffer) const noexcept {
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        if (buffer == m_buffers[i].data()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

oxq::result_t OXQ_STDCALL QuietTracer::GetRecordBuffer(std::uint32_t level, oxq::TraceRecordHolder* holder,
                                                       std::uint32_t size) {
    if (holder == nullptr) {
        return 0x80000046;
    }
    // Every buffer is already 2048 bytes long, so a leased one "grows" in place: a request for
    // 1500 answers 0 with the holder untouched, one for 3000 fails.
    if (level == GrowLevel) {
        // The stream goes on in the buffer it has when it cannot grow.
        return slotOf(holder->buffer) >= 0 && size <= BufferSize ? 0 : 0x80000041;
    }
    // Cleared before the size check and the search, so a refused caller finds null and not an
    // earlier buffer.
    holder->buffer = nullptr;
    if (size > BufferSize) {
        return 1;  // refused
    }
    for (std::size_t i = 0; i < m_leased.size(); ++i) {
        // Set again for each slot, because a failed exchange overwrites it with true, and the next
        // exchange would then succeed on a slot already leased. With all eight leased the request
        // is refused.
        bool free = false;
        if (m_leased[i].compare_exchange_strong(free, true)) {
            holder->buffer = m_buffers[i].data();
            return 0;
        }
    }
    return 1;
}

// Storing false is what makes the slot available again; without the commit it stays leased for the
// tracer's life.
oxq::result_t OXQ_STDCALL QuietTracer::CommitRecord(char* buffer, std::uint32_t /*length*/) {
    const int slot = slotOf(buffer);
    if (slot < 0) {
        return 0x80000046;
    }
    m_leased[static_cast<std::size_t>(slot)].store(false);
    return 0;
}

// The states are copied by value, with flags for null, so the record does not depend on the
// caller's pointers later. Changes past the 64th are dropped but still answered with 0.
oxq::result_t OXQ_STDCALL StateRecorder::OnHeuristicStateChanged(std::uint32_t id,
                                                                 const vx::HeuristicStateData* oldState,
                                                                 const vx::HeuristicStateData* newState) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_count < Capacity) {
        m_changes[m_count++] =
            Change{id, oldState != nullptr, oldState ? *oldState : vx::HeuristicStateData{},
                   newState != nullptr, newState ? *newState : vx::HeuristicStateData{}};
    }
    return 0;
}

// State 2 going from 3.1 to 6.0 reads "2:3.1>6.0;", and state 7 added as 4.4 with no old state
// reads "7:->4.4;".
std::string StateRecorder::Changes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto data = [](bool has, const vx::HeuristicStateData& d) {
        return has ? std::to_string(d.value) + "." + std::to_string(d.extra) : std::string("-");
    };
    std::string text;
    for (std::size_t i = 0; i < m_count; ++i) {
        const Change& c = m_changes[i];
        text +=
            std::to_string(c.id) + ":" + data(c.hasOld, c.oldState) + ">" + data(c.hasNew, c.newState) + ";";
    }
    return text;
}

void StateRecorder::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_count = 0;
}

oxq::result_t OXQ_STDCALL StatisticsRecorder::IsRequested(oxq::string16_by_value_t typeId) {
    (void)oxq::TakeByValue(typeId);
    return 0;
}

oxq::result_t OXQ_STDCALL StatisticsRecorder::SendObject(oxq::by_value_t<oxq::SerObjRef> image,
                                                         const oxq::basic_string_t<char16_t>& typeId) {
    // Held in a local so that the record stays usable until the description is finished. The cast
    // below does not consult typeId, so a path sending another type would need its own branch.
    const oxq::SerObjRef object = oxq::TakeByValue(image);
    // Only the exclusion record is sent by the paths swept.
    const auto& record = *static_cast<const ex::Statistics*>(object.object);
    m_sent.Add(typeId);
    m_sent.Add(":");
    for (const ex::StatisticItem& item : record.statisticItems) {
        m_sent.Add(" ");
        m_sent.Add(item.heuristicId);
        m_sent.Add("/");
        m_sent.Add(item.heuristicState);
        m_sent.Add("/");
        m_sent.Add(item.heuristicAction);
        m_sent.Add("/");
        m_sent.Add(item.accountType);
        // An item without a source process ends after the account type, as in "2/3/0/0;". One with
        // it goes on, as in "1/2/5/0/C:\Windows\|app.exe|12;".
        if (item.sourceProcess.has_value()) {
            const ex::ObjectInfo& image = item.sourceProcess.value().imageInfo;
            m_sent.Add("/");
            m_sent.Add(image.path);
            m_sent.Add("|");
            m_sent.Add(image.filename);
            m_sent.Add("|");
            m_sent.Add(image.pathTemplateCode);
        }
        m_sent.Add(";");
    }
    m_sent.Add("\n");
    return 0;
}

oxq::result_t OXQ_STDCALL StatisticsRecorder::OnObjectSent(oxq::string16_by_value_t typeId) {
    (void)oxq::TakeByValue(typeId);
    ++m_logged;
    return 0;
}

std::string StatisticsRecorder::Sent() const {
    return m_sent.Str() + "logged " + std::to_string(m_logged);
}

void StatisticsRecorder::Clear() {
    m_sent.Clear();
    m_logged = 0;
}

// The comparison is exact, including case and the trailing backslash. On failure the code is left
// unwritten.
oxq::result_t OXQ_STDCALL QuietResolver::ResolvePathTemplate(const oxq::range_t<const char16_t>& dir,
                                                             std::uint32_t* code,
                                                             oxq::basic_string_t<char16_t>& /*path*/) {
    static constexpr char16_t known[] = u"C:\\Windows\\";
    // The array holds 12 units with its terminator, so the length is 11. Checking it first also
    // keeps std::equal from reading past the array.
    const std::size_t length = sizeof known / sizeof known[0] - 1;
    if (code == nullptr || dir.size() != length || !std::equal(dir.begin(), dir.end(), known)) {
        return 0x80000049;
    }
    *code = 12;
    return 0;
}

// The scratch member is declared before the host, so its path exists when the host is built from
// it. In the body, "tracer" alone would mean the parameter, hence this->tracer.
MainObjectHost::MainObjectHost(HostAllocatorInjector& allocator, host::Tracer* tracer)
    : host(std::filesystem::path(scratch.Path()).parent_path(), host::StandInOptions{1, true}),
      tracer(host::Ref<host::Tracer>::share(tracer)) {
    host.locator->Add<oxq::ITracer>(this->tracer.get());
    host.locator->Add<oxq::IAllocator>(allocator.Get());
    host.locator->Add<vx::heuristic_detect_log::IEventLogProviderEvents>(listener.get());
    host.locator->Add<vx::IHeuristicStateEvents>(states.get());
    host.locator->Add<exclude::zandrel::IExclusionRulesEventsSubscription>(rules.get());
    host.locator->Add<vx::IVxProductSettings2EventsSubscription>(settings.get());
    host.locator->Add<exclude::zandrel::IExcluder>(excluder.get());
    host.locator->Add<qmx::IStatisticsPolicy>(statistics.get());
    host.locator->Add<qmx::ITypedStatisticsSender>(statistics.get());
    host.locator->Add<qmx::IStatisticsSendLog>(statistics.get());
    host.locator->Add<IPathTemplateResolver>(resolver.get());
}

// Call this before making the MainObject that is to use the tracer, as the sweeps do.
void MainObjectHost::UseTracer(bool recording) {
    if (recording) {
        host.locator->Add<oxq::ITracer>(tracer.get());
    } else {
        host.locator->Add<oxq::ITracer>(quietTracer.get());
    }
}

// A failed creation is reported but does not stop the test, and As() would then give null, so
// callers check Started() first.
MainObject::MainObject(MainObjectHost& host) : m_host(host) {
    if (oxq::LocatorObjectFactory::CreateInstance(host.host.locator.get(), &m_object) != 0) {
        ADD_FAILURE() << "the main object was not made";
        m_object = nullptr;
        return;
    }
    // The directory as the host configures it: the scratch file's, in its Z:\ form.
    const std::u16string& name = host.scratch.Name();
    // Cuts the five characters of "zd.db" and keeps the separator: "Z:\dir\zd.db" becomes
    // "Z:\dir\".
    const vx::heuristic_detect_log::EventLogProviderSettings settings{
        oxq::string16_t(name.substr(0, name.size() - 5).c_str()), 0};
    // The chain stops at the first step that does not answer 0, so no later step runs on a
    // half-started object.
    m_started = As<vx::heuristic_detect_log::IEventLogProviderConstruct>()->Construct(&settings) == 0 &&
                As<app_core::service_manager::IObjectState>()->Verify(nullptr) == 0 &&
                As<app_core::service_manager::IObjectState>()->Init() == 0 &&
                As<app_core::service_manager::IStorageObjectState>()->SetStorage(nullptr) == 0;
    EXPECT_TRUE(m_started) << "the main object did not start";
}

// Release answers the count that remains; anything but 0 means a reference taken during the run
// was not given back.
MainObject::~MainObject() {
    if (m_object != nullptr) {
        EXPECT_EQ(As<app_core::service_manager::IObjectState>()->Release(), 0u) << "references left";
    }
}

// The range takes non-const pointers, hence the cast. An empty vector gives an empty range, and
// with no sink subscribed the answer is 0x8000006B.
oxq::result_t MainObject::ResetRules(const std::vector<exclude::zandrel::ExclusionRule>& rules) {
    auto* const first = const_cast<exclude::zandrel::ExclusionRule*>(rules.data());
    exclude::zandrel::IExlusionRulesEvents* const sink = m_host.rules->Get();
    return sink ? sink->OnRulesReset(
                      oxq::range_t<exclude::zandrel::ExclusionRule>{first, first + rules.size()})
                : 0x8000006B;
}

oxq::result_t MainObject::DeliverSettings(const vx::VxProductSettings2& settings) {
    vx::IVxProductSettings2Events* const sink = m_host.settings->Get();
    return sink ? sink->OnSetSettings(settings) : 0x8000006B;
}

// Heuristic 2 gets a state but no setting, so a rules reset reports its action as 0, while
// heuristic 1 reports 5. The recorders are emptied last so that nothing from this setup counts
// towards a run.
void Prepare(MainObject& object, MainObjectHost& host) {
    auto* const states = object.As<zd::IHeuristicStateManager>();
    EXPECT_EQ(states->AddHeuristicState(1, vx::HeuristicStateData{2, 0}, false), 0u);
    EXPECT_EQ(states->AddHeuristicState(2, vx::HeuristicStateData{3, 1}, false), 0u);
    EXPECT_EQ(states->AddHeuristicState(5, vx::HeuristicStateData{1, 1}, false), 0u);
    vx::VxProductSettings2 settings;
    settings.modeSettings.push_back({1, 0, 5});
    settings.modeSettings.push_back({3, 0, 7});
    EXPECT_EQ(object.DeliverSettings(settings), 0u);
    host.states->Clear();
    host.statistics->Clear();
    host.listener->calls = 0;
}

// Right after Prepare this reads "1:2.0;2:3.1;5:1.1;". A failed read becomes text as well, so it
// shows up as a difference when compared with a good reading.
std::string States(MainObject& object) {
    oxq::types::vector_t<vx::HeuristicState> states;
    const oxq::result_t rc = object.As<vx::IHeuristicStateProvider>()->GetHeuristicStates(states);
    if (rc != 0) {
        return "unreadable: " + std::to_string(rc);
    }
    std::string text;
    for (const vx::HeuristicState& s : states) {
        text += std::to_string(s.id) + ":" + std::to_string(s.state.value) + "." +
                std::to_string(s.state.extra) + ";";
    }
    return text;
}

}  // namespace reliability
