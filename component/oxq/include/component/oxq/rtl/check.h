#pragma once
// The component's three check forms. Each traces one line "zd", TAB, the site's function, TAB and
// a message whose text is the source text of the checked condition or call, so no call site
// formats a message of its own; each evaluates its argument exactly once, and nothing is
// formatted when the tracer refuses the level.
//
//   oxq::result_t Storage::GetEventRecordsCount(std::uint32_t heurId, std::uint32_t* count) noexcept {
//       const oxq::check::Site site{"zd::Storage::GetEventRecordsCount"};  // module-wide tracer
//       // 1. precondition, named by its failing condition: traces "expr: '!count'" at 700 and
//       //    returns 0x80000046
//       OXQ_RETURN_IF(site, 700, !count, oxq::results::InvalidArgument);
//       try {
//           // 2. call result: on failure traces "expr: 'listener->Ping()' failed with res: 80000045"
//           //    at 500; the result is the caller's to act on
//           const oxq::result_t res = OXQ_LOG_IF_FAILED(site, 500, listener->Ping());
//           // 3. throwing check: on failure traces "~throw~, res: 8000004c" at 700, then throws
//           //    vx::runtime_error("expr: 'oxq::GetInterface(sl, x.Ref())' failed", 500, 0x8000004c)
//           OXQ_THROW_IF_FAILED(site, 500, oxq::GetInterface(sl, x.Ref()));
//           ...
//       } catch (const std::exception&) {
//           return vx::TraceAndTranslateException(site.function);
//       }
//   }
//
// The main object's own operations trace through its own tracer:
//   const oxq::check::Site site{m_tracer.get(), "zd::Zandrel::Construct"};
// A call fails when its result is negative (oxq::Failed).

#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/runtime_error.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/types.h>

#include <cstdint>
#include <type_traits>

namespace oxq::check {

// Where a function's checks trace: a tracer (null: nothing is traced) and the function's
// qualified name, which __func__ does not give.
struct Site {
    // Through the module-wide tracer, as every piece but the main object traces.
    explicit Site(const char* functionName) noexcept : tracer(module::GetTracer()), function(functionName) {}
    Site(ITracer* siteTracer, const char* functionName) noexcept
        : tracer(siteTracer), function(functionName) {}

    ITracer* tracer;
    const char* function;
};

// The level of the "~throw~" line of every throwing check.
inline constexpr std::uint32_t ThrowLevel = 700;

namespace detail {

// Out of line so that a check costs its callers only a test and a call.

// Traces `message` (the whole text) at `level`.
void ReportCondition(const Site& site, std::uint32_t level, const char* message) noexcept;

// Traces `message`, then `res` in 8 hexadecimal digits, at `level`.
void ReportFailedCall(const Site& site, std::uint32_t level, result_t res, const char* message) noexcept;

// Traces "~throw~, res: " and `res` at ThrowLevel, then throws vx::runtime_error(text, level, res).
[[noreturn]] void ThrowFailedCall(const Site& site, std::uint32_t level, result_t res, const char* text);

// Only a result code passes: a bool or a pointer checked as a call result would read as success
// or failure by accident.
template <class T>
constexpr result_t AsResult(T value) noexcept requires std::is_same_v<T, result_t> {
    return value;
}

inline result_t LogIfFailed(const Site& site, std::uint32_t level, result_t res,
                            const char* message) noexcept {
    if (Failed(res)) [[unlikely]] {
        ReportFailedCall(site, level, res, message);
    }
    return res;
}

inline result_t ThrowIfFailed(const Site& site, std::uint32_t level, result_t res, const char* text) {
    if (Failed(res)) [[unlikely]] {
        ThrowFailedCall(site, level, res, text);
    }
    return res;
}

}  // namespace detail

}  // namespace oxq::check

// Precondition: when the failing `condition` holds, traces "expr: '<condition>'" at `level` and
// returns `code` from the enclosing function. A statement.
#define OXQ_RETURN_IF(site, level, condition, code)                                           \
    do {                                                                                      \
        if (condition) [[unlikely]] {                                                         \
            ::oxq::check::detail::ReportCondition((site), (level), "expr: '" #condition "'"); \
            return (code);                                                                    \
        }                                                                                     \
    } while (false)

// Call result: when `call` (an oxq::result_t) fails, traces "expr: '<call>' failed with res: "
// and the code at `level`. An expression giving the call's result.
#define OXQ_LOG_IF_FAILED(site, level, call)                                                 \
    ::oxq::check::detail::LogIfFailed((site), (level), ::oxq::check::detail::AsResult(call), \
                                      "expr: '" #call "' failed with res: ")

// Throwing check: when `call` (an oxq::result_t) fails, traces "~throw~, res: " and the code at
// 700, then throws vx::runtime_error("expr: '<call>' failed", level, code). An expression giving
// the call's result when it does not fail.
#define OXQ_THROW_IF_FAILED(site, level, call)                                                 \
    ::oxq::check::detail::ThrowIfFailed((site), (level), ::oxq::check::detail::AsResult(call), \
                                        "expr: '" #call "' failed")
