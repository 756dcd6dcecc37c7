#pragma once
// The component's check forms. Each traces one line "zd", TAB, the site's function, TAB and a
// message whose text is the source text of the checked condition or call, so no call site formats
// a message of its own; each evaluates its argument exactly once, and nothing is formatted when
// the tracer refuses the level. Levels are oxq::trace::Level values, never numbers.
//
//   namespace levels = oxq::trace::levels;
//
//   oxq::result_t Reader::Read(std::uint32_t limit, Item* items) noexcept {
//       const oxq::check::Site site{"zd::Reader::Read"};  // the module-wide tracer
//       // 1. precondition, named by its failing condition: traces "expr: 'limit == 0'" at 700
//       //    and returns 0x80000046
//       OXQ_RETURN_IF(site, levels::Info, limit == 0, oxq::results::InvalidArgument);
//       try {
//           // 2. call result: on failure traces "expr: 'm_source->Open()' failed with res: "
//           //    and the code at 500; the result is the caller's to act on
//           const oxq::result_t res = OXQ_LOG_IF_FAILED(site, levels::Error, m_source->Open());
//           // 3. throwing check: on failure traces "~throw~, res: " and the code at 700, then
//           //    throws vx::runtime_error("expr: 'm_source->Fill(items)' failed", Error, code)
//           OXQ_THROW_IF_FAILED(site, levels::Error, m_source->Fill(items));
//           // 4. throwing condition, for a state that cannot go on: traces "~throw~" at 700, then
//           //    throws std::runtime_error("expr: 'count > limit'")
//           OXQ_THROW_IF(site, count > limit);
//           ...
//       }
//       OXQ_CATCH_RETURN(site.function)
//   }
//
// The main object's own operations trace through its own tracer:
//   const oxq::check::Site site{m_tracer.get(), "zd::Zandrel::Construct"};
// A call fails when its result is negative (oxq::Failed).

#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/runtime_error.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/trace_level.h>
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
inline constexpr trace::Level ThrowLevel = trace::Level::Info;

namespace detail {

// Out of line so that a check costs its callers only a test and a call.

// Traces `message` (the whole text) at `level`.
void ReportCondition(const Site& site, trace::Level level, const char* message) noexcept;

// Traces `message`, then `res` in 8 hexadecimal digits, at `level`.
void ReportFailedCall(const Site& site, trace::Level level, result_t res, const char* message) noexcept;

// Traces "~throw~, res: " and `res` at ThrowLevel, then throws vx::runtime_error(text, level, res).
[[noreturn]] void ThrowFailedCall(const Site& site, trace::Level level, result_t res, const char* text);

// Traces "~throw~" at ThrowLevel, then throws std::runtime_error(text).
[[noreturn]] void ThrowCondition(const Site& site, const char* text);

// Only a result code passes: a bool or a pointer checked as a call result would read as success
// or failure by accident.
template <class T>
constexpr result_t AsResult(T value) noexcept requires std::is_same_v<T, result_t> {
    return value;
}

inline result_t LogIfFailed(const Site& site, trace::Level level, result_t res,
                            const char* message) noexcept {
    if (Failed(res)) [[unlikely]] {
        ReportFailedCall(site, level, res, message);
    }
    return res;
}

inline result_t ThrowIfFailed(const Site& site, trace::Level level, result_t res, const char* text) {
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
// ThrowLevel (700), then throws vx::runtime_error("expr: '<call>' failed", level, code). An
// expression giving the call's result when it does not fail.
#define OXQ_THROW_IF_FAILED(site, level, call)                                                 \
    ::oxq::check::detail::ThrowIfFailed((site), (level), ::oxq::check::detail::AsResult(call), \
                                        "expr: '" #call "' failed")

// Throwing condition: when the failing `condition` holds, traces "~throw~" at ThrowLevel (700),
// then throws std::runtime_error("expr: '<condition>'"), which the operation's handler traces at
// 500 and answers with 0x8000004B. A statement.
#define OXQ_THROW_IF(site, condition)                                               \
    do {                                                                            \
        if (condition) [[unlikely]] {                                               \
            ::oxq::check::detail::ThrowCondition((site), "expr: '" #condition "'"); \
        }                                                                           \
    } while (false)
