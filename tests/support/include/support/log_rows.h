#pragma once
// The log's tables in the order the tests' dumps list them, and for each the where clause that
// keeps only the rows that a row of the log refers to (empty: every row). An interned value that
// nothing refers to is seen by no query, so two logs that differ only there answer alike.

namespace zd_test {

inline constexpr const char* LogTables[] = {"text",   "blob",      "object",     "process",
                                            "detect", "detectExt", "ejectedData"};

inline constexpr const char* ReachedRows[] = {
    " where id in (select pathId from object union select pathId from process union select verdictId "
    "from detect)",
    " where id in (select hashId from object union select hashId from process union select userId from "
    "detect)",
    " where id in (select srcObjId from detect union select dstObjId from detect)",
    " where id in (select srcProcId from detect union select dstProcId from detect)",
    "",
    "",
    ""};

static_assert(sizeof(LogTables) == sizeof(ReachedRows), "a filter for every table");

}  // namespace zd_test
