#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/trace.h>
#include <db/database.h>
#include <db/exception.h>
#include <platform/win32.h>
#include <storage/datasets.h>
#include <storage/schema.h>
#include <storage/storage.h>

#include <stdexcept>
#include <utility>

namespace zd {

namespace {

constexpr char TraceName[] = "zd::Storage::Storage";

// A transient failure says nothing about the file itself: it may pass by the next start, and
// rebuilding would throw away a log that is fine.
bool isTransient(const db::Exception& e) {
    return e.IsTransient();
}

// A log that cannot gain the indexes now (read-only, locked, the disk full) works without them,
// only slower, and the next opening tries again.
void addIndexes(db::Database& db) {
    try {
        db.ExecuteChange(sql::AddedIndexes);
    } catch (const db::Exception& e) {
        if (!isTransient(e)) {
            throw;
        }
    }
}

// SQLite answers SQLITE_CANTOPEN for a file it could not open at all: no directory, but also no
// descriptor left or an I/O error on the open. Only where there is no file can rebuilding lose
// nothing; a file that is there but could not be opened says nothing about its content.
bool isUnopenedFile(const db::Exception& e, const char16_t* fileName) {
    return e.IsCantOpen() &&
           GetFileAttributesW(reinterpret_cast<LPCWSTR>(fileName)) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

Storage::Storage(const char16_t* fileName,
                 oxq::objptr_t<vx::heuristic_detect_log::IEventLogProviderEvents> notify)
    : m_notify(std::move(notify)) {
    namespace trace = oxq::trace;
    OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Info, TraceName)
        << static_cast<const void*>(this) << ", fileName: '" << trace::Utf16z{fileName}
        << "', notify: " << static_cast<const void*>(m_notify.get());

    if (oxq::Failed(m_lock.Create())) {
        throw std::runtime_error("failed to create rwlock");
    }

    // Each set of datasets goes into the members as it is built, so that a failure part way
    // leaves the ones already built to be replaced or destroyed with the storage.
    const auto buildDatasets = [this](const DatabasePtr& db) OXQ_NO_THREAD_SAFETY_ANALYSIS {
        // Read before the next ids: a commit of another connection after it moves them on.
        m_dataVersion = db->ExecuteScalar(sql::DataVersion);
        m_text = std::make_shared<DatasetText>(db);
        m_blob = std::make_shared<DatasetBlob>(db);
        m_object = std::make_shared<DatasetObject>(db);
        m_process = std::make_shared<DatasetProcess>(db);
        m_tempId = std::make_shared<DatasetTempId>(db);
        m_detect = std::make_shared<DatasetDetect>(db);
        m_detectExt = std::make_shared<DatasetDetectExt>(db);
        m_ejectedData = std::make_shared<DatasetEjectedData>(db);
    };

    bool rebuild = false;
    try {
        DatabasePtr db = db::Database::Create(fileName);
        db->ExecuteScript(sql::OpeningPragmas);
        // A run that died in a commit may have left part of it in the file; a file that does not
        // check whole is rebuilt as one that cannot be opened. A mark that another storage of this
        // process explains (the hand-over's previous main object, which met nothing doubtful) is
        // no death's: the check would only keep that storage's saves busy for as long as it runs.
        if (db->LeftInUse() && !db->JoinLiveHolders()) {
            db->CheckWhole();
        }
        buildDatasets(db);
        // Only once the datasets show the file usable: a log written before the added indexes
        // gains them here, once, with the in-use mark set first (a death while they are built
        // leaves a marked log).
        addIndexes(*db);
        db->ExecuteScript(sql::CleanUpCandidates);
        db->KeepUseMark();
        m_db = std::move(db);
    } catch (const db::Exception& e) {
        OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Info, TraceName)
            << static_cast<const void*>(this)
            << ", errorCode: " << trace::Result{static_cast<oxq::result_t>(e.ErrorCode())}
            << ", resultCode: " << trace::Result{static_cast<oxq::result_t>(e.ResultCode())} << ", msg: '"
            << e.what() << "'";
        if (isTransient(e) || isUnopenedFile(e, fileName)) {
            throw;
        }
        rebuild = true;
    }

    if (rebuild) {
        // Whether the file goes does not matter: dropping and creating every table empties it
        // all the same.
        (void)DeleteFileW(reinterpret_cast<LPCWSTR>(fileName));
        DatabasePtr db = db::Database::Create(fileName);
        db->ExecuteScript(sql::BuildPragmas);
        DatasetText::CreateTable(db);
        DatasetBlob::CreateTable(db);
        DatasetObject::CreateTable(db);
        DatasetProcess::CreateTable(db);
        DatasetDetect::CreateTable(db);
        DatasetDetectExt::CreateTable(db);
        DatasetEjectedData::CreateTable(db);
        db->ExecuteScript(sql::AddedIndexes);
        db->ExecuteScript(sql::OpeningPragmas);
        db->ExecuteScript(sql::CleanUpCandidates);
        buildDatasets(db);
        db->KeepUseMark();
        m_db = std::move(db);
    }

    OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Info, TraceName)
        << static_cast<const void*>(this) << ", end";
}

// The members go in reverse order: datasets (finalizing their statements) before the connection.
Storage::~Storage() = default;

}  // namespace zd
