#include "sweep.h"

#include <component/oxq/rtl/allocator.h>
#include <component/oxq/rtl/module_state.h>
#include <db/database.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <support/log_rows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace reliability {

void HostAllocatorInjector::Arm(std::uint64_t nth, bool persistent) {
    // The count is taken before arming because Fired() only compares it with the current one;
    // taken later, it could already include the failure being looked for.
    m_failedAtArm = m_allocator->FailedAllocations();
    m_allocator->FailAllocation(static_cast<std::uint32_t>(nth), persistent);
}

// All three callbacks add to the same counter and answer 0, so one record added and then updated
// counts as 2.
oxq::result_t OXQ_STDCALL CountingListener::OnEventRecordAdded(const vx::heuristic_detect_log::EventRecord&) {
    ++calls;
    return 0;
}

oxq::result_t OXQ_STDCALL
CountingListener::OnEventRecordUpdated(const vx::heuristic_detect_log::EventRecord&) {
    ++calls;
    return 0;
}

oxq::result_t OXQ_STDCALL CountingListener::OnEventRecordRemoved(std::uint64_t, std::uint32_t) {
    ++calls;
    return 0;
}

oxq::result_t OXQ_STDCALL PathExcluder::CheckDetect(const exclude::zandrel::ExcludeCheckInfo& ei,
                                                    bool& checkRes) {
    const oxq::string16_t& path = ei.srcObject.path;
    // An empty path is judged as u'\0'. Under the second rules that gives 0 - 48 = -48, whose
    // remainder is 0, so the record is kept; a path ending in '7' gives 7 % 2 == 1 and is
    // excluded. Only parity is tested, so a final 'a' (97 - 48 = 49) is excluded as well.
    const char16_t last = path.size() == 0 ? u'\0' : path.data()[path.size() - 1];
    checkRes = secondRules ? (last - u'0') % 2 == 1 : ei.heurId == 2;
    return 0;
}

Scratch::Scratch() {
    // A busy fault that lasts would have every point wait the full busy timeout.
    db::Database::SetBusyTimeout(20);
    // Memory-backed when the machine has it: the sweeps lay the file anew thousands of times.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/zd-reliability-XXXXXX"
                                                                    : "/tmp/zd-reliability-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_dir = std::filesystem::canonical(pattern).string();
    m_path = m_dir + "/zd.db";
    m_name = u"Z:";
    for (char c : m_path) {
        m_name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    }
}

Scratch::~Scratch() {
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string Scratch::Read() const {
    std::ifstream in(m_path, std::ios::binary);
    // A stream that could not be opened yields no characters, so a missing file and an empty one
    // both read as "".
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Scratch::Lay(const std::string* bytes) const {
    std::error_code ignored;
    // The side files belong to the log: a run that failed may have left a write-ahead log that
    // the next opening would replay onto the file laid here.
    for (const char* suffix :
         {"", "-wal", "-shm", "-journal", ".damaged", ".damaged-wal", ".damaged-journal"}) {
        std::filesystem::remove(m_path + suffix, ignored);
    }
    if (bytes != nullptr) {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
}

namespace {

using zd_test::LogTables;

// Renders a value so that its type shows: the integer 1 gives 1, the text 1 gives '1', and the
// single blob byte 0x0a gives x'0a'. A change of type alone therefore changes the dump.
std::string valueText(sqlite3_stmt* statement, int column) {
    static constexpr char digits[] = "0123456789abcdef";
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(statement, column));
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
            std::string text = "x'";
            for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) {
                text += digits[bytes[i] >> 4];
                text += digits[bytes[i] & 15];
            }
            return text + "'";
        }
        // Text and floating-point values both end here; SQLite converts the latter to text, so
        // they appear quoted too.
        default: {
            const auto* text = sqlite3_column_text(statement, column);
            return "'" + std::string(text ? reinterpret_cast<const char*>(text) : "") + "'";
        }
    }
}

std::string plainText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A read-only connection of our own.
class Reader {
public:
    explicit Reader(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite normally hands back a handle even when opening fails, and the message is read
            // from it; the handle is null only when there was no memory for one. The destructor
            // closes it in both cases, as closing null does nothing.
            m_error = m_db ? sqlite3_errmsg(m_db) : "no connection";
        }
    }
    ~Reader() { sqlite3_close(m_db); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Runs `query`; each row's columns joined by '|', behind `prefix` (texts quoted unless
    // `plain`). False with Error() set when it fails.
    bool Rows(const std::string& query, const std::string& prefix, std::vector<std::string>& out,
              bool plain = false) {
        if (!m_error.empty()) {
            return false;
        }
        sqlite3_stmt* statement = nullptr;
        bool ok = sqlite3_prepare_v2(m_db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK;
        int rc = SQLITE_ROW;
        while (ok && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row = prefix;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                row += (i ? "|" : "") + (plain ? plainText(statement, i) : valueText(statement, i));
            }
            out.push_back(row);
        }
        ok = ok && rc == SQLITE_DONE;
        if (!ok) {
            m_error = sqlite3_errmsg(m_db);
        }
        sqlite3_finalize(statement);
        return ok;
    }
    const std::string& Error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    std::string m_error;
};

// Of each table's rows, those `filters` keeps (each a where clause or nothing).
std::vector<std::string> dump(const std::string& path, const char* const (&filters)[std::size(LogTables)]) {
    if (!std::filesystem::exists(path)) {
        return {"unreadable: no file"};
    }
    std::vector<std::string> rows;
    Reader reader(path);
    for (std::size_t t = 0; t < std::size(LogTables); ++t) {
        const std::string table = LogTables[t];
        if (!reader.Rows("select * from " + table + filters[t] + " order by 1;", table + "|", rows)) {
            return {"unreadable: " + reader.Error()};
        }
    }
    return rows;
}

}  // namespace

std::vector<std::string> DumpLog(const std::string& path) {
    static constexpr const char* all[] = {"", "", "", "", "", "", ""};
    return dump(path, all);
}

std::vector<std::string> DumpReached(const std::string& path) {
    return dump(path, zd_test::ReachedRows);
}

std::string Pragma(const std::string& path, const char* pragma) {
    std::vector<std::string> rows;
    Reader reader(path);
    if (!reader.Rows(std::string("pragma ") + pragma + ";", "", rows, true)) {
        return "failed: " + reader.Error();
    }
    std::string text;
    for (const std::string& row : rows) {
        text += (text.empty() ? "" : ";") + row;
    }
    return text;
}

std::vector<std::string> Tables(const std::string& path) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(path) ||
        !Reader(path).Rows("select name from sqlite_master where type = 'table' order by name;", "", names)) {
        return {};
    }
    return names;
}

zd::DetectInfo Detection(std::uint32_t heurId, std::uint32_t subId, const std::string& srcPath,
                         std::uint64_t timestamp, const std::string& data) {
    // Widens byte by byte, so only ASCII survives unchanged, and the c_str() hand-over ends the
    // text at the first zero character.
    const auto text = [](const std::string& s) {
        return oxq::string16_t(std::u16string(s.begin(), s.end()).c_str());
    };
    zd::DetectInfo info;
    info.heurId = heurId;
    info.heurSubId = subId;
    info.srcObject.path = text(srcPath);
    info.srcProcess.path = text("proc-" + srcPath);
    info.srcProcess.hash.append(reinterpret_cast<const unsigned char*>("hash"), 4);
    info.userId.append(reinterpret_cast<const unsigned char*>("user"), 4);
    info.timestamp = timestamp;
    info.verdict = text("verdict");
    info.data.append(reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<std::uint32_t>(data.size()));
    return info;
}

bool IsFailureCode(oxq::result_t rc) {
    return rc == 0x80000041u || rc == 0x8000004Bu;
}

TracerScope::TracerScope(oxq::ITracer* tracer) {
    oxq::module::detail::TracerSlot().store(tracer);
}

TracerScope::~TracerScope() {
    // Stores null, not the tracer that was there before, so scopes must not be nested: the end of
    // an inner one would leave the outer one without its tracer.
    oxq::module::detail::TracerSlot().store(nullptr);
}

std::vector<vx::heuristic_detect_log::EventRecord> Slots(oxq::IAllocator* allocator, std::size_t count) {
    std::vector<vx::heuristic_detect_log::EventRecord> records(count);
    for (vx::heuristic_detect_log::EventRecord& record : records) {
        // Fresh containers built on the given allocator replace the default ones, so that what is
        // later written into these two fields is counted and can be failed there. The other fields
        // stay as the record's constructor left them.
        record.userId = oxq::types::vector_t<unsigned char>(oxq::Allocator<unsigned char>(allocator));
        record.verdictName = oxq::string16_t(oxq::Allocator<char16_t>(allocator));
    }
    return records;
}

namespace {

// Cuts each UTF-16 unit down to one char, which keeps ASCII only.
std::string narrow(const oxq::string16_t& text) {
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string Describe(const oxq::range_t<vx::heuristic_detect_log::EventRecord>& records) {
    std::string text;
    for (const vx::heuristic_detect_log::EventRecord& r : records) {
        // A record with id 5, heuristic 2, count 1, time 100 and a four-byte user reads
        // "5/2/1/100/verdict/4/a1/proc-a1;". Only the size of userId is shown, so two users of
        // equal length look the same. A missing object or process gives "-", while one with an
        // empty path gives nothing between the slashes.
        text += std::to_string(r.id) + "/" + std::to_string(r.heurId) + "/" + std::to_string(r.count) + "/" +
                std::to_string(r.timestamp) + "/" + narrow(r.verdictName) + "/" +
                std::to_string(r.userId.size()) + "/" +
                (r.srcObject.has_value() ? narrow(r.srcObject.value().path) : std::string("-")) + "/" +
                (r.srcProcess.has_value() ? narrow(r.srcProcess.value().path) : std::string("-")) + ";";
    }
    return text;
}

namespace {

// More runs than any swept path needs; reaching it means the sweep would not end.
constexpr std::uint64_t MaxPoints = 20000;

// Every point up to DensePoints is tried; past it every Stride-th (a prime, so that the points
// tried fall at varying places of repeated work), which keeps the sweeps of opening (some 4,700
// SQLite allocations) within the CI budget. Under ThreadSanitizer every run costs several times
// more, so the stride there is wider.
constexpr std::uint64_t DensePoints = 200;
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t DefaultStride = 41;
#else
constexpr std::uint64_t DefaultStride = 13;
#endif

}  // namespace

std::uint64_t NextPoint(std::uint64_t n, std::uint64_t dense, std::uint64_t stride) {
    // The environment is read once, on the first call, so later changes to it have no effect.
    // Unset, non-numeric, zero and negative values all become 0, which means the caller's stride
    // applies.
    static const std::uint64_t asked = [] {
        const char* text = std::getenv("ZD_SWEEP_STRIDE");
        const long long value = text ? std::atoll(text) : 0;
        return value > 0 ? static_cast<std::uint64_t>(value) : 0;
    }();
    // With dense 200 and stride 13 the points run 199, 200, 213, 226; with ZD_SWEEP_STRIDE=1 they
    // go on 201, 202.
    return n < dense ? n + 1 : n + (asked != 0 ? asked : stride);
}

void SaveCappedLog(const Scratch& scratch) {
    zd::Storage storage(scratch.Name().c_str(), nullptr);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(storage.SaveDetectInfo(
                      Detection(7, 1, "c" + std::to_string(i), static_cast<std::uint64_t>(i), "d")),
                  0u);
    }
    EXPECT_EQ(storage.SaveDetectInfo(Detection(3, 1, "other", 5, "o")), 0u);
}

std::uint64_t NextIoPoint(std::uint64_t n) {
#if defined(__SANITIZE_THREAD__)
    return NextPoint(n, 10, 41);
#elif defined(__SANITIZE_ADDRESS__)
    return NextPoint(n, 20, 23);
#else
    return NextPoint(n, 100, 13);
#endif
}

Figures SweepPoints(const std::string& label, Injector& injector, bool persistent,
                    const HostAllocatorInjector* host, const RunBody& body) {
    Figures figures;
    std::uint64_t n = 1;
    for (; n < MaxPoints; n = NextPoint(n, DensePoints, DefaultStride)) {
        ++figures.tried;
        const std::string at = label + ", N " + std::to_string(n);
        // Taken after `at` is built, because that string may itself hold a block from operator
        // new; it is then counted on both sides of the comparison. The copy inside Run is gone
        // before the count is compared.
        const std::int64_t baseline = injector.Outstanding();
        const bool fired = body(Run{injector, n, persistent, at});
        figures.reached += fired ? 1 : 0;
        EXPECT_EQ(injector.Outstanding(), baseline) << at << ": blocks not given back";
        if (host != nullptr) {
            // Unlike the injector's own count, this one is held to zero, so a test may not keep
            // any block of the host allocator across runs.
            EXPECT_EQ(host->Outstanding(), 0) << at << ": host blocks not given back";
        }
        // HasFailure() covers the whole test, so a failure recorded before the sweep also ends it
        // after one run.
        if (!fired || ::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_LT(n, MaxPoints) << label << ": the sweep does not end";
    // When the last run did not fire, its path made fewer than n allocations, so n - 1 is an upper
    // bound. Past the dense range it is a loose one: firing at 200 but not at 213 gives 212,
    // though the true count may lie anywhere from 200 to 212.
    figures.last = n - 1;
    std::printf("[ sweep ] %s: %llu failure points tried, the last run reached none beyond %llu\n",
                label.c_str(), static_cast<unsigned long long>(figures.tried),
                static_cast<unsigned long long>(figures.last));
    std::fflush(stdout);
    return figures;
}

SweepTest::SweepTest() {
    auto hostInjector = std::make_unique<HostAllocatorInjector>();
    // The raw pointer is taken before the move and stays valid, since moving the unique_ptr leaves
    // the object in place; m_injectors owns it for the fixture's life.
    m_host = hostInjector.get();
    m_injectors.push_back(std::move(hostInjector));
    m_injectors.push_back(std::make_unique<GlobalNewInjector>());
    m_injectors.push_back(std::make_unique<SqliteInjector>());
}

void SweepTest::SweepAll(const std::string& name, Reach reaches, const RunBody& body,
                         const std::function<void(const std::string& label)>& done) {
    for (const auto& injector : m_injectors) {
        // With `reaches` = HostHeap | SqliteHeap = 5, operator new (bit 2) gives 5 & 2 = 0 and
        // takes the single check, while the other two are swept twice each, four sweeps in all.
        if ((reaches & injector->Bit()) == 0) {
            // One run shows that the path does not reach it; should it, SweepPoints goes on and
            // the whole sweep is there to look at.
            const std::string label = name + ", " + injector->Name() + ", not named";
            const Figures figures = SweepPoints(label, *injector, false, m_host, body);
            EXPECT_EQ(figures.reached, 0u) << label << ": the path reaches this injector; name it";
            if (HasFailure()) {
                return;
            }
            continue;
        }
        for (const bool persistent : {false, true}) {
            const std::string label =
                name + ", " + injector->Name() + ", " + (persistent ? "persistent" : "once");
            const Figures figures = SweepPoints(label, *injector, persistent, m_host, body);
            EXPECT_GT(figures.reached, 0u)
                << label << ": named, but the injector fires at no point of the path";
            // Called before the failure check, so the caller's figures are printed for a failed
            // sweep too. Injectors that are not named never get this call.
            if (done) {
                done(label);
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

std::string SweepTest::Traced() const {
    std::string text;
    for (const std::string& line : m_tracer->LinesAt(500)) {
        // Each line brings its own leading newline, so the result can be appended straight to a
        // failure message and adds nothing when no line was traced.
        text += "\n  " + line;
    }
    return text;
}

}  // namespace reliability
