#include "sweep.h"

#include <component/oxq/rtl/module_state.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace reliability {

void HostAllocatorInjector::Arm(std::uint64_t nth, bool persistent) {
    m_failedAtArm = m_allocator->FailedAllocations();
    m_allocator->FailAllocation(static_cast<std::uint32_t>(nth), persistent);
}

oxq::result_t OXQ_STDCALL CountingListener::OnEventRecordAdded(const vx::heuristic_detect_log::EventRecord&) {
    ++calls;
    return 0;
}

oxq::result_t OXQ_STDCALL CountingListener::OnEventRecordUpdated(const vx::heuristic_detect_log::EventRecord&) {
    ++calls;
    return 0;
}

oxq::result_t OXQ_STDCALL CountingListener::OnEventRecordRemoved(std::uint64_t, std::uint32_t) {
    ++calls;
    return 0;
}

Scratch::Scratch() {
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
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string Scratch::Read() const {
    std::ifstream in(m_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Scratch::Lay(const std::string* bytes) const {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    if (bytes != nullptr) {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
}

namespace {

constexpr const char* LogTables[] = {"text", "blob", "object", "process", "detect", "detectExt", "ejectedData"};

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
        default: {
            const auto* text = sqlite3_column_text(statement, column);
            return "'" + std::string(text ? reinterpret_cast<const char*>(text) : "") + "'";
        }
    }
}

// A read-only connection of our own.
class Reader {
public:
    explicit Reader(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            m_error = m_db ? sqlite3_errmsg(m_db) : "no connection";
        }
    }
    ~Reader() { sqlite3_close(m_db); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Runs `query`; each row's columns joined by '|', behind `prefix`. False with Error() set
    // when it fails.
    bool Rows(const std::string& query, const std::string& prefix, std::vector<std::string>& out) {
        if (!m_error.empty()) {
            return false;
        }
        sqlite3_stmt* statement = nullptr;
        bool ok = sqlite3_prepare_v2(m_db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK;
        int rc = SQLITE_ROW;
        while (ok && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row = prefix;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                row += (i ? "|" : "") + valueText(statement, i);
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

}  // namespace

std::vector<std::string> DumpLog(const std::string& path) {
    if (!std::filesystem::exists(path)) {
        return {"unreadable: no file"};
    }
    std::vector<std::string> dump;
    Reader reader(path);
    for (const char* table : LogTables) {
        if (!reader.Rows(std::string("select * from ") + table + " order by 1;", std::string(table) + "|", dump)) {
            return {"unreadable: " + reader.Error()};
        }
    }
    return dump;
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
    const auto text = [](const std::string& s) { return oxq::string16_t(std::u16string(s.begin(), s.end()).c_str()); };
    zd::DetectInfo info;
    info.heurId = heurId;
    info.heurSubId = subId;
    info.srcObject.path = text(srcPath);
    info.srcProcess.path = text("proc-" + srcPath);
    info.srcProcess.hash.append(reinterpret_cast<const unsigned char*>("hash"), 4);
    info.userId.append(reinterpret_cast<const unsigned char*>("user"), 4);
    info.timestamp = timestamp;
    info.verdict = text("verdict");
    info.data.append(reinterpret_cast<const unsigned char*>(data.data()), static_cast<std::uint32_t>(data.size()));
    return info;
}

bool IsFailureCode(oxq::result_t rc) {
    return rc == 0x80000041u || rc == 0x8000004Bu;
}

TracerScope::TracerScope(oxq::ITracer* tracer) {
    oxq::module::detail::TracerSlot().store(tracer);
}

TracerScope::~TracerScope() {
    oxq::module::detail::TracerSlot().store(nullptr);
}

}  // namespace reliability
