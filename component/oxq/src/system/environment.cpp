/*
 * Expands the environment variables in a text through the IEnvironment service of the given
 * locator. Each of the two steps that can fail is traced with its result code, and the caller sees
 * only true or false.
 */
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/trace.h>
#include <component/oxq/system/environment.h>

namespace vx {

namespace {

constexpr char FunctionName[] = "vx::expandEnvironmentStrings";

}  // namespace

bool expandEnvironmentStrings(oxq::IServiceLocator* locator, const char16_t* source,
                              oxq::string16_t& destination) noexcept {
    namespace trace = oxq::trace;
    oxq::objptr_t<oxq::IEnvironment> environment;
    // locator is used without a test, so it must not be null. If the lookup fails, destination
    // keeps its old text.
    const oxq::result_t found =
        locator->GetInterface(oxq::IEnvironment::IID, 0, reinterpret_cast<void**>(environment.Ref()));
    if (oxq::Failed(found)) {
        OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Check, FunctionName)
            << "Cannot get IEnvironment interface, res: " << trace::Result{found};
        return false;
    }
    const oxq::result_t expanded = environment->ExpandEnvironmentVars(source, destination);
    if (oxq::Failed(expanded)) {
        // The trace goes to the module's tracer, so it needs nothing from the locator.
        OXQ_TRACE(oxq::module::GetTracer(), trace::levels::Check, FunctionName)
            << "ExpandEnvironmentVars failed, src: '" << trace::Utf16z{source}
            << "' res: " << trace::Result{expanded};
        return false;
    }
    return true;
}

}  // namespace vx
