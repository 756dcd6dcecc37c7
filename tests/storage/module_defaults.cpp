// The storage's process-wide default values and the database layer's registry of open logs for
// this binary, which links the storage without the library's module unit that defines them there.
#include <db/open_logs.h>
#include <storage/defaults.h>

namespace zd {

const vx::heuristic_detect_log::EventObjectInfo DefaultObjectInfo{};
const vx::heuristic_detect_log::EventObjectInfo DefaultProcessInfo{};

}  // namespace zd

namespace db {

OpenLogs ProcessOpenLogs;

}  // namespace db
