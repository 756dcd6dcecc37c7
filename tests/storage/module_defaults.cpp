// The storage's process-wide default values for this binary, which links the storage without the
// library's module unit that defines them there.
#include <storage/defaults.h>

namespace zd {

const vx::heuristic_detect_log::EventObjectInfo DefaultObjectInfo{};
const vx::heuristic_detect_log::EventObjectInfo DefaultProcessInfo{};

}  // namespace zd
