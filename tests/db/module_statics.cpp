// The database layer's registry of open logs for this binary, which links the layer without the
// library's module unit that defines it there.
#include <db/open_logs.h>

namespace db {

OpenLogs ProcessOpenLogs;

}  // namespace db
