/*
 * Supplies the benchmark cases with their run settings, generated detections, file names, and the
 * doubles and counters they measure with. The settings are globals of this unit: the setters fill
 * them first, then Pick, Fixable and ScaleSizes read them. A detection starts as plain data
 * derived from its number, and ToDetectInfo copies it into the component's types through a host
 * allocator. TraceScope and AllocationMeter depend on when they are created: one installs its
 * tracer for its own lifetime, the other later subtracts the totals it read when built.
 */
#include "harness.h"

#include <component/oxq/rtl/allocator.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zd_bench {

namespace {

std::atomic<bool> g_smoke{false};
std::atomic<std::int64_t> g_fixed{0};
std::string g_keptLogs;
std::vector<std::pair<std::string, std::string>> g_walVariants;

// Removes the process's directory when the process ends normally.
struct TempDirectory {
    std::string path;
    TempDirectory() {
        // mkdtemp writes the chosen name over the X's, so it needs this writable buffer. If it
        // fails, the throw leaves TempDir's static uninitialised and the next call tries again.
        std::string pattern = "/tmp/zd-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDirectory() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::u16string number(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// A well-mixed 64-bit value of `seed` (splitmix64), for hashes and data that do not repeat.
std::uint64_t mix(std::uint64_t seed) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Takes one mixed word per eight bytes, low byte first, so the data is the same on any byte order.
// The inner bound cuts the last word: for 28 bytes the words start at 0, 8, 16 and 24, and the
// last gives four bytes. The factor 131 keeps neighbouring seeds from sharing words at the sizes
// used here, at most 48.
std::vector<unsigned char> bytes(std::uint64_t seed, std::size_t size) {
    std::vector<unsigned char> out(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = mix(seed * 131 + i);
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            out[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
    }
    return out;
}

Object object(std::u16string path, std::uint64_t hashSeed) {
    return Object{std::move(path), bytes(hashSeed, 32)};
}

oxq::types::vector_t<unsigned char> toVector(const std::vector<unsigned char>& source,
                                             oxq::IAllocator* allocator) {
    oxq::types::vector_t<unsigned char> v{oxq::Allocator<unsigned char>(allocator)};
    // data() of an empty vector may be null, so append is not called with it.
    if (!source.empty()) {
        v.append(source.data(), static_cast<std::uint32_t>(source.size()));
    }
    return v;
}

oxq::string16_t toString(const std::u16string& source, oxq::IAllocator* allocator) {
    return oxq::string16_t(source.c_str(), oxq::Allocator<char16_t>(allocator));
}

zd::DetectObjectInfo toInfo(const Object& o, oxq::IAllocator* allocator) {
    return zd::DetectObjectInfo{toString(o.path, allocator), toVector(o.hash, allocator)};
}

}  // namespace

bool Smoke() noexcept {
    return g_smoke.load();
}

void SetSmoke(bool smoke) noexcept {
    g_smoke = smoke;
}

std::int64_t FixedIterations() noexcept {
    return g_fixed.load();
}

void SetFixedIterations(std::int64_t n) noexcept {
    g_fixed = n;
}

benchmark::internal::Benchmark* Fixable(benchmark::internal::Benchmark* b) {
    const std::int64_t n = FixedIterations();
    return n > 0 ? b->Iterations(n) : b;
}

const std::string& KeptLogs() noexcept {
    return g_keptLogs;
}

void SetKeptLogs(std::string directory) {
    g_keptLogs = std::move(directory);
}

const std::vector<std::pair<std::string, std::string>>& WalVariants() noexcept {
    return g_walVariants;
}

void AddWalVariant(std::string name, std::string pragmas) {
    g_walVariants.emplace_back(std::move(name), std::move(pragmas));
}

// Both lists start at 1000, the size whose cost the others are compared with.
std::vector<std::int64_t> ScaleSizes() {
    if (Smoke()) return {1000, 2000, 3000};
    return {1000, 100000, 1000000};
}

std::int64_t Pick(std::int64_t full, std::int64_t smoke) noexcept {
    return Smoke() ? smoke : full;
}

const std::string& TempDir() {
    static const TempDirectory dir;
    return dir.path;
}

std::string NewFile(const std::string& stem, const std::string& extension) {
    // One counter serves all stems and extensions, so a stem used twice still gets two names, such
    // as log-0.db and log-1.db.
    static std::atomic<std::uint64_t> counter{0};
    return TempDir() + "/" + stem + "-" + std::to_string(counter++) + extension;
}

std::u16string ZName(const std::string& nativePath) {
    // "/tmp/a.db" becomes "Z:\tmp\a.db". The step through unsigned char stops a byte above 0x7F
    // from being sign-extended. Bytes are widened one by one, not decoded, so the path should be
    // ASCII.
    std::u16string name = u"Z:";
    for (char c : nativePath) {
        name += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return name;
}

Detection MakeDetection(std::uint64_t n, std::uint32_t heurId) {
    Detection d;
    // For n = 5000 this gives heuristic 1 + 904 = 905, and the sub-id is (5000 / 2048) % 4 = 2.
    // The sub-id moves on after each full round of heuristics, even when heurId is given.
    d.heurId = heurId != 0 ? heurId : 1 + static_cast<std::uint32_t>(n % Heuristics);
    d.heurSubId = static_cast<std::uint32_t>((n / Heuristics) % 4);
    d.userId = bytes(n % 8, 28);
    // Four consecutive numbers share a source object: 4 to 7 all get number 1. Path and hash seed
    // use the same number, so an equal path means an equal hash. The seed bases keep the four
    // kinds of object apart while n stays below four billion.
    d.srcObject =
        object(u"C:\\Users\\user\\AppData\\Local\\Temp\\f" + number(n / 4) + u".tmp", 1'000'000'000 + n / 4);
    d.dstObject = object(u"C:\\Windows\\Temp\\target" + number(n % 1024) + u".dat", 2'000'000'000 + n % 1024);
    d.srcProcess = object(u"C:\\Windows\\System32\\svc" + number(n % 64) + u".exe", 3'000'000'000 + n % 64);
    d.dstProcess =
        object(u"C:\\Program Files\\Vendor\\app" + number(n % 256) + u".exe", 4'000'000'000 + n % 256);
    d.verdict = u"HEUR:Trojan.Win32.Generic." + number(n % 4);
    d.timestamp = 1'600'000'000'000ull + n;
    d.data = bytes(n, 48);
    return d;
}

zd::DetectInfo ToDetectInfo(const Detection& d, oxq::IAllocator* allocator) {
    zd::DetectInfo info;
    info.heurId = d.heurId;
    info.heurSubId = d.heurSubId;
    info.userId = toVector(d.userId, allocator);
    info.srcObject = toInfo(d.srcObject, allocator);
    info.dstObject = toInfo(d.dstObject, allocator);
    info.srcProcess = toInfo(d.srcProcess, allocator);
    info.dstProcess = toInfo(d.dstProcess, allocator);
    info.verdict = toString(d.verdict, allocator);
    info.timestamp = d.timestamp;
    info.data = toVector(d.data, allocator);
    return info;
}

const char* TracingName(Tracing mode) noexcept {
    switch (mode) {
        case Tracing::None:
            return "no_tracer";
        case Tracing::Off:
            return "trace_off";
        case Tracing::On:
            return "trace_on";
    }
    return "?";
}

TraceScope::TraceScope(Tracing mode) {
    if (mode != Tracing::None) {
        m_tracer = host::make<host::Tracer>();
        if (mode == Tracing::Off) {
            m_tracer->SetMaxLevel(0);
        }
    }
    // The slot gets a bare pointer while m_tracer holds the reference. For None it is null, which
    // also clears a tracer set earlier.
    oxq::module::detail::TracerSlot().store(m_tracer.get());
}

// The slot is emptied before m_tracer is released. An earlier tracer is not restored, so scopes
// must not be nested.
TraceScope::~TraceScope() {
    oxq::module::detail::TracerSlot().store(nullptr);
}

oxq::result_t NullListener::OnEventRecordAdded(const vx::heuristic_detect_log::EventRecord&) {
    m_calls.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

oxq::result_t NullListener::OnEventRecordUpdated(const vx::heuristic_detect_log::EventRecord&) {
    m_calls.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

oxq::result_t NullListener::OnEventRecordRemoved(std::uint64_t, std::uint32_t) {
    m_calls.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// With matching off, the hash is not touched; with it on, the hash needs at least one byte and the
// modulus must not be 0. Modulus 4 matches 64 of the 256 values of the first byte.
oxq::result_t ModuloExcluder::CheckDetect(const exclude::zandrel::ExcludeCheckInfo& ei, bool& checkRes) {
    ++m_calls;
    // The id is not in the info; the source object's hash picks the same records on every pass.
    checkRes = m_on && ei.srcObject.hashSha256[0] % m_modulus == 0;
    return 0;
}

void* CountingAllocator::Alloc(std::uint32_t size) {
    m_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure, so one byte is asked for.
    return std::malloc(size == 0 ? 1 : size);
}

void* CountingAllocator::Reserved4(void*, std::uint32_t) {
    return nullptr;
}

oxq::result_t CountingAllocator::Free(void* block) {
    std::free(block);
    return 0;
}

// Build it after the setup and just before the loop, or the setup's allocations are counted too.
// host may be null, and then counts as 0; otherwise it must outlive the meter.
AllocationMeter::AllocationMeter(const CountingAllocator* host) noexcept
    : m_host(host), m_new(NewCalls()), m_heap(HeapCalls()), m_hostCalls(host ? host->Allocations() : 0) {}

void AllocationMeter::Report(benchmark::State& state) const {
    using benchmark::Counter;
    const double n = static_cast<double>(state.iterations());
    // A case skipped before its first iteration would otherwise divide by zero.
    if (n == 0) return;
    state.counters["new/op"] = Counter(static_cast<double>(NewCalls() - m_new) / n);
    state.counters["heap/op"] = Counter(static_cast<double>(HeapCalls() - m_heap) / n);
    state.counters["host/op"] =
        Counter(static_cast<double>((m_host ? m_host->Allocations() : 0) - m_hostCalls) / n);
}

std::string CaseName(std::initializer_list<std::string_view> parts) {
    std::string name;
    for (const std::string_view part : parts) {
        if (!name.empty()) name += '/';
        name.append(part);
    }
    return name;
}

std::string CopyLog(const std::string& source, const std::string& stem) {
    const std::string target = NewFile(stem);
    // Only this one file is copied, so changes still in a write-ahead log beside the source would
    // be left behind. It throws if the source is missing.
    std::filesystem::copy_file(source, target);
    return target;
}

}  // namespace zd_bench
