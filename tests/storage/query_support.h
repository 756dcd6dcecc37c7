#pragma once
// What the query and change tests share: a log built by saving detections through the storage,
// record states set directly in the file, and the listener's removed reports.

#include <gtest/gtest.h>
#include <interfaces/event_records.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "save_support.h"

namespace query_test {

using vx::heuristic_detect_log::EventRecord;
using Ids = std::vector<std::uint64_t>;
using Removed = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

inline oxq::range_t<std::uint64_t> RangeOf(Ids& ids) {
    return {ids.data(), ids.data() + ids.size()};
}

template <class T>
oxq::range_t<T> RangeOf(std::vector<T>& slots) {
    return {slots.data(), slots.data() + slots.size()};
}

inline Ids IdsOf(const oxq::range_t<EventRecord>& records) {
    Ids ids;
    for (const EventRecord& record : records) {
        ids.push_back(record.id);
    }
    return ids;
}

inline Ids IdsOf(const oxq::range_t<std::uint64_t>& range) {
    return Ids(range.begin(), range.end());
}

class LogTest : public save_test::SaveTest {
public:
    void SetUp() override {
        SaveTest::SetUp();
        Open();
    }

    // Saves a new record (its own source path) of the heuristic and returns its id.
    std::uint64_t Add(std::uint32_t heurId, std::uint64_t timestamp, std::uint32_t subId = 1,
                      const std::string& data = "d") {
        const std::string path = "p" + std::to_string(m_paths++);
        EXPECT_EQ(m_storage->SaveDetectInfo(save_test::Detection(heurId, subId, path, timestamp, data)), 0u);
        return static_cast<std::uint64_t>(Scalar("select max(id) from detect;"));
    }

    // Sets the state of a record in the file: 0 active, 1 approved, 2 excluded.
    void SetType(std::uint64_t id, int type) {
        storage_test::Sqlite(FilePath())
            .Exec("update detect set type = " + std::to_string(type) + " where id = " + std::to_string(id) +
                  ";");
    }
    std::int64_t Type(std::uint64_t id) {
        return Scalar("select type from detect where id = " + std::to_string(id) + ";");
    }
    // The types of the records, in the order given; -1 for a record that is gone.
    std::vector<std::int64_t> Types(const Ids& ids) {
        std::vector<std::int64_t> types;
        for (const std::uint64_t id : ids) {
            types.push_back(Type(id));
        }
        return types;
    }

    // Ids of the active records (of one heuristic, or all for 0) in the order the host pages them.
    Ids ActiveOrder(std::uint32_t heurId = 0) {
        const std::string where = heurId == 0 ? "" : " and heurId = " + std::to_string(heurId);
        Ids ids;
        for (const std::string& row :
             Rows("select id from detect where type = 0" + where + " order by timestamp, id;")) {
            ids.push_back(std::stoull(row));
        }
        return ids;
    }

    // The removed reports since the last call, in order; other calls are dropped.
    Removed TakeRemoved() {
        Removed removed;
        for (const auto& call : m_listener->Calls()) {
            if (call.kind == save_test::Kind::Removed) {
                removed.emplace_back(call.id, call.heurId);
            }
        }
        m_listener->Clear();
        return removed;
    }

    // The traced lines since the last call, as "level text".
    std::vector<std::string> Traced() {
        std::vector<std::string> lines;
        for (const auto& line : TakeLines()) {
            lines.push_back(std::to_string(line.level) + " " + line.text);
        }
        return lines;
    }

private:
    int m_paths = 0;
};

}  // namespace query_test
