// The storage's process-wide starting values, which the library defines with its other module
// statics; this binary links the storage without the library's module.
#include <storage/defaults.h>

namespace zd {

const vx::heuristic_detect_log::EventObjectInfo DefaultObjectInfo{};
const vx::heuristic_detect_log::EventObjectInfo DefaultProcessInfo{};

}  // namespace zd
