#include "datasets.h"

#include <db/database.h>
#include <db/statement.h>

#include <stdexcept>

#include "schema.h"

namespace zd {

namespace {

// Called ahead of the first use of the pointer, so a null database ends in an exception instead of
// a null dereference.
void requireDb(const DatabasePtr& db) {
    if (!db) {
        throw std::runtime_error("db is null");
    }
}

// The first row of an empty table gets id 0: max(id) + 1 is NULL there, which reads as 0.
std::int64_t nextId(const DatabasePtr& db, const char16_t* query) {
    return db->ExecuteScalar(query);
}

void createTable(const DatabasePtr& db, const char16_t* script) {
    requireDb(db);
    db->ExecuteScript(script);
}

}  // namespace

Storage::DatasetText::DatasetText(const DatabasePtr& db) {
    requireDb(db);
    // The query runs right here, so a missing table fails the constructor. With a highest id of 41
    // the counter starts at 42; inserts made past this object do not move it.
    m_nextId = nextId(db, sql::TextNextId);
    m_selectId = db->CreateStatement(sql::TextSelectId);
    m_insert = db->CreateStatement(sql::TextInsert);
}

void Storage::DatasetText::CreateTable(const DatabasePtr& db) {
    createTable(db, sql::TextTable);
}

Storage::DatasetBlob::DatasetBlob(const DatabasePtr& db) {
    requireDb(db);
    m_nextId = nextId(db, sql::BlobNextId);
    m_selectId = db->CreateStatement(sql::BlobSelectId);
    m_selectNullId = db->CreateStatement(sql::BlobSelectNullId);
    m_insert = db->CreateStatement(sql::BlobInsert);
}

void Storage::DatasetBlob::CreateTable(const DatabasePtr& db) {
    createTable(db, sql::BlobTable);
}

Storage::DatasetObject::DatasetObject(const DatabasePtr& db) {
    requireDb(db);
    m_nextId = nextId(db, sql::ObjectNextId);
    m_selectId = db->CreateStatement(sql::ObjectSelectId);
    m_insert = db->CreateStatement(sql::ObjectInsert);
}

void Storage::DatasetObject::CreateTable(const DatabasePtr& db) {
    createTable(db, sql::ObjectTable);
}

Storage::DatasetProcess::DatasetProcess(const DatabasePtr& db) {
    requireDb(db);
    m_nextId = nextId(db, sql::ProcessNextId);
    m_selectId = db->CreateStatement(sql::ProcessSelectId);
    m_insert = db->CreateStatement(sql::ProcessInsert);
}

void Storage::DatasetProcess::CreateTable(const DatabasePtr& db) {
    createTable(db, sql::ProcessTable);
}

Storage::DatasetTempId::DatasetTempId(const DatabasePtr& db) {
    requireDb(db);
    // Rows of an earlier set of datasets on this connection must not leak into the new one.
    db->ExecuteScript(sql::TempIdTable);
    db->ExecuteScript(sql::TempIdIndex);
    // Compiling a statement needs its table to exist, so both scripts have to stay ahead of these
    // three.
    m_selectByCookie = db->CreateStatement(sql::TempIdSelectByCookie);
    m_insert = db->CreateStatement(sql::TempIdInsert);
    m_deleteByCookie = db->CreateStatement(sql::TempIdDeleteByCookie);
}

Storage::DatasetDetect::DatasetDetect(const DatabasePtr& db) {
    requireDb(db);
    m_nextId = nextId(db, sql::DetectNextId);
    m_selectByKey = db->CreateStatement(sql::DetectSelectByKey);
    // GetEventRecordsCount runs this one for heuristic id 0 and the next one, with the id bound,
    // for other values.
    m_countActive = db->CreateStatement(sql::DetectCountActive);
    m_countActiveByHeur = db->CreateStatement(sql::DetectCountActiveByHeur);
    m_sumCountActiveByHeur = db->CreateStatement(sql::DetectSumCountActiveByHeur);
    // The four m_selectRecords statements are all read by records::ReadEventRecord, so they must
    // return the same columns in the same order.
    m_selectRecordsByHeur = db->CreateStatement(sql::DetectSelectRecordsByHeur);
    // Takes at most RecordsBucketSize ids as direct bindings. The cookie statement below serves
    // larger sets, whose ids are first marked in the temp table.
    m_selectRecordsByIds = db->CreateStatement(sql::DetectSelectRecordsByIds);
    m_selectRecordsByCookie = db->CreateStatement(sql::DetectSelectRecordsByCookie);
    m_selectRecords = db->CreateStatement(sql::DetectSelectRecords);
    m_selectCheckRecords = db->CreateStatement(sql::DetectSelectCheckRecords);
    // Prepared in the opposite order of the members.
    m_selectIds = db->CreateStatement(sql::DetectSelectIds);
    m_selectIdsByHeur = db->CreateStatement(sql::DetectSelectIdsByHeur);
    m_selectIdHeurByIds = db->CreateStatement(sql::DetectSelectIdHeurByIds);
    m_selectIdHeurByCookie = db->CreateStatement(sql::DetectSelectIdHeurByCookie);
    m_insert = db->CreateStatement(sql::DetectInsert);
    m_update = db->CreateStatement(sql::DetectUpdate);
    m_updateTypeByIds = db->CreateStatement(sql::DetectUpdateTypeByIds);
    m_updateTypeByCookie = db->CreateStatement(sql::DetectUpdateTypeByCookie);
}

void Storage::DatasetDetect::CreateTable(const DatabasePtr& db) {
    createTable(db, sql::DetectTable);
}

Storage::DatasetDetectExt::DatasetDetectExt(const DatabasePtr& db) {
    requireDb(db);
    m_nextId = nextId(db, sql::DetectExtNextId);
    m_selectId = db->CreateStatement(sql::DetectExtSelectId);
    // GetLearningData asks this one first and turns to DatasetEjectedData only when it gives no
    // row.
    m_selectLatestData = db->CreateStatement(sql::DetectExtSelectLatestData);
    m_countByHeur = db->CreateStatement(sql::DetectExtCountByHeur);
    m_countByHeurBefore = db->CreateStatement(sql::DetectExtCountByHeurBefore);
    m_insert = db->CreateStatement(sql::DetectExtInsert);
    m_update = db->CreateStatement(sql::DetectExtUpdate);
    m_markAllByHeur = db->CreateStatement(sql::DetectExtMarkAllByHeur);
    m_markOldestByHeur = db->CreateStatement(sql::DetectExtMarkOldestByHeur);
    m_deleteByCookie = db->CreateStatement(sql::DetectExtDeleteByCookie);
}

void Storage::DatasetDetectExt::CreateTable(const DatabasePtr& db) {
    createTable(db, sql::DetectExtTable);
}

Storage::DatasetEjectedData::DatasetEjectedData(const DatabasePtr& db) {
    requireDb(db);
    // Bound with the heuristic id, then the sub-id, the same pair as m_selectLatestData of
    // DatasetDetectExt.
    m_selectData = db->CreateStatement(sql::EjectedDataSelectData);
    m_saveLatest = db->CreateStatement(sql::EjectedDataSaveLatest);
}

void Storage::DatasetEjectedData::CreateTable(const DatabasePtr& db) {
    createTable(db, sql::EjectedDataTable);
}

}  // namespace zd
