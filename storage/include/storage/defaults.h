#pragma once
// The process-wide starting values from which a record's object and process infos are read: an
// empty path and the all-zero hash, which also serves as "no hash" when hashes are compared.
// Defined with the module's other process-wide objects, built DefaultObjectInfo first and
// destroyed in the reverse order.

#include <interfaces/event_records.h>

namespace zd {

extern const vx::heuristic_detect_log::EventObjectInfo DefaultObjectInfo;
extern const vx::heuristic_detect_log::EventObjectInfo DefaultProcessInfo;

}  // namespace zd
