// Allocation-failure sweeps over the storage: for every N, the Nth allocation of each allocator
// that the path must reach (the host allocator, operator new, SQLite's allocator, as each case
// names them) fails, once and then persistently, until a run no longer reaches N; a named one
// that is never reached fails the sweep, and so does one reached but not named. Every run must answer success
// or a failure code (or, when opening, throw a standard exception), give back every block, and leave the log
// either as it was or with the whole operation done; after the failure the same operation must succeed.
#include <component/oxq/rtl/allocator.h>
#include <db/database.h>
#include <gtest/gtest.h>
#include <host/tracer.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sweep.h"

namespace zd {

// Reads what the sweeps need of an opened storage.
class StorageTestAccess {
public:
    static std::int64_t TempRows(Storage& s) {
        return s.m_db->ExecuteScalar(u"select count(*) from temp.tmpId;");
    }
};

}  // namespace zd

namespace {

using reliability::Injector;
using reliability::Window;
using vx::heuristic_detect_log::EventRecord;

// The database layer once stepped its kept "begin transaction;", "commit transaction;" and
// "rollback transaction;" without resetting them after a failure, and SQLite kept answering that
// failure, so every later change failed until the next start. Set to true only to count such
// stuck retries instead of failing the sweep.
constexpr bool StuckAfterFailedStep = false;

// Both deletions once restored the incremental auto-vacuum after their commit inside the same
// handler, answering a failure for a committed deletion and reporting none of its removed
// records. Set to true only to count such runs instead of failing the sweep.
constexpr bool DoneButFailedAfterCommit = false;

// One operation under test: builds its inputs, calls the storage inside the window, and answers
// the storage's answer, with a description of what came back in `out`.
using Operation = std::function<oxq::result_t(zd::Storage&, oxq::IAllocator*, Window&, std::string& out)>;

struct OperationCase {
    const char* name;
    bool capped;                 // runs over the log whose heuristic 7 holds its full 1000 detail rows
    reliability::Reach reaches;  // the injectors its path must reach
    Operation run;
};

using reliability::HostHeap;
using reliability::NewHeap;
using reliability::SqliteHeap;

oxq::result_t readRecords(zd::Storage& s, oxq::IAllocator* a, Window& w, std::string& out, int how) {
    std::vector<EventRecord> records = reliability::Slots(a, 12);
    oxq::range_t<EventRecord> range{records.data(), records.data() + records.size()};
    std::vector<std::uint64_t> ids = {11, 0, 3, 4, 99, 7, 8, 1, 2, 5, 6, 9};
    const oxq::range_t<std::uint64_t> idRange{ids.data(), ids.data() + (how == 1 ? 6 : ids.size())};
    w.Open();
    const oxq::result_t rc = how == 0   ? s.GetEventRecords(0, 1, 12, range)
                             : how == 1 ? s.GetEventRecordsByIdBucketLE(idRange, range)
                                        : s.GetEventRecordsByIdBucketGT(idRange, range);
    w.Close();
    out = reliability::Describe(range);
    if (how == 2) {
        // The temporary ids go again whatever happened.
        try {
            out += " temp rows " + std::to_string(zd::StorageTestAccess::TempRows(s));
        } catch (const std::exception& e) {
            out += std::string(" temp rows unreadable: ") + e.what();
        }
    }
    return rc;
}

const std::vector<OperationCase>& operations() {
    static const std::vector<OperationCase> cases = {
        {"save a new record", false, NewHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string&) {
             const zd::DetectInfo info = reliability::Detection(1, 4, "new", 5000, "fresh");
             w.Open();
             return s.SaveDetectInfo(info);
         }},
        {"save a repeat", false, NewHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string&) {
             const zd::DetectInfo info = reliability::Detection(1, 1, "p0", 6000, "again");
             w.Open();
             return s.SaveDetectInfo(info);
         }},
        {"save at the cap", true, NewHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string&) {
             const zd::DetectInfo info = reliability::Detection(7, 3, "over", 90000, "x");
             w.Open();
             return s.SaveDetectInfo(info);
         }},
        {"page of records", false, HostHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator* a, Window& w, std::string& out) {
             return readRecords(s, a, w, out, 0);
         }},
        {"records by id, small bucket", false, HostHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator* a, Window& w, std::string& out) {
             return readRecords(s, a, w, out, 1);
         }},
        {"records by id, large bucket", false, HostHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator* a, Window& w, std::string& out) {
             return readRecords(s, a, w, out, 2);
         }},
        {"record ids", false, SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string& out) {
             std::vector<std::uint64_t> ids(20, 0);
             oxq::range_t<std::uint64_t> range{ids.data(), ids.data() + ids.size()};
             w.Open();
             const oxq::result_t rc = s.GetEventRecordIds(2, 0, 20, range);
             w.Close();
             for (std::uint64_t id : range) {
                 out += std::to_string(id) + ",";
             }
             return rc;
         }},
        {"counts", false, SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string& out) {
             std::uint64_t records = 0;
             std::uint64_t detections = 0;
             w.Open();
             oxq::result_t rc = s.GetEventRecordsCount(0, &records);
             if (rc == 0) {
                 rc = s.GetDetectCount(1, &detections);
             }
             w.Close();
             out = std::to_string(records) + "/" + std::to_string(detections);
             return rc;
         }},
        {"learning data", false, HostHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator* a, Window& w, std::string& out) {
             oxq::types::vector_t<unsigned char> data{oxq::Allocator<unsigned char>(a)};
             w.Open();
             const oxq::result_t rc = s.GetLearningData(2, 1, data);
             w.Close();
             out = std::string(data.begin(), data.end());
             return rc;
         }},
        {"approve records", false, NewHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string&) {
             std::vector<std::uint64_t> ids = {1, 2, 9};
             const oxq::range_t<std::uint64_t> range{ids.data(), ids.data() + ids.size()};
             w.Open();
             return s.ApproveEventRecords(range);
         }},
        {"delete a heuristic's records", false, NewHeap | SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string&) {
             w.Open();
             return s.DeleteEventRecords(2);
         }},
        {"delete old records", false, SqliteHeap,
         [](zd::Storage& s, oxq::IAllocator*, Window& w, std::string&) {
             w.Open();
             return s.DeleteEventRecordsOlderThanTimestamp(0, 1006);
         }},
    };
    return cases;
}

class AllocationSweep : public reliability::SweepTest {
public:
    // Builds both log templates once: twelve records over two heuristics (with a second sub-id
    // on some), and a log whose heuristic 7 sits at its cap of detail rows.
    static void SetUpTestSuite() {
        reliability::Scratch scratch;
        {
            zd::Storage storage(scratch.Name().c_str(), nullptr);
            for (int i = 0; i < 12; ++i) {
                const std::uint32_t heur = i % 3 == 0 ? 2 : 1;
                EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(heur, 1, "p" + std::to_string(i),
                                                                        1000 + static_cast<std::uint64_t>(i),
                                                                        "data" + std::to_string(i))),
                          0u);
                if (i % 4 == 1) {
                    EXPECT_EQ(storage.SaveDetectInfo(
                                  reliability::Detection(heur, 2, "p" + std::to_string(i), 2000, "second")),
                              0u);
                }
            }
        }
        s_small = new std::string(scratch.Read());
        // The same log as a run that died leaves it: the in-use mark (the header's user version,
        // big-endian at offset 60) set, so that opening runs the check.
        s_leftInUse = new std::string(*s_small);
        (*s_leftInUse)[63] = 1;
        scratch.Lay(nullptr);
        {
            zd::Storage storage(scratch.Name().c_str(), nullptr);
            for (int i = 0; i < 1000; ++i) {
                EXPECT_EQ(storage.SaveDetectInfo(reliability::Detection(7, 1, "c" + std::to_string(i),
                                                                        static_cast<std::uint64_t>(i), "d")),
                          0u);
            }
        }
        s_capped = new std::string(scratch.Read());
    }
    static void TearDownTestSuite() {
        delete s_small;
        delete s_leftInUse;
        delete s_capped;
    }

protected:
    // Runs one case under every injector in both modes; prints the failure points tried.
    void SweepOperation(const OperationCase& op);
    void SweepOpening(const char* name, const std::string* file);

    std::uint64_t m_stuck = 0;          // retries that failed after a SQLite allocation failure
    std::uint64_t m_doneButFailed = 0;  // deletions committed but answered as failed
    reliability::Scratch m_scratch;

    static std::string* s_small;
    static std::string* s_leftInUse;
    static std::string* s_capped;
};

std::string* AllocationSweep::s_small = nullptr;
std::string* AllocationSweep::s_leftInUse = nullptr;
std::string* AllocationSweep::s_capped = nullptr;

void AllocationSweep::SweepOperation(const OperationCase& op) {
    const std::string& file = op.capped ? *s_capped : *s_small;
    m_scratch.Lay(&file);
    const std::vector<std::string> before = reliability::DumpLog(m_scratch.Path());
    ASSERT_GT(before.size(), 20u);

    // What the operation does when nothing fails.
    std::string expectedOut;
    std::vector<std::string> after;
    {
        zd::Storage storage(m_scratch.Name().c_str(), nullptr);
        Window unarmed(nullptr, 0, false);
        ASSERT_EQ(op.run(storage, m_host->Get(), unarmed, expectedOut), 0u) << op.name;
        after = reliability::DumpLog(m_scratch.Path());
    }

    SweepAll(
        op.name, op.reaches,
        [&](const reliability::Run& run) {
            m_scratch.Lay(&file);
            bool fired = false;
            {
                reliability::TracerScope tracing(run.injector.AllowsHostServices() ? m_tracer.get()
                                                                                   : nullptr);
                auto listener = host::make<reliability::CountingListener>();
                zd::Storage storage(m_scratch.Name().c_str(), listener.get());
                // Under operator new the outputs take the process heap, as the host allocator
                // cannot meet failures of its own bookkeeping.
                oxq::IAllocator* outputs = run.injector.AllowsHostServices() ? m_host->Get() : nullptr;
                std::string out;
                oxq::result_t rc = 0;
                {
                    Window window(&run.injector, run.nth, run.persistent);
                    rc = op.run(storage, outputs, window, out);
                    window.Close();
                    fired = window.Fired();
                }

                const std::vector<std::string> now = reliability::DumpLog(m_scratch.Path());
                if (rc == 0) {
                    EXPECT_EQ(out, expectedOut) << run.at;
                    EXPECT_EQ(now, after) << run.at << ": success, but not all of it done";
                } else {
                    EXPECT_TRUE(reliability::IsFailureCode(rc)) << run.at << ": rc " << std::hex << rc;
                }
                if (rc != 0 && DoneButFailedAfterCommit && op.name[0] == 'd' && now == after) {
                    ++m_doneButFailed;  // nothing to retry: the deletion is done
                } else if (rc != 0) {
                    EXPECT_EQ(now, before) << run.at << ": failed, but the log changed";
                    std::string retried;
                    Window unarmed(nullptr, 0, false);
                    const oxq::result_t again = op.run(storage, outputs, unarmed, retried);
                    if (again != 0 && StuckAfterFailedStep && &run.injector == m_injectors.back().get()) {
                        ++m_stuck;
                    } else {
                        EXPECT_EQ(again, 0u) << run.at << ": retry" << Traced();
                        if (op.name[0] != 's') {  // a retried save may take other ids
                            EXPECT_EQ(retried, expectedOut) << run.at << ": retry";
                        }
                    }
                }
            }
            m_tracer->Clear();
            return fired;
        },
        [&](const std::string& label) {
            if (m_stuck != 0) {
                std::printf("[ sweep ] %s: %llu retries failed after the failure\n", label.c_str(),
                            static_cast<unsigned long long>(m_stuck));
                m_stuck = 0;
            }
            if (m_doneButFailed != 0) {
                std::printf("[ sweep ] %s: %llu runs answered a failure for a committed deletion\n",
                            label.c_str(), static_cast<unsigned long long>(m_doneButFailed));
                m_doneButFailed = 0;
            }
            std::fflush(stdout);
        });
}

void AllocationSweep::SweepOpening(const char* name, const std::string* file) {
    m_scratch.Lay(file);
    const std::vector<std::string> before = reliability::DumpLog(m_scratch.Path());
    // Opening takes nothing from the host allocator.
    SweepAll(std::string("opening ") + name, NewHeap | SqliteHeap, [&](const reliability::Run& run) {
        m_scratch.Lay(file);
        bool fired = false;
        bool opened = false;
        {
            reliability::TracerScope tracing(run.injector.AllowsHostServices() ? m_tracer.get() : nullptr);
            std::unique_ptr<zd::Storage> storage;
            run.injector.Arm(run.nth, run.persistent);
            try {
                storage = std::make_unique<zd::Storage>(m_scratch.Name().c_str(), nullptr);
                opened = true;
            } catch (const std::exception&) {
            } catch (...) {
                ADD_FAILURE() << run.at << ": not a standard exception";
            }
            fired = run.injector.Fired();
            run.injector.Disarm();
            storage.reset();
        }
        m_tracer->Clear();

        // A good log survives any failure; anything else ends as an empty log once opened.
        const bool good = file != nullptr && (file == s_small || file == s_leftInUse);
        if (good) {
            EXPECT_EQ(reliability::DumpLog(m_scratch.Path()), before) << run.at;
        } else if (opened) {
            EXPECT_EQ(reliability::Tables(m_scratch.Path()).size(), 7u) << run.at;
            EXPECT_TRUE(reliability::DumpLog(m_scratch.Path()).empty()) << run.at;
        }
        // A start that failed leaves the mark for the next one to check again.
        if (!opened && file == s_leftInUse) {
            EXPECT_EQ(m_scratch.Read().substr(60, 4), std::string("\0\0\0\1", 4)) << run.at;
        }
        // Whatever a failure left behind, the next start opens the log.
        if (!opened) {
            { zd::Storage storage(m_scratch.Name().c_str(), nullptr); }
            if (good) {
                EXPECT_EQ(reliability::DumpLog(m_scratch.Path()), before) << run.at;
            } else {
                EXPECT_TRUE(reliability::DumpLog(m_scratch.Path()).empty()) << run.at;
            }
        }
        return fired;
    });
}

// Keeps every removal report, to compare what a deletion said with what it removed.
class RecordingListener final
    : public host::RefCounted<RecordingListener, vx::heuristic_detect_log::IEventLogProviderEvents> {
public:
    oxq::result_t OXQ_STDCALL OnEventRecordAdded(const EventRecord&) override { return 0; }
    oxq::result_t OXQ_STDCALL OnEventRecordUpdated(const EventRecord&) override { return 0; }
    oxq::result_t OXQ_STDCALL OnEventRecordRemoved(std::uint64_t id, std::uint32_t heurId) override {
        removed.push_back(std::to_string(id) + "/" + std::to_string(heurId));
        return 0;
    }
    std::vector<std::string> Sorted() const {
        std::vector<std::string> sorted = removed;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    std::vector<std::string> removed;
};

// A read by id through the temporary table that fails at any point, its last step (the delete of
// the thread's marks) included, keeps the range's length, and the next removal on the same thread
// reports exactly the records it removed: rows the read left behind are no records of it.
TEST_F(AllocationSweep, AFailedReadByIdKeepsItsRangeAndMisleadsNoLaterRemoval) {
    std::vector<std::uint64_t> ids = {11, 0, 3, 4, 99, 7, 8, 1, 2, 5, 6, 9, 10};
    const oxq::range_t<std::uint64_t> idRange{ids.data(), ids.data() + ids.size()};
    m_scratch.Lay(s_small);
    std::vector<std::string> expected;
    {
        auto listener = host::make<RecordingListener>();
        zd::Storage storage(m_scratch.Name().c_str(), listener.get());
        ASSERT_EQ(storage.DeleteEventRecords(1), 0u);
        expected = listener->Sorted();
        ASSERT_EQ(expected.size(), 8u);
    }
    std::uint64_t failed = 0;
    SweepAll("read by id, then a deletion", HostHeap | SqliteHeap, [&](const reliability::Run& run) {
        m_scratch.Lay(s_small);
        bool fired = false;
        {
            reliability::TracerScope tracing(run.injector.AllowsHostServices() ? m_tracer.get() : nullptr);
            auto listener = host::make<RecordingListener>();
            zd::Storage storage(m_scratch.Name().c_str(), listener.get());
            oxq::IAllocator* outputs = run.injector.AllowsHostServices() ? m_host->Get() : nullptr;
            std::vector<EventRecord> records = reliability::Slots(outputs, 13);
            oxq::range_t<EventRecord> range{records.data(), records.data() + records.size()};
            oxq::result_t rc = 0;
            {
                Window window(&run.injector, run.nth, run.persistent);
                window.Open();
                rc = storage.GetEventRecordsByIdBucketGT(idRange, range);
                window.Close();
                fired = window.Fired();
            }
            if (rc != 0) {
                ++failed;
                EXPECT_TRUE(reliability::IsFailureCode(rc)) << run.at << ": rc " << std::hex << rc;
                EXPECT_EQ(range.size(), 13u) << run.at << ": the range was cut by a failed read";
            } else {
                EXPECT_EQ(range.size(), 12u) << run.at;
            }
            EXPECT_EQ(storage.DeleteEventRecords(1), 0u) << run.at << Traced();
            EXPECT_EQ(listener->Sorted(), expected) << run.at << ": reports of the deletion";
        }
        m_tracer->Clear();
        return fired;
    });
    EXPECT_GT(failed, 0u);
}

TEST_F(AllocationSweep, OpeningAGoodLogKeepsIt) {
    SweepOpening("a good log", s_small);
}

// The check of a log that a run left in use fails for want of memory at every point in turn: the
// log is kept, and the next start checks it again.
TEST_F(AllocationSweep, OpeningAGoodLogLeftInUseKeepsIt) {
    SweepOpening("a good log left in use", s_leftInUse);
}

TEST_F(AllocationSweep, OpeningWithoutAFileBuildsOneOrFails) {
    SweepOpening("no file", nullptr);
}

TEST_F(AllocationSweep, OpeningAFileThatIsNoDatabaseRebuildsItOrFails) {
    static const std::string garbage(4096, 'g');
    SweepOpening("not a database", &garbage);
}

TEST_F(AllocationSweep, EveryOperationFailsWholeOrSucceedsWhole) {
    for (const OperationCase& op : operations()) {
        SweepOperation(op);
        if (HasFatalFailure() || HasFailure()) {
            return;
        }
    }
}

}  // namespace
