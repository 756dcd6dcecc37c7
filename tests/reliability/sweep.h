#pragma once
// What the failure sweeps share: the three ways of making an allocation fail behind one face, the
// loop over the failure points, a scratch directory whose database file is laid anew from a
// template before each run, a dump of every row of the log to compare its states, and a listener
// that allocates nothing.

#include <component/oxq/rtl/services.h>
#include <gtest/gtest.h>
#include <host/allocator.h>
#include <host/ref.h>
#include <host/ref_counted.h>
#include <host/tracer.h>
#include <interfaces/event_log.h>
#include <interfaces/event_records.h>
#include <interfaces/exclusion.h>
#include <storage/storage.h>
#include <support/new_failure.h>
#include <support/sqlite_alloc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reliability {

// The injectors a swept path must reach, as a set of Injector::Bit values.
using Reach = unsigned;
inline constexpr Reach ReachesNone = 0;
inline constexpr Reach HostHeap = 1;    // the stand-in host allocator
inline constexpr Reach NewHeap = 2;     // operator new
inline constexpr Reach SqliteHeap = 4;  // SQLite's allocator

// One allocator whose Nth allocation can be made to fail.
class Injector {
public:
    virtual ~Injector() = default;
    virtual const char* Name() const = 0;
    virtual Reach Bit() const = 0;
    virtual void Arm(std::uint64_t nth, bool persistent) = 0;
    virtual void Disarm() = 0;
    // Whether the armed allocation was reached since the last Arm.
    virtual bool Fired() const = 0;
    // Blocks handed out and not given back.
    virtual std::int64_t Outstanding() const = 0;
    // Whether the stand-in tracer and host allocator may run while armed: they allocate with
    // operator new themselves (and the allocator loses the block when that fails).
    virtual bool AllowsHostServices() const { return true; }
};

// The stand-in host allocator that the output records' strings and vectors hold.
class HostAllocatorInjector final : public Injector {
public:
    HostAllocatorInjector() : m_allocator(host::make<host::Allocator>()) {}
    const char* Name() const override { return "host allocator"; }
    Reach Bit() const override { return HostHeap; }
    void Arm(std::uint64_t nth, bool persistent) override;
    void Disarm() override { m_allocator->StopFailing(); }
    bool Fired() const override { return m_allocator->FailedAllocations() != m_failedAtArm; }
    std::int64_t Outstanding() const override {
        return static_cast<std::int64_t>(m_allocator->OutstandingBlocks());
    }
    host::Allocator* Get() const { return m_allocator.get(); }

private:
    host::Ref<host::Allocator> m_allocator;
    std::uint64_t m_failedAtArm = 0;
};

class GlobalNewInjector final : public Injector {
public:
    const char* Name() const override { return "operator new"; }
    Reach Bit() const override { return NewHeap; }
    void Arm(std::uint64_t nth, bool persistent) override { zd_test::new_failure::Arm(nth, persistent); }
    void Disarm() override { zd_test::new_failure::Disarm(); }
    bool Fired() const override { return zd_test::new_failure::Fired(); }
    std::int64_t Outstanding() const override { return zd_test::new_failure::Outstanding(); }
    bool AllowsHostServices() const override { return false; }
};

// Installs the wrapper of SQLite's allocator for its lifetime (no connection may be open).
class SqliteInjector final : public Injector {
public:
    const char* Name() const override { return "SQLite allocator"; }
    Reach Bit() const override { return SqliteHeap; }
    void Arm(std::uint64_t nth, bool persistent) override { m_wrapper.Arm(nth, persistent); }
    void Disarm() override { m_wrapper.Disarm(); }
    bool Fired() const override { return m_wrapper.Fired(); }
    std::int64_t Outstanding() const override { return m_wrapper.Outstanding(); }

private:
    zd_test::SqliteAllocFailure m_wrapper;
};

// Counts the listener's calls and keeps nothing, so that it allocates nothing while armed.
class CountingListener final
    : public host::RefCounted<CountingListener, vx::heuristic_detect_log::IEventLogProviderEvents> {
public:
    oxq::result_t OXQ_STDCALL OnEventRecordAdded(const vx::heuristic_detect_log::EventRecord&) override;
    oxq::result_t OXQ_STDCALL OnEventRecordUpdated(const vx::heuristic_detect_log::EventRecord&) override;
    oxq::result_t OXQ_STDCALL OnEventRecordRemoved(std::uint64_t, std::uint32_t) override;
    std::atomic<int> calls{0};
};

// Judges by the heuristic and the last unit of the object's path, and allocates nothing, so that
// only the storage meets the failures. Which rule applies is switched between the runs.
class PathExcluder final : public host::RefCounted<PathExcluder, exclude::zandrel::IExcluder> {
public:
    oxq::result_t OXQ_STDCALL CheckDetect(const exclude::zandrel::ExcludeCheckInfo& ei,
                                          bool& checkRes) override;
    // First rules: every record of heuristic 2 is excluded. Second: those whose path ends in an
    // odd digit, so that the re-check returns some records and excludes others.
    bool secondRules = false;
};

// A temporary directory holding "zd.db", removed with the object.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& Path() const { return m_path; }
    // The Z:\ name the storage is given.
    const std::u16string& Name() const { return m_name; }
    // The file's bytes; empty when there is none.
    std::string Read() const;
    // Writes the file with `bytes`, or removes it when `bytes` is null.
    void Lay(const std::string* bytes) const;

private:
    std::string m_dir;
    std::string m_path;
    std::u16string m_name;
};

// Every row of every table of the log, table by table in id order, each value with its type
// ("detect|0|1|...", blobs in hex); "unreadable: ..." when the file cannot be read as a log.
std::vector<std::string> DumpLog(const std::string& path);

// Every row of the log as DumpLog gives it, but of the text, blob, object and process tables only
// the rows that a row of the log refers to: an interned value that nothing refers to is seen by
// no query, and the next save that interns the same value takes it.
std::vector<std::string> DumpReached(const std::string& path);

// "pragma <pragma>" through a connection of the test's own: its rows joined by ';' (empty when it
// gives none), or why it failed.
std::string Pragma(const std::string& path, const char* pragma);

// Tables of the file (the log's seven once it is built); empty when none can be read.
std::vector<std::string> Tables(const std::string& path);

// A detection of short ASCII texts.
zd::DetectInfo Detection(std::uint32_t heurId, std::uint32_t subId, const std::string& srcPath,
                         std::uint64_t timestamp, const std::string& data);

// Whether `rc` is an answer a failed operation may give: 0x80000041 (out of memory) or
// 0x8000004B (unspecified, a failed SQLite call).
bool IsFailureCode(oxq::result_t rc);

// Sets the module-wide tracer for its scope; null leaves it empty.
class TracerScope {
public:
    explicit TracerScope(oxq::ITracer* tracer);
    ~TracerScope();
    TracerScope(const TracerScope&) = delete;
    TracerScope& operator=(const TracerScope&) = delete;
};

// Slots whose strings and vectors hold `allocator` (null: the process heap), as the host hands
// them in.
std::vector<vx::heuristic_detect_log::EventRecord> Slots(oxq::IAllocator* allocator, std::size_t count);

// The records' fields that the sweeps compare, one "id/heur/count/..." entry per record.
std::string Describe(const oxq::range_t<vx::heuristic_detect_log::EventRecord>& records);

// Where the failures may strike: opened around the component's call only, so that building the
// inputs and describing the outputs never meet them. Without an injector it opens nothing.
class Window {
public:
    Window(Injector* injector, std::uint64_t nth, bool persistent)
        : m_injector(injector), m_nth(nth), m_persistent(persistent) {}
    ~Window() { Close(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void Open() {
        if (m_injector != nullptr) {
            m_injector->Arm(m_nth, m_persistent);
        }
    }
    void Close() {
        if (m_injector != nullptr) {
            m_fired = m_fired || m_injector->Fired();
            m_injector->Disarm();
        }
    }
    bool Fired() const { return m_fired; }

private:
    Injector* m_injector;
    std::uint64_t m_nth;
    bool m_persistent;
    bool m_fired = false;
};

// One run of a sweep: which allocator fails, at which allocation, once or from then on, and the
// text that names the run in failure messages ("<label>, N <nth>").
struct Run {
    Injector& injector;
    std::uint64_t nth;
    bool persistent;
    std::string at;
};

// Runs once with the Nth allocation of `run.injector` armed (the body arms and disarms it around
// what it sweeps) and answers whether that allocation was reached.
using RunBody = std::function<bool(const Run& run)>;

struct Figures {
    std::uint64_t tried = 0;    // runs
    std::uint64_t reached = 0;  // runs whose armed allocation was reached
    std::uint64_t last = 0;     // the point of the last run, which no allocation reached
};

// The point after `n`: every point up to `dense`, past it every `stride`-th, or every
// ZD_SWEEP_STRIDE-th when that is set (1 tries every point).
std::uint64_t NextPoint(std::uint64_t n, std::uint64_t dense, std::uint64_t stride);

// Saves through a storage on `scratch` the log the sweeps trim: heuristic 7 at its cap of 1000
// detail rows, and one record of heuristic 3.
void SaveCappedLog(const Scratch& scratch);

// The point after `n` for the sweeps over file calls: every point up to 100 and every 13th past
// it (a prime, so that the points tried fall at varying places of repeated work); the sanitizers
// make each run several times dearer, so they try fewer (up to 20, then every 23rd, under
// AddressSanitizer; up to 10, then every 41st, under ThreadSanitizer). ZD_SWEEP_STRIDE=1 tries
// every point.
std::uint64_t NextIoPoint(std::uint64_t n);

// The sweep loop: `body` for N = 1, 2, ... (every point up to 200, past it every 13th, every 41st
// under ThreadSanitizer; ZD_SWEEP_STRIDE sets the stride), until a run no longer reaches its
// point or the test has failed. After each run the injector's count of outstanding blocks must be
// back where it was and `host`, when given, hold no block. Prints the points tried.
Figures SweepPoints(const std::string& label, Injector& injector, bool persistent,
                    const HostAllocatorInjector* host, const RunBody& body);

// The fixture of the allocation sweeps: the three injectors (SQLite's wrapper installed for the
// test's life) and a tracer whose errors say why a retry failed.
class SweepTest : public ::testing::Test {
protected:
    SweepTest();

    // SweepPoints under each injector that `reaches` names, once and persistently, each labelled
    // "<name>, <injector>, <mode>"; `done`, when given, follows each with its label (to print what
    // it counted). A named injector that fires at no point fails the sweep: the path does not
    // reach it, or the injector is broken. Each injector not named gets one run, which must not
    // reach it either, so that the names stay true as the path changes.
    void SweepAll(const std::string& name, Reach reaches, const RunBody& body,
                  const std::function<void(const std::string& label)>& done = {});

    // The errors traced so far, one per line.
    std::string Traced() const;

    std::vector<std::unique_ptr<Injector>> m_injectors;
    HostAllocatorInjector* m_host = nullptr;
    host::Ref<host::Tracer> m_tracer = host::make<host::Tracer>();
};

}  // namespace reliability
