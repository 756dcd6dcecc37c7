#include <db/recovery.h>
#include <db/statement_impl.h>
#include <platform/win32.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace db::recovery {

namespace {

bool isDamage(int code) noexcept {
    return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB;
}

// What SQLite's integrity check found: its first row ("ok" when it found nothing). The check
// reports a page that it could not read as a finding, not as its own failure: such a page says
// nothing about the file, and `unread` takes the code of the failed read (an I/O error when the
// finding names none).
std::string integrityFinding(sqlite3* connection, int& unread) {
    StatementImpl check(connection, u"pragma integrity_check;", false);
    std::string first;
    unread = SQLITE_OK;
    while (check.Step()) {
        const unsigned char* text = sqlite3_column_text(check.Handle(), 0);
        const std::string finding = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        if (first.empty()) {
            first = finding;
        }
        static constexpr char Code[] = "unable to get the page. error code=";
        if (const auto at = finding.find(Code); at != std::string::npos) {
            unread = std::atoi(finding.c_str() + at + sizeof Code - 1);
        } else if (finding.find("failed to get page") != std::string::npos) {
            unread = SQLITE_IOERR;
        }
    }
    return first.empty() ? "ok" : first;
}

// The first violation that "pragma foreign_key_check" lists: table, row id, referenced table and
// constraint number; empty when there is none.
std::string foreignKeyFinding(sqlite3* connection) {
    StatementImpl check(connection, u"pragma foreign_key_check;", false);
    std::string finding;
    if (check.Step()) {
        for (int c = 0; c < sqlite3_column_count(check.Handle()); ++c) {
            const unsigned char* text = sqlite3_column_text(check.Handle(), c);
            finding += (c != 0 ? " " : "") +
                       std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
    }
    return finding;
}

LPCWSTR win(const std::u16string& name) {
    return reinterpret_cast<LPCWSTR>(name.c_str());
}

bool exists(const std::u16string& name) {
    return GetFileAttributesW(win(name)) != INVALID_FILE_ATTRIBUTES;
}

// The log's own file and its side files, the ones that hold content first.
constexpr const char16_t* KeptSuffixes[] = {u"", u"-wal", u"-journal"};
constexpr char16_t IndexSuffix[] = u"-shm";

void removeFile(const std::u16string& name) {
    if (exists(name) && !DeleteFileW(win(name)) && exists(name)) {
        throw std::runtime_error("a file of the log could not be removed");
    }
}

}  // namespace

Verdict Judge(const Exception& failure, bool fileExists, bool whilePreparing) noexcept {
    if (failure.IsCantOpen()) {
        return fileExists ? Verdict::Keep : Verdict::Rebuild;
    }
    if (isDamage(failure.ErrorCode()) || isDamage(failure.ResultCode())) {
        return Verdict::Confirm;
    }
    if (failure.IsTransient()) {
        return Verdict::Keep;
    }
    if (whilePreparing && (failure.ErrorCode() & 0xFF) == SQLITE_ERROR) {
        return Verdict::Rebuild;
    }
    return Verdict::Keep;
}

bool Exists(const char16_t* fileName) {
    return exists(fileName);
}

bool Marked(Database& database) {
    return database.ExecuteScalar(u"pragma user_version;") != 0;
}

void Mark(Database& database) noexcept {
    try {
        database.ExecuteScript(u"pragma user_version = 1;");
    } catch (...) {
        // The next opening meets the damage itself, as the page stays damaged.
    }
}

void ClearMark(Database& database) {
    database.ExecuteScript(u"pragma user_version = 0;");
}

void CheckWhole(Database& database) {
    // The quick check reads every page but compares no index with its table, and damage mostly
    // leaves an index that disagrees with its table. Rows whose referenced row is missing pass
    // both, and only the foreign-key check finds them.
    sqlite3* connection = database.Connection();
    int unread = SQLITE_OK;
    std::string finding = integrityFinding(connection, unread);
    if (unread != SQLITE_OK && !isDamage(unread)) {
        throw Exception(finding.c_str(), unread, unread);
    }
    if (finding == "ok") {
        finding = foreignKeyFinding(connection);
        if (finding.empty()) {
            return;
        }
        finding = "foreign key violation: " + finding;
    }
    throw Exception(finding.c_str(), SQLITE_CORRUPT, SQLITE_CORRUPT);
}

bool ConfirmDamage(const char16_t* fileName) {
    const auto database = Database::Create(fileName);
    try {
        (void)database->ExecuteScalar(u"select count(*) from sqlite_master;");
        CheckWhole(*database);
    } catch (const Exception& e) {
        if (isDamage(e.ErrorCode()) || isDamage(e.ResultCode())) {
            return true;
        }
        throw;
    }
    return false;
}

std::u16string DamagedName(const char16_t* fileName) {
    return std::u16string(fileName) + u".damaged";
}

bool SetAside(const char16_t* fileName, bool keep) {
    const std::u16string log(fileName);
    keep = keep && exists(log);
    if (keep) {
        // Only the newest damaged copy is kept, so that the disk does not fill.
        const std::u16string damaged = DamagedName(fileName);
        for (const char16_t* suffix : KeptSuffixes) {
            removeFile(damaged + suffix);
        }
        removeFile(damaged + IndexSuffix);
        // The file itself first, which Windows refuses while another program holds it; should a
        // side file refuse after it, what moved goes back, as a log parted from its write-ahead
        // log is another log.
        int moved = 0;
        for (const char16_t* suffix : KeptSuffixes) {
            const std::u16string from = log + suffix;
            if (exists(from) && !MoveFileExW(win(from), win(damaged + suffix), MOVEFILE_REPLACE_EXISTING)) {
                while (moved-- > 0) {
                    const char16_t* back = KeptSuffixes[moved];
                    (void)MoveFileExW(win(damaged + back), win(log + back), 0);
                }
                throw std::runtime_error("the damaged log could not be moved aside");
            }
            ++moved;
        }
    } else {
        for (const char16_t* suffix : KeptSuffixes) {
            removeFile(log + suffix);
        }
    }
    removeFile(log + IndexSuffix);
    return keep;
}

}  // namespace db::recovery
