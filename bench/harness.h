#pragma once
// What every case shares: the run's settings (smoke or full), the detections the cases save, a
// temporary directory per process, the module-wide tracer in the mode a case asks for, a listener
// and an excluder that cost the component nothing, and the counters of allocations.

#include <benchmark/benchmark.h>
#include <component/oxq/rtl/services.h>
#include <host/ref.h>
#include <host/ref_counted.h>
#include <host/tracer.h>
#include <interfaces/event_log.h>
#include <interfaces/event_records.h>
#include <interfaces/exclusion.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zd_bench {

// --zd_smoke: every case once on tiny logs, so the smoke test stays fast. Set before any case
// runs.
bool Smoke() noexcept;
void SetSmoke(bool smoke) noexcept;

// --zd_fixed=N: the save, page and by-id cases (floor, storage and interface) run exactly N
// iterations, so that an instruction counter sees a known number of operations
// (bench/callgrind.sh); 0 when not given. Set before any case is registered.
std::int64_t FixedIterations() noexcept;
void SetFixedIterations(std::int64_t n) noexcept;
// `b` held to FixedIterations() when that is set.
benchmark::internal::Benchmark* Fixable(benchmark::internal::Benchmark* b);

// --zd_logs=DIR: the generated logs are kept in DIR and reused by later runs (building the 10^6
// ones takes minutes); empty when not given, and then they live in TempDir() for this run only.
const std::string& KeptLogs() noexcept;
void SetKeptLogs(std::string directory);

// --zd_wal_variant=NAME:SQL (repeatable): the journal cases with the write-ahead log run once more
// as "...+NAME", SQL run on the storage's connection right after it opened (bench_journal.cpp),
// so that a setting is tried beside the plain log in the same run without changing the
// component. Set before any case is registered.
const std::vector<std::pair<std::string, std::string>>& WalVariants() noexcept;
void AddWalVariant(std::string name, std::string pragmas);

// The log sizes of the scale cases; tiny in the smoke run.
std::vector<std::int64_t> ScaleSizes();
// `full` normally, `smoke` in the smoke run.
std::int64_t Pick(std::int64_t full, std::int64_t smoke) noexcept;

// A directory under /tmp for this process, removed at exit.
const std::string& TempDir();
// A new file name in it ("<stem>-<n><extension>"); nothing is created.
std::string NewFile(const std::string& stem, const std::string& extension = ".db");
// The Z:\ name the storage takes for a native path.
std::u16string ZName(const std::string& nativePath);

// One detection as plain data, so the baseline binds exactly what the component gets.
struct Object {
    std::u16string path;
    std::vector<unsigned char> hash;
};
struct Detection {
    std::uint32_t heurId = 0;
    std::uint32_t heurSubId = 0;
    std::vector<unsigned char> userId;
    Object srcObject;
    Object dstObject;
    Object srcProcess;
    Object dstProcess;
    std::u16string verdict;
    std::uint64_t timestamp = 0;
    std::vector<unsigned char> data;
};

// Heuristics of the generated log: enough that no heuristic reaches the cap of 1000 detail rows
// at a million records, so the log is as large as the number of detections saved.
inline constexpr std::uint32_t Heuristics = 2048;

// Detection number `n`: a new record for every n (a source object shared by four records, a few
// users, processes, targets and verdicts that recur), of heuristic 1 + n % Heuristics unless
// `heurId` is given. The same n always gives the same key, so saving it again folds.
Detection MakeDetection(std::uint64_t n, std::uint32_t heurId = 0);

// The detection as the host hands it over, its buffers taken from `allocator`.
zd::DetectInfo ToDetectInfo(const Detection& d, oxq::IAllocator* allocator);

// Module-wide tracer of a case: none at all, one that refuses every level, one that grants all.
enum class Tracing : std::int64_t { None = 0, Off = 1, On = 2 };
const char* TracingName(Tracing mode) noexcept;

// Installs the tracer mode for its scope. With tracing on, the lines kept by the stand-in tracer
// are dropped every so often (Tick), so memory does not grow with the iteration count.
class TraceScope {
public:
    explicit TraceScope(Tracing mode);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    void Tick() {
        if (m_tracer && (++m_ticks & 0x3FF) == 0) m_tracer->Clear();
    }
    std::size_t Lines() const { return m_tracer ? m_tracer->Lines().size() : 0; }

private:
    host::Ref<host::Tracer> m_tracer;
    std::uint32_t m_ticks = 0;
};

// A listener that takes every call and does nothing, so a case measures the component's side of
// a report: the record it builds.
class NullListener final
    : public host::RefCounted<NullListener, vx::heuristic_detect_log::IEventLogProviderEvents> {
public:
    oxq::result_t OXQ_STDCALL OnEventRecordAdded(const vx::heuristic_detect_log::EventRecord&) override;
    oxq::result_t OXQ_STDCALL OnEventRecordUpdated(const vx::heuristic_detect_log::EventRecord&) override;
    oxq::result_t OXQ_STDCALL OnEventRecordRemoved(std::uint64_t id, std::uint32_t heurId) override;
    std::uint64_t Calls() const noexcept { return m_calls.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_calls{0};
};

// An excluder that matches records whose id is a multiple of `modulus` while matching is on, and
// nothing otherwise; it copies nothing.
class ModuloExcluder final : public host::RefCounted<ModuloExcluder, exclude::zandrel::IExcluder> {
public:
    oxq::result_t OXQ_STDCALL CheckDetect(const exclude::zandrel::ExcludeCheckInfo& ei,
                                          bool& checkRes) override;
    void Match(bool on, std::uint64_t modulus) noexcept {
        m_on = on;
        m_modulus = modulus;
    }
    std::uint64_t Calls() const noexcept { return m_calls; }

private:
    bool m_on = false;
    std::uint64_t m_modulus = 1;
    std::uint64_t m_calls = 0;
};

// A host allocator over malloc that only counts. The stand-in host's allocator keeps a map of its
// blocks, whose nodes would be counted as the component's operator new calls.
class CountingAllocator final : public host::RefCounted<CountingAllocator, oxq::IAllocator> {
public:
    void* OXQ_STDCALL Alloc(std::uint32_t size) override;
    void* OXQ_STDCALL Reserved4(void* block, std::uint32_t size) override;
    oxq::result_t OXQ_STDCALL Free(void* block) override;
    std::uint64_t Allocations() const noexcept { return m_allocations.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_allocations{0};
};

// Allocations of the process so far: global operator new (every form) and the process heap that
// framework containers without a host allocator use. SQLite's own allocations are not in these.
std::uint64_t NewCalls() noexcept;
std::uint64_t HeapCalls() noexcept;

// Counts allocations across a measured loop and reports them per iteration as counters.
class AllocationMeter {
public:
    explicit AllocationMeter(const CountingAllocator* host) noexcept;
    // Sets "new/op", "heap/op" and "host/op" on the state.
    void Report(benchmark::State& state) const;

private:
    const CountingAllocator* m_host;
    std::uint64_t m_new;
    std::uint64_t m_heap;
    std::uint64_t m_hostCalls;
};

// A case's name: the parts joined by '/'.
std::string CaseName(std::initializer_list<std::string_view> parts);

// Copies a cached log so that a case may change its copy; returns the copy's native path.
std::string CopyLog(const std::string& source, const std::string& stem);

}  // namespace zd_bench
