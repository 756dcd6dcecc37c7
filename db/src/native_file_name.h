#pragma once
// The file name SQLite is given: the native form of a Windows path, in UTF-16 for sqlite3_open16.

#include <string>

namespace db::detail {

// On POSIX, `fileName` (a Z:\ path) as the native path; on Windows, unchanged. An empty name stays
// empty on both (SQLite's private temporary database). False when the name has no native form
// (another drive, a forbidden character, a null name).
bool ToSqliteFileName(const char16_t* fileName, std::u16string& sqliteName);

}  // namespace db::detail
