#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/trace.h>
#include <db/database.h>
#include <db/exception.h>
#include <db/recovery.h>
#include <storage/storage.h>

#include <stdexcept>
#include <utility>

#include "datasets.h"
#include "schema.h"

namespace zd {

namespace {

constexpr char TraceName[] = "zd::Storage::Storage";

// A log that cannot gain the indexes now (read-only, locked, the disk full) works without them,
// only slower, and the next opening tries again.
void addIndexes(db::Database& db) {
    try {
        db.ExecuteScript(sql::AddedIndexes);
    } catch (const db::Exception& e) {
        if (!e.IsTransient()) {
            throw;
        }
    }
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

    // Set while the datasets prepare their statements, where a refusal of the text means that
    // the file's tables do not fit them.
    bool preparing = false;
    // Whether a file whose tables do not fit holds any table at all.
    bool holdsTables = true;
    try {
        open(fileName, preparing, holdsTables);
    } catch (const db::Exception& e) {
        OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Info, TraceName)
            << static_cast<const void*>(this)
            << ", errorCode: " << trace::Result{static_cast<oxq::result_t>(e.ErrorCode())}
            << ", resultCode: " << trace::Result{static_cast<oxq::result_t>(e.ResultCode())} << ", msg: '"
            << e.what() << "'";
        // The failed attempt's connection goes before anything looks at the file again: a fresh
        // look must not share its cache, and Windows moves no file that is open.
        releaseDatasets();
        switch (db::recovery::Judge(e, db::recovery::Exists(fileName), preparing)) {
            case db::recovery::Verdict::Keep:
                throw;
            case db::recovery::Verdict::Confirm:
                if (!db::recovery::ConfirmDamage(fileName)) {
                    // A read that failed once and not again: the log is sound, and a failure of
                    // this second opening passes out as it is.
                    open(fileName, preparing, holdsTables);
                    break;
                }
                setAside(fileName, true);
                build(fileName);
                break;
            case db::recovery::Verdict::Rebuild:
                setAside(fileName, holdsTables);
                build(fileName);
                break;
        }
    }

    OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Info, TraceName)
        << static_cast<const void*>(this) << ", end";
}

Storage::~Storage() {
    // A damaged page met on the way makes the next opening check the file before it is used.
    if (m_db && m_db->MetDamage()) {
        releaseDatasets();
        db::recovery::Mark(*m_db);
    }
    // The members go in reverse order: datasets (finalizing their statements) before the
    // connection.
}

void Storage::open(const char16_t* fileName, bool& preparing, bool& holdsTables) {
    preparing = false;
    DatabasePtr db = db::Database::Create(fileName);
    // A log written with the journal in memory turns to the write-ahead log here, which waits
    // for another connection's change (the hand-over's previous instance) to end.
    db->ExecuteScriptWhenFree(sql::OpeningPragmas);
    const bool marked = db::recovery::Marked(*db);
    if (marked) {
        db::recovery::CheckWhole(*db);
    }
    preparing = true;
    try {
        buildDatasets(db);
    } catch (const db::Exception&) {
        holdsTables = db->ExecuteScalar(sql::TableCount) != 0;
        throw;
    }
    preparing = false;
    // Only once the datasets show the file usable: a log written before the added indexes gains
    // them here, once.
    addIndexes(*db);
    db->ExecuteScript(sql::CleanUpCandidates);
    if (marked) {
        db::recovery::ClearMark(*db);
    }
    m_db = std::move(db);
}

void Storage::build(const char16_t* fileName) {
    DatabasePtr db = db::Database::Create(fileName);
    // Before any table: the encoding and the auto-vacuum mode are fixed by the first one, and the
    // journal's own page too.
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
    m_db = std::move(db);
}

void Storage::setAside(const char16_t* fileName, bool keep) {
    if (db::recovery::SetAside(fileName, keep)) {
        namespace trace = oxq::trace;
        const std::u16string damaged = db::recovery::DamagedName(fileName);
        OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Info, TraceName)
            << static_cast<const void*>(this) << ", damaged log kept as: '" << trace::Utf16z{damaged.c_str()}
            << "'";
    }
}

void Storage::buildDatasets(const DatabasePtr& db) {
    // Each dataset goes into its member as it is built, so that a failure part way leaves the
    // ones already built to be released or destroyed with the storage.
    // Read before the next ids: a commit of another connection after it moves them on.
    m_dataVersion = db->ExecuteScalar(sql::DataVersion);
    // The opening notes what the file holds unnamed already.
    m_cleanedAtVersion = m_dataVersion;
    m_text = std::make_shared<DatasetText>(db);
    m_blob = std::make_shared<DatasetBlob>(db);
    m_object = std::make_shared<DatasetObject>(db);
    m_process = std::make_shared<DatasetProcess>(db);
    m_tempId = std::make_shared<DatasetTempId>(db);
    m_detect = std::make_shared<DatasetDetect>(db);
    m_detectExt = std::make_shared<DatasetDetectExt>(db);
    m_ejectedData = std::make_shared<DatasetEjectedData>(db);
}

void Storage::releaseDatasets() noexcept {
    m_ejectedData.reset();
    m_detectExt.reset();
    m_detect.reset();
    m_tempId.reset();
    m_process.reset();
    m_object.reset();
    m_blob.reset();
    m_text.reset();
}

}  // namespace zd
