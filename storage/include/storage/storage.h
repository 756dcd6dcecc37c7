#pragma once
// The detection event storage: the one connection to "zd.db", the prepared statements of each of
// its tables, the reader-writer lock that every access takes, and the host's event-log listener.
// Queries take the lock shared; every change takes it exclusively, inside one transaction, and
// reports to the listener only after the lock is released.

#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/thread_safety.h>
#include <component/oxq/rtl/types.h>
#include <component/oxq/rtl/vector.h>
#include <component/oxq/rtl/wz.h>
#include <component/oxq/system/sync/rwlock.h>
#include <interfaces/event_log.h>
#include <interfaces/event_records.h>
#include <interfaces/exclusion.h>
#include <interfaces/range.h>
#include <storage/interned_ids.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace db {
class Database;
}

namespace zd {
class Storage;
class WriteTransaction;
// The storage's own records (storage/src/records.h).
struct DetectSaveResult;
struct RemovedRecord;
}  // namespace zd

OXQ_WZ_TAG(zd::Storage);

namespace zd {

// Id lists up to this length are bound into the statements with ten id placeholders; longer ones
// go through temp.tmpId.
inline constexpr std::size_t RecordsBucketSize = 10;

// The records that left the active log during one operation, in the order found; owned by that
// operation and reported to the listener once its transaction has committed.
using RemovedRecordList = std::list<RemovedRecord>;

// The storage's count of one heuristic's detail rows that count toward its cap (those of its
// active and excluded records).
struct RecordsCount {
    std::uint32_t rows = 0;
    // The rows are what a count would find now; otherwise they are an upper bound (a repeat may
    // have added no row, an approval took rows out of the count) to be counted again at the cap.
    bool exact = false;
};

class Storage {
public:
    // The prepared statements of one table each, with the id that the table's next row gets where
    // its rows carry one (storage/src/datasets.h).
    struct DatasetText;
    struct DatasetBlob;
    struct DatasetObject;
    struct DatasetProcess;
    struct DatasetTempId;
    struct DatasetDetect;
    struct DatasetDetectExt;
    struct DatasetEjectedData;

    // Opens `fileName` (full name, NUL-terminated), turns it to the write-ahead log and prepares
    // every statement. A first failure is traced once and judged (db/recovery.h): with no file, or
    // a file whose tables do not fit the statements, the log is built anew, empty; damage that a
    // second look confirms moves the log aside (traced) before the new one is built; a failure
    // that may pass (busy, locked, out of memory, interrupted, disk full, no permission,
    // read-only, an I/O error, a file that would not open) is thrown, leaving every file as it is,
    // so that its records survive for a later start. A log marked as having met damage is checked
    // whole before it is used. Throws std::runtime_error "failed to create rwlock" when the lock
    // cannot be made, and whatever the second opening or the rebuild throws (db::Exception,
    // std::bad_alloc, std::runtime_error).
    // `notify` may be empty; then nothing is reported.
    Storage(const char16_t* fileName,
            oxq::objptr_t<vx::heuristic_detect_log::IEventLogProviderEvents> notify);
    // Releases the datasets (their statements), then the connection, the listener and the lock;
    // first marks the log for a check at the next opening when a statement met a damaged page.
    // Nothing is written to the file on the way out.
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Saves one detection: interns its texts and bytes, folds a repeat into its record, keeps one
    // detail row per sub-id and holds a heuristic to its cap of detail rows. 0, or the translated
    // failure with nothing saved.
    oxq::result_t SaveDetectInfo(const DetectInfo& info);

    // Queries over the active records; heurId 0 means every heuristic where allowed. An output
    // range is filled from its first slot and its end moved back behind the last slot filled.
    oxq::result_t GetEventRecordsCount(std::uint32_t heurId, std::uint64_t* count);
    oxq::result_t GetEventRecordIds(std::uint32_t heurId, std::uint64_t offset, std::uint64_t limit,
                                    oxq::range_t<std::uint64_t>& ids);
    oxq::result_t GetEventRecords(std::uint32_t heurId, std::uint64_t offset, std::uint64_t limit,
                                  oxq::range_t<vx::heuristic_detect_log::EventRecord>& records);
    // The active records among the first RecordsBucketSize ids.
    oxq::result_t GetEventRecordsByIdBucketLE(const oxq::range_t<std::uint64_t>& ids,
                                              oxq::range_t<vx::heuristic_detect_log::EventRecord>& records);
    // The active records among all the ids, through temp.tmpId.
    oxq::result_t GetEventRecordsByIdBucketGT(const oxq::range_t<std::uint64_t>& ids,
                                              oxq::range_t<vx::heuristic_detect_log::EventRecord>& records);
    oxq::result_t GetDetectCount(std::uint32_t heurId, std::uint64_t* count);
    // The newest data of the pair; 0x8000004C "Not found" when there is none.
    oxq::result_t GetLearningData(std::uint32_t heurId, std::uint32_t heurSubId,
                                  oxq::types::vector_t<unsigned char>& data);

    // Changes; each runs in one transaction under the exclusive lock and reports afterwards.
    oxq::result_t ApproveEventRecords(const oxq::range_t<std::uint64_t>& recordIds);
    oxq::result_t DeleteEventRecords(std::uint32_t heurId);
    oxq::result_t DeleteEventRecordsOlderThanTimestamp(std::uint32_t heurId, std::uint64_t timestamp);
    // Re-checks every active and excluded record against the host's exclusion rules; `excluder`
    // is held by the caller for the call.
    oxq::result_t UpdateByExcludes(exclude::zandrel::IExcluder* excluder);

private:
    friend class StorageTestAccess;  // tests read the datasets of an opened file

    // The opening's steps; no other thread can reach the storage yet.

    // Opens the existing file into m_db; `preparing` tells whether a failure came as the datasets
    // prepared, and `holdsTables` then whether the file has any table.
    void open(const char16_t* fileName, bool& preparing, bool& holdsTables) OXQ_NO_THREAD_SAFETY_ANALYSIS;
    // Builds a new, empty log at a name set aside before.
    void build(const char16_t* fileName) OXQ_NO_THREAD_SAFETY_ANALYSIS;
    void setAside(const char16_t* fileName, bool keep);
    void buildDatasets(const std::shared_ptr<db::Database>& db) OXQ_NO_THREAD_SAFETY_ANALYSIS;
    void releaseDatasets() noexcept OXQ_NO_THREAD_SAFETY_ANALYSIS;

    // Used inside the storage; each expects the exclusive lock held and a transaction begun.

    // Counts the heuristic's detail rows anew and caches the count, exact.
    std::uint32_t UpdateRecordsCount(std::uint32_t heurId) OXQ_REQUIRES(m_lock);
    // Whether another connection committed to the file since the last look; then no cached count
    // is exact any more, and the next ids are taken after the rows it may have inserted.
    bool WrittenByOthers() OXQ_REQUIRES(m_lock);
    // The limit of RemoveRecords that takes every detail row of the heuristic.
    static constexpr std::uint64_t AllRows = ~std::uint64_t{0};
    // Removes the `limit` oldest detail rows of the heuristic's active and excluded records (all
    // ones: every detail row, approved ones too), keeps the newest data of each sub-id in
    // ejectedData and cleans up; appends the active records that lost rows to `removed`. Returns
    // the detail rows removed; the caller settles the cached count. Inside `frame`.
    std::uint64_t RemoveRecords(WriteTransaction& frame, std::uint32_t heurId, std::uint64_t limit,
                                RemovedRecordList& removed) OXQ_REQUIRES(m_lock);
    // Deletes what a removal left unnamed, as the given clean-up script would. Inside the
    // removal's transaction.
    void CleanUpAfterRemoval() OXQ_REQUIRES(m_lock);
    // The id of the row of the (path, hash) pair, inserted when missing.
    std::int64_t GetObjectId(const DetectObjectInfo& info) OXQ_REQUIRES(m_lock);
    std::int64_t GetProcessId(const DetectObjectInfo& info) OXQ_REQUIRES(m_lock);
    // Saves the record row of the detection; returns its id.
    std::int64_t SaveDetect(const DetectInfo& info, DetectSaveResult& result) OXQ_REQUIRES(m_lock);
    // Saves the record row, then its detail row.
    void SaveDetectExt(const DetectInfo& info, DetectSaveResult& result) OXQ_REQUIRES(m_lock);

    wz::tag<Storage> m_tag;
    oxq::RwLock m_lock;
    oxq::objptr_t<vx::heuristic_detect_log::IEventLogProviderEvents> m_notify;
    // The connection is safe to share; who runs which statement on it is the lock's business.
    std::shared_ptr<db::Database> m_db;
    // Used under the lock, held shared at least; set by the opening, which no other thread can
    // reach yet.
    std::shared_ptr<DatasetText> m_text OXQ_GUARDED_BY(m_lock);
    std::shared_ptr<DatasetBlob> m_blob OXQ_GUARDED_BY(m_lock);
    std::shared_ptr<DatasetObject> m_object OXQ_GUARDED_BY(m_lock);
    std::shared_ptr<DatasetProcess> m_process OXQ_GUARDED_BY(m_lock);
    std::shared_ptr<DatasetTempId> m_tempId OXQ_GUARDED_BY(m_lock);
    std::shared_ptr<DatasetDetect> m_detect OXQ_GUARDED_BY(m_lock);
    std::shared_ptr<DatasetDetectExt> m_detectExt OXQ_GUARDED_BY(m_lock);
    std::shared_ptr<DatasetEjectedData> m_ejectedData OXQ_GUARDED_BY(m_lock);
    // Heuristic id -> detail rows of its active and excluded records, as last counted and raised
    // since; an upper bound, held only for heuristics counted since opening, and exact while only
    // this storage's new records added to it.
    std::map<std::uint32_t, RecordsCount> m_recordsCount OXQ_GUARDED_BY(m_lock);
    // `pragma data_version` at the last look (unlike db::Database::DataVersion it moves with other
    // connections' commits only), first read as the datasets are built.
    std::int64_t m_dataVersion OXQ_GUARDED_BY(m_lock) = -1;
    // Other connections' commits (pragma data_version) as of the last clean-up.
    std::int64_t m_cleanedAtVersion OXQ_GUARDED_BY(m_lock) = -1;
    // The saves' known row ids of interned values.
    InternedIds m_interned OXQ_GUARDED_BY(m_lock);
};

}  // namespace zd
