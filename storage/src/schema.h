#pragma once
// Everything the storage runs on "zd.db": the table scripts, the statements of each dataset, the
// next-id queries and the pragma and clean-up scripts. The file has no schema version; a file on
// which these statements cannot be prepared is built anew, so changing any text here changes which
// files count as usable. SQL is UTF-16 because the database layer takes nothing else. The
// statements with ten id placeholders take lists of up to RecordsBucketSize ids (storage.h).

#include <cstdint>

namespace zd {

// The state of a record, column `type` of `detect`. Only active records are seen by the host.
enum class RecordState : std::int32_t {
    Active = 0,
    Approved = 1,  // left the view but stays stored; its detail rows no longer count toward the cap
    Excluded = 2,  // a host exclusion rule matches; back to Active when none does any more
};

namespace sql {

// The SQL texts keep the line breaks they were written with.
// clang-format off

// Drop-and-create scripts of the seven tables, in the order a new file is built.
inline constexpr char16_t TextTable[] =
    u"drop table if exists text;create table text (id integer primary key, text text unique);";
inline constexpr char16_t BlobTable[] =
    u"drop table if exists blob;create table blob (id integer primary key, blob blob unique);";
inline constexpr char16_t ObjectTable[] =
    u"drop table if exists object;create table object (id integer primary key, pathId integer, hashId "
    u"integer, foreign key(pathId) references text(id), foreign key(hashId) references blob(id));create "
    u"unique index idx_object on object(pathId, hashId);";
inline constexpr char16_t ProcessTable[] =
    u"drop table if exists process;create table process (id integer primary key, pathId integer, hashId "
    u"integer, foreign key(pathId) references text(id), foreign key(hashId) references blob(id));create "
    u"unique index idx_process on process(pathId, hashId);";
inline constexpr char16_t DetectTable[] =
    u"drop table if exists detect;create table detect (id integer primary key, heurId integer, userId "
    u"integer, srcObjId integer, dstObjId integer, srcProcId integer, dstProcId integer, type integer, "
    u"timestamp integer, verdictId integer, count integer, foreign key(userId) references blob(id), "
    u"foreign key(srcObjId) references object(id), foreign key(dstObjId) references object(id), foreign "
    u"key(srcProcId) references process(id), foreign key(dstProcId) references process(id));create "
    u"unique index idx_detect on detect(heurId, userId, srcObjId, dstObjId, srcProcId, dstProcId);";
inline constexpr char16_t DetectExtTable[] =
    u"drop table if exists detectExt;create table detectExt (id integer primary key, detectId integer, "
    u"heurSubId integer, timestamp integer, data blob, foreign key(detectId) references detect(id));"
    u"create unique index idx_detectEx on detectExt(detectId, heurSubId);";
inline constexpr char16_t EjectedDataTable[] =
    u"drop table if exists ejectedData;create table ejectedData (heurId integer, heurSubId integer, "
    u"data blob, primary key(heurId, heurSubId));";

// The connection's own table of id lists, made anew whenever the datasets are built.
inline constexpr char16_t TempIdTable[] =
    u"drop table if exists temp.tmpId;create temp table tmpId (cookie integer, id integer, heurId "
    u"integer, type integer, extId integer);";

// Next-id queries: max(id) + 1, which reads as 0 on an empty table (NULL + 1 is NULL).
inline constexpr char16_t TextNextId[] = u"select max(id) + 1 from text;";
inline constexpr char16_t BlobNextId[] = u"select max(id) + 1 from blob;";
inline constexpr char16_t ObjectNextId[] = u"select max(id) + 1 from object;";
inline constexpr char16_t ProcessNextId[] = u"select max(id) + 1 from process;";
inline constexpr char16_t DetectNextId[] = u"select max(id) + 1 from detect;";
inline constexpr char16_t DetectExtNextId[] = u"select max(id) + 1 from detectExt;";

// Statements of DatasetText, DatasetBlob, DatasetObject and DatasetProcess.
inline constexpr char16_t TextSelectId[] = u"select id from text where text = ?;";
inline constexpr char16_t TextInsert[] = u"insert into text values (?, ?);";
inline constexpr char16_t BlobSelectId[] = u"select id from blob where blob = ?;";
inline constexpr char16_t BlobSelectNullId[] = u"select id from blob where blob is null;";
inline constexpr char16_t BlobInsert[] = u"insert into blob values (?, ?);";
inline constexpr char16_t ObjectSelectId[] = u"select id from object where pathId = ? and hashId = ?;";
inline constexpr char16_t ObjectInsert[] = u"insert into object values (?, ?, ?);";
inline constexpr char16_t ProcessSelectId[] = u"select id from process where pathId = ? and hashId = ?;";
inline constexpr char16_t ProcessInsert[] = u"insert into process values (?, ?, ?);";

// Statements of DatasetTempId; every one names the calling thread's cookie.
inline constexpr char16_t TempIdSelectByCookie[] =
    u"select distinct id, heurId, type from temp.tmpId where cookie = ?;";
inline constexpr char16_t TempIdInsert[] = u"insert into temp.tmpId (cookie, id) values (?, ?);";
inline constexpr char16_t TempIdDeleteByCookie[] = u"delete from temp.tmpId where cookie = ?;";

// Statements of DatasetDetect. The five full-record selects (DetectSelectRecordsByHeur to
// DetectSelectCheckRecords) give the 15 columns of RecordColumn, named as the selects name them:
// the paths and the verdict are texts, the user id and the hashes blobs, the type a RecordState.
struct RecordColumn {
    enum : int {
        Id = 0,
        HeurId = 1,
        UserId = 2,
        SrcObjPath = 3,
        SrcObjHash = 4,
        DstObjPath = 5,
        DstObjHash = 6,
        SrcProcPath = 7,
        SrcProcHash = 8,
        DstProcPath = 9,
        DstProcHash = 10,
        Timestamp = 11,
        VerdictName = 12,
        Count = 13,
        Type = 14,
    };
};

inline constexpr char16_t DetectSelectByKey[] =
    u"select id, type, count from detect where heurId = ? and userId = ? and srcObjId = ? and dstObjId "
    u"= ? and srcProcId = ? and dstProcId = ?;";
inline constexpr char16_t DetectCountActive[] = u"select count(id) from detect where type = 0;";
inline constexpr char16_t DetectCountActiveByHeur[] =
    u"select count(id) from detect where heurId = ? and type = 0;";
inline constexpr char16_t DetectSumCountActiveByHeur[] =
    u"select sum(count) from detect where heurId = ? and type = 0;";
inline constexpr char16_t DetectSelectRecordsByHeur[] =
    u"select d1.id, d1.heurId, b1.blob as userId , t2.text as srcObjPath, b2.blob as srcObjHash, "
    u"t3.text as dstObjPath, b3.blob as dstObjHash , t4.text as srcProcPath, b4.blob as srcProcHash, "
    u"t5.text as dstProcPath, b5.blob as dstProcHash , d1.timestamp, t1.text as verdictName, d1.count, "
    u"d1.type from detect d1, blob b1, object o1, object o2, process p1, process p2 , text t1, text t2, "
    u"blob b2, text t3, blob b3, text t4, blob b4, text t5, blob b5 where d1.type = 0 and d1.userId = "
    u"b1.id and d1.srcObjId = o1.id and d1.dstObjId = o2.id and d1.srcProcId = p1.id and d1.dstProcId = "
    u"p2.id and d1.verdictId = t1.id and o1.pathId = t2.id and o1.hashId = b2.id and o2.pathId = t3.id "
    u"and o2.hashId = b3.id and p1.pathId = t4.id and p1.hashId = b4.id and p2.pathId = t5.id and "
    u"p2.hashId = b5.id and d1.heurId = ? order by d1.timestamp, d1.id limit ? offset ?;";
inline constexpr char16_t DetectSelectRecordsByIds[] =
    u"select d1.id, d1.heurId, b1.blob as userId , t2.text as srcObjPath, b2.blob as srcObjHash, "
    u"t3.text as dstObjPath, b3.blob as dstObjHash , t4.text as srcProcPath, b4.blob as srcProcHash, "
    u"t5.text as dstProcPath, b5.blob as dstProcHash , d1.timestamp, t1.text as verdictName, d1.count, "
    u"d1.type from detect d1, blob b1, object o1, object o2, process p1, process p2 , text t1, text t2, "
    u"blob b2, text t3, blob b3, text t4, blob b4, text t5, blob b5 where d1.type = 0 and d1.id in (?, "
    u"?, ?, ?, ?, ?, ?, ?, ?, ?) and d1.userId = b1.id and d1.srcObjId = o1.id and d1.dstObjId = o2.id "
    u"and d1.srcProcId = p1.id and d1.dstProcId = p2.id and d1.verdictId = t1.id and o1.pathId = t2.id "
    u"and o1.hashId = b2.id and o2.pathId = t3.id and o2.hashId = b3.id and p1.pathId = t4.id and "
    u"p1.hashId = b4.id and p2.pathId = t5.id and p2.hashId = b5.id order by d1.timestamp, d1.id";
inline constexpr char16_t DetectSelectRecordsByCookie[] =
    u"select d1.id, d1.heurId, b1.blob as userId , t2.text as srcObjPath, b2.blob as srcObjHash, "
    u"t3.text as dstObjPath, b3.blob as dstObjHash , t4.text as srcProcPath, b4.blob as srcProcHash, "
    u"t5.text as dstProcPath, b5.blob as dstProcHash , d1.timestamp, t1.text as verdictName, d1.count, "
    u"d1.type from temp.tmpId tt, detect d1, blob b1, object o1, object o2, process p1, process p2 , "
    u"text t1, text t2, blob b2, text t3, blob b3, text t4, blob b4, text t5, blob b5 where d1.type = 0 "
    u"and tt.cookie = ? and d1.id = tt.id and d1.userId = b1.id and d1.srcObjId = o1.id and d1.dstObjId "
    u"= o2.id and d1.srcProcId = p1.id and d1.dstProcId = p2.id and d1.verdictId = t1.id and o1.pathId "
    u"= t2.id and o1.hashId = b2.id and o2.pathId = t3.id and o2.hashId = b3.id and p1.pathId = t4.id "
    u"and p1.hashId = b4.id and p2.pathId = t5.id and p2.hashId = b5.id order by d1.timestamp, d1.id "
    u"limit ?;";
inline constexpr char16_t DetectSelectRecords[] =
    u"select d1.id, d1.heurId, b1.blob as userId , t2.text as srcObjPath, b2.blob as srcObjHash, "
    u"t3.text as dstObjPath, b3.blob as dstObjHash , t4.text as srcProcPath, b4.blob as srcProcHash, "
    u"t5.text as dstProcPath, b5.blob as dstProcHash , d1.timestamp, t1.text as verdictName, d1.count, "
    u"d1.type from detect d1, blob b1, object o1, object o2, process p1, process p2 , text t1, text t2, "
    u"blob b2, text t3, blob b3, text t4, blob b4, text t5, blob b5 where d1.type = 0 and d1.userId = "
    u"b1.id and d1.srcObjId = o1.id and d1.dstObjId = o2.id and d1.srcProcId = p1.id and d1.dstProcId = "
    u"p2.id and d1.verdictId = t1.id and o1.pathId = t2.id and o1.hashId = b2.id and o2.pathId = t3.id "
    u"and o2.hashId = b3.id and p1.pathId = t4.id and p1.hashId = b4.id and p2.pathId = t5.id and "
    u"p2.hashId = b5.id order by d1.timestamp, d1.id limit ? offset ?;";
inline constexpr char16_t DetectSelectCheckRecords[] =
    u"select d1.id, d1.heurId, b1.blob as userId , t2.text as srcObjPath, b2.blob as srcObjHash, "
    u"t3.text as dstObjPath, b3.blob as dstObjHash , t4.text as srcProcPath, b4.blob as srcProcHash, "
    u"t5.text as dstProcPath, b5.blob as dstProcHash , d1.timestamp, t1.text as verdictName, d1.count, "
    u"d1.type from detect d1, blob b1, object o1, object o2, process p1, process p2 , text t1, text t2, "
    u"blob b2, text t3, blob b3, text t4, blob b4, text t5, blob b5 where d1.type in (0, 2) and "
    u"d1.userId = b1.id and d1.srcObjId = o1.id and d1.dstObjId = o2.id and d1.srcProcId = p1.id and "
    u"d1.dstProcId = p2.id and d1.verdictId = t1.id and o1.pathId = t2.id and o1.hashId = b2.id and "
    u"o2.pathId = t3.id and o2.hashId = b3.id and p1.pathId = t4.id and p1.hashId = b4.id and p2.pathId "
    u"= t5.id and p2.hashId = b5.id";
inline constexpr char16_t DetectSelectIds[] =
    u"select id from detect where type = 0 order by timestamp, id limit ? offset ?;";
inline constexpr char16_t DetectSelectIdsByHeur[] =
    u"select id from detect where type = 0 and heurId = ? order by timestamp, id limit ? offset ?;";
inline constexpr char16_t DetectSelectIdHeurByIds[] =
    u"select d1.id, d1.heurId from detect d1 where d1.id in (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) and d1.type "
    u"= 0;";
inline constexpr char16_t DetectSelectIdHeurByCookie[] =
    u"select d1.id, d1.heurId from temp.tmpId tt, detect d1 where tt.cookie = ? and d1.id = tt.id and "
    u"d1.type = 0;";
inline constexpr char16_t DetectInsert[] =
    u"insert into detect (id, heurId, userId, srcObjId, dstObjId, srcProcId, dstProcId, type, "
    u"timestamp, verdictId, count) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
inline constexpr char16_t DetectUpdate[] =
    u"update detect set type = ?, timestamp = ?, verdictId = ?, count = ? where id = ?;";
inline constexpr char16_t DetectUpdateTypeByIds[] =
    u"update detect set type = ? where id in (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
inline constexpr char16_t DetectUpdateTypeByCookie[] =
    u"update detect set type = ? where id in (select id from temp.tmpId where cookie = ?);";

// Statements of DatasetDetectExt.
inline constexpr char16_t DetectExtSelectId[] =
    u"select id from detectExt where detectId = ? and heurSubId = ?;";
inline constexpr char16_t DetectExtSelectLatestData[] =
    u"select d1.data from detectExt d1, detect d2 where d1.detectId = d2.id and d2.type = 0 and "
    u"d2.heurId = ? and d1.heurSubId = ? order by d1.timestamp desc, d1.id desc limit 1;";
inline constexpr char16_t DetectExtCountByHeur[] =
    u"select count(*) from detect d, detectExt e where d.id = e.detectId and d.type in (0, 2) and "
    u"d.heurId = ?;";
inline constexpr char16_t DetectExtCountByHeurBefore[] =
    u"select count(*) from detect d, detectExt e where d.id = e.detectId and d.type in (0, 2) and "
    u"d.heurId = ? and e.timestamp < ?;";
inline constexpr char16_t DetectExtInsert[] =
    u"insert into detectExt (id, detectId, heurSubId, timestamp, data) values (?, ?, ?, ?, ?);";
inline constexpr char16_t DetectExtUpdate[] = u"update detectExt set timestamp = ?, data = ? where id = ?;";
inline constexpr char16_t DetectExtMarkAllByHeur[] =
    u"insert into temp.tmpId (cookie, id, heurId, type, extId) select ?, d.id, d.heurId, d.type, e.id "
    u"as extId from detect d, detectExt e where d.id = e.detectId and d.heurId = ?;";
inline constexpr char16_t DetectExtMarkOldestByHeur[] =
    u"insert into temp.tmpId (cookie, id, heurId, type, extId) select ?, d.id, d.heurId, d.type, e.id "
    u"as extId from detect d, detectExt e where d.id = e.detectId and d.type in (0, 2) and d.heurId = ? "
    u"order by e.timestamp, e.id limit ?;";
inline constexpr char16_t DetectExtDeleteByCookie[] =
    u"delete from detectExt where id in (select t.extId from temp.tmpId t where t.cookie = ?);";

// Statements of DatasetEjectedData.
inline constexpr char16_t EjectedDataSelectData[] =
    u"select data from ejectedData where heurId = ? and heurSubId = ?;";
inline constexpr char16_t EjectedDataSaveLatest[] =
    u"insert or replace into ejectedData (heurId, heurSubId, data) select heurId, heurSubId, data from "
    u"(select heurId, heurSubId, data, max(timestamp) from (select d.heurId, e.heurSubId, e.timestamp, "
    u"e.data from detect d, detectExt e where d.id = e.detectId and d.type = 0 and d.heurId = ?) group "
    u"by heurId, heurSubId);";

// Run after every opening. The write-ahead log, which stays with the file once set, holds through
// a death and through a power cut: a commit is whole in it or absent, and with synchronous =
// normal it is synced before any checkpoint writes its pages into the file, so the file stays
// whole and holds every commit up to some point (the last ones before a power cut may be lost).
// A log written with the journal in memory turns to it at its next opening.
// The write-ahead log's file keeps the size its largest change gave it (an opening that adds
// indexes to a large log grows it past 17 MB) until the last connection closes; past 8 MiB a
// checkpoint cuts it back, which the usual 4 MB of a checkpoint's worth of saves never reaches.
inline constexpr char16_t OpeningPragmas[] =
    u"pragma synchronous = normal;pragma temp_store = memory;pragma journal_mode = wal;pragma "
    u"journal_size_limit = 8388608;pragma foreign_keys = on;";

// Whether a file that the statements do not fit holds any table, that is anything to keep.
inline constexpr char16_t TableCount[] = u"select count(*) from sqlite_master where type = 'table';";

// Run on a new file before any table exists: encoding and auto-vacuum mode are fixed then.
inline constexpr char16_t BuildPragmas[] = u"pragma encoding = 'utf-16';pragma auto_vacuum = incremental;";

// A trimming transaction frees its pages at once, then goes back to incremental mode.
inline constexpr char16_t AutoVacuumFull[] = u"pragma auto_vacuum = full;";
inline constexpr char16_t AutoVacuumIncremental[] = u"pragma auto_vacuum = incremental;";

// After detail rows were removed: records without detail rows, then whatever nothing names any
// more. Each step deletes only unreferenced rows, so the foreign keys hold throughout. Its
// sub-selects read whole tables, so it runs as it stands only after another connection of the file
// committed, whose rows this connection holds no notes of; otherwise CleanUpCandidatesScript
// deletes the same rows (the tests hold the two side by side).
inline constexpr char16_t CleanUp[] =
    u"delete from detect where id not in (select detectId from detectExt);delete from process where id "
    u"not in (select srcProcId from detect union all select dstProcId from detect);delete from object "
    u"where id not in (select srcObjId from detect union all select dstObjId from detect);delete from "
    u"text where id not in (select verdictId from detect union all select pathId from object union all "
    u"select pathId from process);delete from blob where id not in (select userId from detect union all "
    u"select hashId from object union all select hashId from process);";

// Indexes beside the given ones, never in place of them: a file that has them is the same file to
// whatever reads or writes the given tables, and one without them (an older log) gains them at its
// next opening. Without them the cost of a removal and of a page grows with the whole log: deleting
// a blob, object or process makes the foreign-key check look for records, objects and processes
// that name it (a scan of the table for each row deleted), the narrowed clean-up looks for the
// records that name a text as their verdict, and the page of all heuristics sorts every active
// record where it can walk their time stamps instead.
inline constexpr char16_t AddedIndexes[] =
    u"create index if not exists idx_detect_userId on detect(userId);create index if not exists "
    u"idx_detect_srcObjId on detect(srcObjId);create index if not exists idx_detect_dstObjId on "
    u"detect(dstObjId);create index if not exists idx_detect_srcProcId on detect(srcProcId);create "
    u"index if not exists idx_detect_dstProcId on detect(dstProcId);create index if not exists "
    u"idx_object_hashId on object(hashId);create index if not exists idx_process_hashId on "
    u"process(hashId);create index if not exists idx_detect_verdictId on detect(verdictId);create "
    u"index if not exists idx_detect_timestamp on detect(timestamp);";

// Moves when another connection commits to the file, never with this connection's own commits.
inline constexpr char16_t DataVersion[] = u"pragma data_version;";

// Made right after temp.tmpId: with the time-stamp index, a select joined with temp.tmpId would
// otherwise walk the whole log in time-stamp order and look each record up among the marks.
inline constexpr char16_t TempIdIndex[] = u"create index temp.idx_tmpId on tmpId(cookie);";

// The clean-up's candidates, kept by the connection itself: every row that may have lost its
// last reference since the last clean-up (kind 0 a record, 1 a process, 2 an object, 3 a text,
// 4 a blob). Triggers note the rows that a deletion or a replaced verdict leaves possibly unnamed;
// at opening, the texts that nothing names already (a verdict replaced before the file was
// closed) are noted, as the given script would delete them at its next run; most texts are paths,
// so the path look-ups come first and settle them. Other kinds of rows are never left unnamed
// between clean-ups, since every removal runs one in its own transaction.
inline constexpr char16_t CleanUpCandidates[] =
    u"create temp table cleanUp (kind integer, id integer, primary key(kind, id)) without rowid;"
    u"create temp trigger cleanUpDetectExt after delete on main.detectExt begin insert or ignore into "
    u"cleanUp values (0, old.detectId); end;"
    u"create temp trigger cleanUpDetect after delete on main.detect begin insert or ignore into "
    u"cleanUp values (1, old.srcProcId), (1, old.dstProcId), (2, old.srcObjId), (2, old.dstObjId), "
    u"(3, old.verdictId), (4, old.userId); end;"
    u"create temp trigger cleanUpVerdict after update of verdictId on main.detect when old.verdictId is "
    u"not new.verdictId begin insert or ignore into cleanUp values (3, old.verdictId); end;"
    u"create temp trigger cleanUpObject after delete on main.object begin insert or ignore into "
    u"cleanUp values (3, old.pathId), (4, old.hashId); end;"
    u"create temp trigger cleanUpProcess after delete on main.process begin insert or ignore into "
    u"cleanUp values (3, old.pathId), (4, old.hashId); end;"
    u"insert or ignore into temp.cleanUp select 3, id from text t where not exists (select 1 from "
    u"object where pathId = t.id) and not exists (select 1 from process where pathId = t.id) and not "
    u"exists (select 1 from detect where verdictId = t.id);";

// The clean-up as run: the given script's five deletes in its order, each over the candidates only
// (the rows deleted by one step become candidates of the next), so a removal costs what it
// removes, not what the log holds. It deletes the rows that CleanUp deletes.
inline constexpr char16_t CleanUpCandidatesScript[] =
    u"delete from detect where id in (select id from temp.cleanUp where kind = 0) and not exists "
    u"(select 1 from detectExt where detectId = detect.id);"
    u"delete from process where id in (select id from temp.cleanUp where kind = 1) and not exists "
    u"(select 1 from detect where srcProcId = process.id) and not exists (select 1 from detect where "
    u"dstProcId = process.id);"
    u"delete from object where id in (select id from temp.cleanUp where kind = 2) and not exists "
    u"(select 1 from detect where srcObjId = object.id) and not exists (select 1 from detect where "
    u"dstObjId = object.id);"
    u"delete from text where id in (select id from temp.cleanUp where kind = 3) and not exists "
    u"(select 1 from detect where verdictId = text.id) and not exists (select 1 from object where "
    u"pathId = text.id) and not exists (select 1 from process where pathId = text.id);"
    u"delete from blob where id in (select id from temp.cleanUp where kind = 4) and not exists "
    u"(select 1 from detect where userId = blob.id) and not exists (select 1 from object where "
    u"hashId = blob.id) and not exists (select 1 from process where hashId = blob.id);"
    u"delete from temp.cleanUp;";

// clang-format on

}  // namespace sql

}  // namespace zd
