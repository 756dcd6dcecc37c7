#pragma once
// Environment-variable expansion through the host's environment service.

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/string.h>

namespace vx {

// Expands the references ("%DataRoot%") in the NUL-terminated `source` into `destination` through
// the locator's IEnvironment. False when the locator has no environment service or the expansion
// fails; each failure is traced at level 300 through the module-wide tracer. Never throws.
bool expandEnvironmentStrings(oxq::IServiceLocator* locator, const char16_t* source,
                              oxq::string16_t& destination) noexcept;

}  // namespace vx
