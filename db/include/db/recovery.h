#pragma once
// What an opening does about a log that may be damaged. The file is written through SQLite's
// write-ahead log with syncs at its checkpoints, so neither a death nor a power cut tears it; what
// is left is damage of the disk's own, which is judged, never guessed: a failure that may pass
// (a read error, a full disk, a busy file) leaves the log alone, damage is confirmed by a second
// look on a fresh connection, and a log that really is damaged is moved aside, with its side
// files, for support to look at, never deleted.
//
// The damage mark is the header's user version, which the log's own tables leave at 0: a
// connection that met a damaged page leaves it set, and the next opening checks the whole file
// before it uses it. Logs written before the write-ahead log carry the same mark from a run that
// ended without closing, as such a run could tear them; they are checked too.

#include <db/database.h>
#include <db/exception.h>

#include <string>

namespace db::recovery {

// What a failure of an opening says about the file.
enum class Verdict {
    // Nothing about the file (an I/O error, a full disk, a busy or locked file, no memory, no
    // rights, or a file that is there but would not open): the start fails and every file stays.
    Keep,
    // Damage, should a second look on a fresh connection agree (ConfirmDamage).
    Confirm,
    // No log to lose (no file at the name), or a file whose tables do not fit the statements.
    Rebuild,
};

// `fileExists`: something is at the log's name. `whilePreparing`: the failure came as the opening
// prepared the log's statements, where SQLITE_ERROR means a missing table or column.
Verdict Judge(const Exception& failure, bool fileExists, bool whilePreparing) noexcept;

// Whether anything is at the log's name.
bool Exists(const char16_t* fileName);

// Whether the log carries the damage mark. Throws db::Exception.
bool Marked(Database& database);
// Sets the mark, for a connection that met a damaged page; a failure is dropped (the next
// opening then meets the damage itself).
void Mark(Database& database) noexcept;
// Clears it once the file checked whole. Throws db::Exception.
void ClearMark(Database& database);

// Reads the whole file through SQLite's integrity check (every page, and every index against its
// table) and its foreign-key check. Throws db::Exception with SQLITE_CORRUPT and the first finding
// as its text when the file is not whole, or the failure that stopped a check (a page that could
// not be read is such a failure, not a finding).
void CheckWhole(Database& database);

// The second look at a file an opening found damaged: a fresh connection loads the schema and
// checks the file whole. True when it finds the damage too, false when the file reads whole (a
// read error that did not repeat). Throws the failure of a look that could not finish.
bool ConfirmDamage(const char16_t* fileName);

// The name a damaged log is moved to.
std::u16string DamagedName(const char16_t* fileName);

// Clears the way for a new log at `fileName`. With `keep`, and a log there, the log and its side
// files (its write-ahead log and rollback journal) are moved to DamagedName, replacing the copy an
// earlier damage left there; without (a file that holds no table, or none) they are removed. The
// shared-memory index goes either way: SQLite rebuilds it from the write-ahead log. Throws std::runtime_error
// when the way is not clear, as a side file left behind would be replayed onto the new log.
// Every connection of this process to the file must be closed first (Windows refuses to move or
// delete an open file).
// Answers whether it moved the log.
bool SetAside(const char16_t* fileName, bool keep);

}  // namespace db::recovery
