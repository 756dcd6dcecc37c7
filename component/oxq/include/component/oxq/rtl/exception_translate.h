#pragma once
// The two translations of an exception into a result code, each called once behind a catch:
// - oxq::ExceptionToResult, the framework's: object creation, the vector resize the host calls and
//   the long-path conversion. It knows the framework's exceptions and the contract violations.
// - vx::TraceAndTranslateException, the component's: every host-facing operation. It knows
//   vx::runtime_error and traces under the operation's name through the module-wide tracer.
//
//   oxq::result_t Zandrel::Construct(const EventLogProviderSettings* settings) noexcept {
//       OXQ_RETURN_IF(site, Error, !settings, oxq::results::InvalidArgument);
//       try {
//           ...
//           return 0;
//       }
//       OXQ_CATCH_RETURN("zd::Zandrel::Construct")
//   }
//
// The storage's operations have the same shape without being noexcept: they throw nothing, so a
// slot that only forwards to one needs no try block of its own.
//
// Both rethrow the current exception, so they must be called inside a handler.

#include <component/oxq/rtl/exception.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/trace_level.h>
#include <component/oxq/rtl/types.h>

#include <cstdint>
#include <exception>

namespace oxq {

// Where ExceptionToResult traces: a bare record (no module or function name) of `prefix`, then
// the exception's text, leased from `tracer` at `level`.
struct ExceptionTraceSite {
    ITracer* tracer;     // null: nothing is traced
    const char* prefix;  // null counts as empty
    trace::Level level;
};

// One record at the site: the prefix, then the chain text (Exception::WriteDisplayText).
// Nothing when the site or its tracer is null or the tracer refuses the level.
void TraceException(const ExceptionTraceSite* site, const Exception& exception) noexcept;
// One record at the site: the prefix, then what().
void TraceException(const ExceptionTraceSite* site, const std::exception& exception) noexcept;

// The current exception as a result code, traced at `site` (see TraceException):
//   contract::RequireViolation / InvariantViolation / EnsureViolation: 0x80000073 / 74 / 75;
//   ResultCodeException (GetInterfaceException too): its result, 0x80000040 when that is 0;
//   any other Exception: 0x80000072;
//   std::bad_alloc, std::length_error: 0x80000041;
//   any other std::exception (vx::runtime_error too): 0x80000072;
//   anything else: 0x80000072, not traced.
result_t ExceptionToResult(const ExceptionTraceSite* site) noexcept;

// The same mapping without a trace.
result_t ExceptionToResult() noexcept;

// The silent ExceptionToResult under the name the vector operations call it by.
inline result_t ResultFromCurrentException() noexcept {
    return ExceptionToResult();
}

}  // namespace oxq

namespace vx {

// The current exception as a result code, with one line "zd", TAB, `function`, TAB and:
//   vx::runtime_error: at its level, "error: ", what(), ", res: " and its result; its result;
//   std::bad_alloc: at 500, "error: ", what(); 0x80000041;
//   any other std::exception: at 500, "error: ", what(); 0x8000004B;
//   anything else: at 500, "error: unknown exception"; 0x80000072.
// The line goes through the module-wide tracer; nothing is traced while none is held.
oxq::result_t TraceAndTranslateException(const char* function) noexcept;

}  // namespace vx

// The one boundary of every host-facing operation: closes its try block, so that nothing thrown,
// of whatever type, leaves the slot (a host built with another C++ ABI cannot catch it), and
// answers vx::TraceAndTranslateException(function). A handler, so it follows the try block.
#define OXQ_CATCH_RETURN(function)                         \
    catch (...) {                                          \
        return ::vx::TraceAndTranslateException(function); \
    }
