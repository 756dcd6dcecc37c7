#pragma once
// The component's own error: a text, the level at which it is traced when translated, and the
// result code the failed operation answers. Thrown by the throwing check (check.h) and turned into
// its code by vx::TraceAndTranslateException (exception_translate.h).

#include <component/oxq/rtl/trace_level.h>
#include <component/oxq/rtl/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vx {

class runtime_error : public std::runtime_error {
public:
    // `level`: Check or Error at the component's throw sites.
    runtime_error(const char* text, oxq::trace::Level level, oxq::result_t result)
        : std::runtime_error(text), m_level(level), m_result(result) {}
    runtime_error(const std::string& text, oxq::trace::Level level, oxq::result_t result)
        : std::runtime_error(text), m_level(level), m_result(result) {}

    oxq::trace::Level Level() const noexcept { return m_level; }
    oxq::result_t Result() const noexcept { return m_result; }

private:
    oxq::trace::Level m_level;
    oxq::result_t m_result;
};

}  // namespace vx
