#pragma once
// The framework's contract violations. The component throws none of them; ExceptionToResult gives
// each its own code (0x80000073 to 0x80000075) so that a violation in a framework piece is told
// apart from an ordinary failure.

#include <component/oxq/rtl/exception.h>

#include <utility>

namespace oxq::contract {

// A precondition of the callee did not hold.
class RequireViolation : public ExceptionBase<RequireViolation, Exception> {
public:
    RequireViolation(const char* file, std::uint32_t line, string16_t message = string16_t()) noexcept
        : ExceptionBase(file, line, std::move(message)) {}
    const char* what() const noexcept override { return "RequireViolation"; }
};

// An invariant of an object did not hold.
class InvariantViolation : public ExceptionBase<InvariantViolation, Exception> {
public:
    InvariantViolation(const char* file, std::uint32_t line, string16_t message = string16_t()) noexcept
        : ExceptionBase(file, line, std::move(message)) {}
    const char* what() const noexcept override { return "InvariantViolation"; }
};

// A postcondition of the callee did not hold.
class EnsureViolation : public ExceptionBase<EnsureViolation, Exception> {
public:
    EnsureViolation(const char* file, std::uint32_t line, string16_t message = string16_t()) noexcept
        : ExceptionBase(file, line, std::move(message)) {}
    const char* what() const noexcept override { return "EnsureViolation"; }
};

}  // namespace oxq::contract
