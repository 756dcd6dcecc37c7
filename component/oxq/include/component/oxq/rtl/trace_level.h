#pragma once
// The component's trace levels. A type of their own, so that a trace site or a check names one of
// them and cannot pass a number; the number reaches the host's tracer only when a record is
// leased.

#include <cstdint>

namespace oxq::trace {

enum class Level : std::uint32_t {
    Check = 300,   // failed checks, failed host calls of the framework
    Error = 500,   // caught errors, failed host calls
    Info = 700,    // lifecycle, operations, "~throw~" lines
    Detail = 800,  // per-call detail
};

// The number the host's tracer takes.
constexpr std::uint32_t LevelNumber(Level level) noexcept {
    return static_cast<std::uint32_t>(level);
}

namespace levels {
inline constexpr Level Check = Level::Check;
inline constexpr Level Error = Level::Error;
inline constexpr Level Info = Level::Info;
inline constexpr Level Detail = Level::Detail;
}  // namespace levels

}  // namespace oxq::trace
