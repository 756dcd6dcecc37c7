#pragma once
// What the save and record tests share: detections built from short texts, an opened storage with
// the stand-in listener, and looks into the file and into the storage's own connection.

#include <db/database.h>
#include <db/statement.h>
#include <host/event_log_listener.h>
#include <platform/win32.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage_fixture.h"

namespace save_test {

using Kind = host::EventLogListener::Kind;

inline oxq::types::vector_t<unsigned char> Bytes(const std::string& text) {
    oxq::types::vector_t<unsigned char> bytes;
    bytes.append(reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<std::uint32_t>(text.size()));
    return bytes;
}

inline oxq::types::vector_t<unsigned char> Filled(std::uint32_t count, unsigned char value) {
    return Bytes(std::string(count, static_cast<char>(value)));
}

inline oxq::string16_t Text(const std::string& text) {
    return oxq::string16_t(std::u16string(text.begin(), text.end()).c_str());
}

inline std::string Narrow(const oxq::string16_t& text) {
    return std::string(text.begin(), text.end());
}

inline std::string Narrow(const oxq::types::vector_t<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A detection whose source object is `srcPath` (other paths, hashes and the user empty unless
// set afterwards) with data `data`.
inline zd::DetectInfo Detection(std::uint32_t heurId, std::uint32_t subId, const std::string& srcPath,
                                std::uint64_t timestamp, const std::string& data = "d",
                                const std::string& verdict = "verdict") {
    zd::DetectInfo info;
    info.heurId = heurId;
    info.heurSubId = subId;
    info.srcObject.path = Text(srcPath);
    info.timestamp = timestamp;
    info.verdict = Text(verdict);
    info.data = Bytes(data);
    return info;
}

class SaveTest : public storage_test::StorageTest {
public:
    void SetUp() override {
        StorageTest::SetUp();
        m_listener = host::make<host::EventLogListener>();
    }
    void TearDown() override {
        m_storage.reset();
        StorageTest::TearDown();
    }

    zd::Storage& Open() {
        m_storage = std::make_unique<zd::Storage>(FileName().c_str(), m_listener.get());
        m_tracer->Clear();
        return *m_storage;
    }

    // Saves and expects success.
    void Save(const zd::DetectInfo& info) { ASSERT_EQ(m_storage->SaveDetectInfo(info), 0u); }

    // A query on the test's own connection.
    std::int64_t Scalar(const std::string& query) { return storage_test::Sqlite(FilePath()).Scalar(query); }
    std::vector<std::string> Rows(const std::string& query) {
        return storage_test::Sqlite(FilePath()).Rows(query);
    }

    // Rows of this thread in temp.tmpId, which only the storage's connection sees.
    std::int64_t TempRows() {
        return zd::StorageTestAccess::Database(*m_storage)
            ->ExecuteScalar(
                (u"select count(*) from temp.tmpId where cookie = " + Digits(GetCurrentThreadId()) + u";")
                    .c_str());
    }

    // The storage's own connection.
    sqlite3* Connection() {
        return sqlite3_db_handle(zd::StorageTestAccess::Statements(*m_storage).front().statement->Handle());
    }

    static std::u16string Digits(std::uint64_t value) {
        const std::string text = std::to_string(value);
        return std::u16string(text.begin(), text.end());
    }

    host::Ref<host::EventLogListener> m_listener;
    std::unique_ptr<zd::Storage> m_storage;
};

}  // namespace save_test
