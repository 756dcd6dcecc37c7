/*
 * Writes the trace record of a failed check and, in the throwing variants, raises the exception
 * right after the record.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/runtime_error.h>
#include <component/oxq/rtl/trace.h>

#include <stdexcept>

namespace oxq::check::detail {

void ReportCondition(const Site& site, trace::Level level, const char* message) noexcept {
    OXQ_TRACE(site.tracer, level, site.function) << message;
}

void ReportFailedCall(const Site& site, trace::Level level, result_t res, const char* message) noexcept {
    OXQ_TRACE(site.tracer, level, site.function) << message << trace::Result{res};
}

// The record goes out at ThrowLevel, while the caller's level travels inside the exception, where
// vx::TraceAndTranslateException reads it back for its own record.
void ThrowFailedCall(const Site& site, trace::Level level, result_t res, const char* text) {
    OXQ_TRACE(site.tracer, ThrowLevel, site.function) << "~throw~, res: " << trace::Result{res};
    throw vx::runtime_error(text, level, res);
}

void ThrowCondition(const Site& site, const char* text) {
    OXQ_TRACE(site.tracer, ThrowLevel, site.function) << "~throw~";
    throw std::runtime_error(text);
}

}  // namespace oxq::check::detail
