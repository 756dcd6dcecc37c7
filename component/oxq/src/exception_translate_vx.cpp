/*
 * Translates the exception being handled into a result code and traces it through the module's
 * tracer under the given function name. It must run while an exception is being handled, since it
 * rethrows that exception to find its type.
 */
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/runtime_error.h>
#include <component/oxq/rtl/trace.h>

#include <new>

namespace vx {

namespace {

namespace levels = oxq::trace::levels;

}  // namespace

oxq::result_t TraceAndTranslateException(const char* function) noexcept {
    try {
        throw;
    } catch (const vx::runtime_error& e) {
        // Level and code both come from the exception; the handlers below trace at Error and
        // return fixed codes.
        OXQ_TRACE(oxq::module::GetTracer(), e.Level(), function)
            << "error: " << e.what() << ", res: " << oxq::trace::Result{e.Result()};
        return e.Result();
    } catch (const std::bad_alloc& e) {
        OXQ_TRACE(oxq::module::GetTracer(), levels::Error, function) << "error: " << e.what();
        return oxq::results::OutOfMemory;
    } catch (const std::exception& e) {
        // The std::runtime_error thrown by ThrowCondition arrives here, as it carries no code of
        // its own.
        OXQ_TRACE(oxq::module::GetTracer(), levels::Error, function) << "error: " << e.what();
        return oxq::results::UnspecifiedError;
    } catch (...) {
        OXQ_TRACE(oxq::module::GetTracer(), levels::Error, function) << "error: unknown exception";
        return oxq::results::UnknownException;
    }
}

}  // namespace vx
