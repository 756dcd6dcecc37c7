#pragma once
// The main object as the failure sweeps drive it: built from the core's library over the stand-in
// host, whose services the sweeps reach while an allocator is armed replaced by ones that
// allocate nothing (so that only the component meets the failures), each recording what it was
// handed in fixed storage.

#include <component/oxq/rtl/services.h>
#include <core/zandrel.h>
#include <host/ref.h>
#include <host/ref_counted.h>
#include <host/standin_host.h>
#include <interfaces/exclusion.h>
#include <interfaces/heuristic_state.h>
#include <interfaces/product_settings.h>
#include <interfaces/statistics.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sweep.h"

namespace reliability {

// Text built in place: appending never allocates, and what does not fit is cut.
class FixedText {
public:
    void Add(const char* text) noexcept;
    void Add(std::uint32_t number) noexcept;
    // UTF-16 units of up to 0x7F as they stand, others as '?'.
    void Add(const oxq::basic_string_t<char16_t>& text) noexcept;
    std::string Str() const { return std::string(m_text.data(), m_size); }
    void Clear() noexcept { m_size = 0; }

private:
    std::array<char, 4096> m_text{};
    std::size_t m_size = 0;
};

// Leases records from a few fixed buffers and drops them on commit: the component's trace sites
// all run, and nothing is allocated.
class QuietTracer final : public host::RefCounted<QuietTracer, oxq::ITracer> {
public:
    oxq::result_t OXQ_STDCALL GetRecordBuffer(std::uint32_t level, oxq::TraceRecordHolder* holder,
                                              std::uint32_t size) override;
    oxq::result_t OXQ_STDCALL CommitRecord(char* buffer, std::uint32_t length) override;

private:
    static constexpr std::uint32_t BufferSize = 2048;
    int slotOf(const char* buffer) const noexcept;

    std::array<std::array<char, BufferSize>, 8> m_buffers{};
    std::array<std::atomic<bool>, 8> m_leased{};
};

// The heuristic-state listener: the first Capacity changes, in order.
class StateRecorder final : public host::RefCounted<StateRecorder, vx::IHeuristicStateEvents> {
public:
    oxq::result_t OXQ_STDCALL OnHeuristicStateChanged(std::uint32_t id,
                                                      const vx::HeuristicStateData* oldState,
                                                      const vx::HeuristicStateData* newState) override;
    // "id:old>new;" per change, "-" for a null state.
    std::string Changes() const;
    void Clear();

private:
    struct Change {
        std::uint32_t id;
        bool hasOld;
        vx::HeuristicStateData oldState;
        bool hasNew;
        vx::HeuristicStateData newState;
    };
    static constexpr std::size_t Capacity = 64;
    mutable std::mutex m_lock;
    std::array<Change, Capacity> m_changes{};
    std::size_t m_count = 0;
};

// A subscription service that keeps one sink (a later Subscribe replaces it) and calls it on the
// test's thread.
template <class Subscription, class Sink>
class OneSink final : public host::RefCounted<OneSink<Subscription, Sink>, Subscription> {
public:
    ~OneSink() { drop(); }
    oxq::result_t OXQ_STDCALL Subscribe(Sink* sink) override {
        sink->AddRef();
        drop();
        m_sink = sink;
        return 0;
    }
    oxq::result_t OXQ_STDCALL Unsubscribe(Sink* sink) override {
        if (sink != m_sink) {
            return 0x80000049;  // not found
        }
        drop();
        return 0;
    }
    Sink* Get() const { return m_sink; }

private:
    void drop() {
        if (m_sink != nullptr) {
            m_sink->Release();
        }
        m_sink = nullptr;
    }
    Sink* m_sink = nullptr;
};

using RulesSubscription =
    OneSink<exclude::zandrel::IExclusionRulesEventsSubscription, exclude::zandrel::IExlusionRulesEvents>;
using SettingsSubscription =
    OneSink<vx::IVxProductSettings2EventsSubscription, vx::IVxProductSettings2Events>;

// The statistics policy (always wants them), the typed sender and the send log in one: each sent
// exclusion record is described, item by item, into fixed storage.
class StatisticsRecorder final
    : public host::RefCounted<StatisticsRecorder, qmx::IStatisticsPolicy, qmx::ITypedStatisticsSender,
                              qmx::IStatisticsSendLog> {
public:
    oxq::result_t OXQ_STDCALL IsRequested(oxq::string16_by_value_t typeId) override;
    oxq::result_t OXQ_STDCALL Reserved3() override { return 0x80000001; }
    oxq::result_t OXQ_STDCALL SendObject(oxq::by_value_t<oxq::SerObjRef> object,
                                         const oxq::basic_string_t<char16_t>& typeId) override;
    oxq::result_t OXQ_STDCALL OnObjectSent(oxq::string16_by_value_t typeId) override;

    // Each record sent, "<type id>: heur/state/action/account/source process;..." and a new line;
    // then "logged <n>", the send log's calls.
    std::string Sent() const;
    void Clear();

private:
    FixedText m_sent;
    std::uint32_t m_logged = 0;
};

// Knows one directory, "C:\Windows\", as template code 12; writes nothing over the path.
class QuietResolver final : public host::RefCounted<QuietResolver, IPathTemplateResolver> {
public:
    oxq::result_t OXQ_STDCALL ResolvePathTemplate(const oxq::range_t<const char16_t>& dir,
                                                  std::uint32_t* code,
                                                  oxq::basic_string_t<char16_t>& path) override;
};

// The stand-in host with the services above in its locator and the injectors' allocator as the
// host allocator, over a scratch directory whose "zd.db" the main object opens.
class MainObjectHost {
public:
    // `tracer` records the errors of the runs that may use it.
    MainObjectHost(HostAllocatorInjector& allocator, host::Tracer* tracer);

    // The tracer of the next main object: the stand-in one keeps the errors for the messages, but
    // allocates with operator new itself.
    void UseTracer(bool recording);

    Scratch scratch;
    host::StandInHost host;
    host::Ref<host::Tracer> tracer;
    host::Ref<QuietTracer> quietTracer = host::make<QuietTracer>();
    host::Ref<CountingListener> listener = host::make<CountingListener>();
    host::Ref<StateRecorder> states = host::make<StateRecorder>();
    host::Ref<RulesSubscription> rules = host::make<RulesSubscription>();
    host::Ref<SettingsSubscription> settings = host::make<SettingsSubscription>();
    host::Ref<PathExcluder> excluder = host::make<PathExcluder>();
    host::Ref<StatisticsRecorder> statistics = host::make<StatisticsRecorder>();
    host::Ref<QuietResolver> resolver = host::make<QuietResolver>();
};

// One main object, started as the host's service manager starts it (Construct with the scratch
// directory, Verify, Init, SetStorage) and released by the last Release.
class MainObject {
public:
    explicit MainObject(MainObjectHost& host);
    ~MainObject();
    MainObject(const MainObject&) = delete;
    MainObject& operator=(const MainObject&) = delete;

    // Whether the start went through.
    bool Started() const { return m_started; }

    // The object's interface I, borrowed while the object lives.
    template <class I>
    I* As() const {
        return static_cast<I*>(m_object);
    }

    // Resets the rules through the host's subscription, as the host does; the proxy's answer.
    oxq::result_t ResetRules(const std::vector<exclude::zandrel::ExclusionRule>& rules);
    // Delivers settings through the host's subscription; the receiver's answer.
    oxq::result_t DeliverSettings(const vx::VxProductSettings2& settings);

private:
    MainObjectHost& m_host;
    zd::ZandrelObject* m_object = nullptr;
    bool m_started = false;
};

// What the sweeps start each run from: states 1 (2.0), 2 (3.1) and 5 (1.1), none told to the
// listener, and the settings of heuristics 1 (action 5) and 3 (action 7); then every recorder
// emptied.
void Prepare(MainObject& object, MainObjectHost& host);

// The heuristic states through the main object's interface, "id:value.extra;" in id order.
std::string States(MainObject& object);

}  // namespace reliability
