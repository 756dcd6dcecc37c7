// Temporary home of the storage defaults: they belong in the module's one translation unit of
// process-wide objects, between the database library guard and the tracer lock, and move there
// once that unit exists. Within this unit they are built in declaration order and destroyed in
// the reverse order, as the module's order asks.
#include <storage/defaults.h>

namespace zd {

const vx::heuristic_detect_log::EventObjectInfo DefaultObjectInfo{};
const vx::heuristic_detect_log::EventObjectInfo DefaultProcessInfo{};

}  // namespace zd
