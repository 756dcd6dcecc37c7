#pragma once
// Reads "zd.db" with SQLite directly, on a connection of its own, after the component let the
// file go (or beside a connection the test holds): integrity, a dump of every row, one query.

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace stress {

// The rows a query gave, each column as text (NULL as "NULL", a blob in hexadecimal), or the
// error that stopped it.
struct Rows {
    bool ok = false;
    std::string error;
    std::vector<std::vector<std::string>> rows;
};

// Runs `sql` on `db`.
Rows Query(sqlite3* db, const std::string& sql);
// Runs `sql` on the file read-only; a file that does not open gives the error.
Rows Query(const std::filesystem::path& file, const std::string& sql);

// "ok", or what "pragma integrity_check" found, or the error that stopped it.
std::string IntegrityCheck(const std::filesystem::path& file);
// The same for "pragma <check>": quick_check, or foreign_key_check ("ok" when it gives no row).
std::string Check(const std::filesystem::path& file, const std::string& check);

// Every row of the log's seven tables in id order, one line each, prefixed by its table: two
// files hold the same log when their dumps are equal. `ok` false when a table cannot be read.
// With `reachedOnly`, a text, blob, object or process row only when a row of the log refers to
// it: an interned value that nothing refers to is seen by no query, and the next save that
// interns the same value takes it.
Rows Dump(const std::filesystem::path& file, bool reachedOnly = false);

// The single number a query like "select count(*) ..." gives; -1 when it fails.
long long Number(const std::filesystem::path& file, const std::string& sql);

}  // namespace stress
