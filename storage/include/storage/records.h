#pragma once
// The small records that the storage's operations hand between their steps: what saving one
// detection's record row did, and which records left the active log during one operation.

#include <cstdint>
#include <list>

namespace zd {

// The outcome of saving the record row of one detection; read when the save is reported.
struct DetectSaveResult {
    std::int64_t id = 0;      // the `detect` row saved
    std::uint32_t count = 0;  // the record's count after the save
    bool isNew = false;       // a new record was inserted rather than a repeat folded in
};

// The storage's count of one heuristic's detail rows that count toward its cap (those of its
// active and excluded records).
struct RecordsCount {
    std::uint32_t rows = 0;
    // The rows are what a count would find now; otherwise they are an upper bound (a repeat may
    // have added no row, an approval took rows out of the count) to be counted again at the cap.
    bool exact = false;
};

// One record that left the active log (trimmed, deleted, approved or excluded).
struct RemovedRecord {
    std::uint64_t id = 0;
    std::uint32_t heurId = 0;
};

// The records that left the active log during one operation, in the order found; owned by that
// operation and reported to the listener once its transaction has committed.
using RemovedRecordList = std::list<RemovedRecord>;

}  // namespace zd
