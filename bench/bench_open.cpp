// Opening: a start on a log that its last run closed, and a start on a log whose mark is set (the
// mark that a death left before the write-ahead log, and that a connection which met a damaged page
// leaves now), which reads the whole log through SQLite's integrity and foreign-key checks before
// it is used; beside them each check alone, and the quick check that was not chosen, on a bare
// connection with the storage's pragmas. The start after a death of this build is a journal case
// (bench_journal.cpp). Logs of 10^3, 10^5 and 10^6 records, in the page
// cache of the file system as a restart finds a log its last run wrote.

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "baseline.h"
#include "cases.h"
#include "logs.h"
#include "schema.h"

namespace zd_bench {

namespace {

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    }
}

// The mark in the header that makes the start check the whole log.
void leaveMarked(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
    exec(db, "pragma user_version = 1;");
    sqlite3_close(db);
}

void componentStart(benchmark::State& state, std::uint64_t records, bool afterDeath) {
    const TraceScope trace(Tracing::Off);
    const std::string path = CopyLog(CachedLog(records), "zd-open");
    const std::u16string name = ZName(path);
    for (auto _ : state) {
        state.PauseTiming();
        if (afterDeath) leaveMarked(path);
        state.ResumeTiming();
        auto storage = std::make_unique<zd::Storage>(name.c_str(), nullptr);
        state.PauseTiming();
        storage.reset();
        state.ResumeTiming();
    }
}

// One check to its end on a bare connection; every row it gives counts as a finding.
void bareCheck(benchmark::State& state, std::uint64_t records, const char* check) {
    const std::string path = CachedLog(records);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("open");
        return;
    }
    sqlite3_stmt* pragmas = nullptr;
    const std::u16string opening = zd::sql::OpeningPragmas;
    const void* rest = opening.c_str();
    while (rest != nullptr && *static_cast<const char16_t*>(rest) != u'\0' &&
           sqlite3_prepare16_v2(db, rest, -1, &pragmas, &rest) == SQLITE_OK && pragmas != nullptr) {
        (void)sqlite3_step(pragmas);
        sqlite3_finalize(pragmas);
    }
    const std::string sql = std::string("pragma ") + check + ";";
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError("prepare");
            break;
        }
        int findings = 0;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            findings += text != nullptr && std::string(reinterpret_cast<const char*>(text)) == "ok" ? 0 : 1;
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE || findings != 0) {
            state.SkipWithError("the check failed or found something");
            break;
        }
    }
    sqlite3_close(db);
}

}  // namespace

void RegisterOpenCases() {
    for (const std::int64_t size : ScaleSizes()) {
        const auto records = static_cast<std::uint64_t>(size);
        const std::string n = std::to_string(size);
        const std::int64_t few = Pick(size >= 1000000 ? 3 : 10, 1);
        benchmark::RegisterBenchmark(CaseName({"open/zd_clean", n}).c_str(), [=](benchmark::State& s) {
            componentStart(s, records, false);
        })->Iterations(Pick(50, 1));
        benchmark::RegisterBenchmark(CaseName({"open/zd_after_death", n}).c_str(), [=](benchmark::State& s) {
            componentStart(s, records, true);
        })->Iterations(few);
        for (const char* check : {"integrity_check", "foreign_key_check", "quick_check"}) {
            benchmark::RegisterBenchmark(CaseName({"open/base", check, n}).c_str(), [=](benchmark::State& s) {
                bareCheck(s, records, check);
            })->Iterations(few);
        }
    }
}

}  // namespace zd_bench
