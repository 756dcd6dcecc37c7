#pragma once
// A counting replacement of the global operator new for tests (library zd_test_new): every
// form of new and delete of the process goes through it, and the Nth allocation from a chosen
// point fails as the form requires (std::bad_alloc, or null for the nothrow forms). Unarmed it
// only counts.

#include <cstdint>

namespace zd_test::new_failure {

// The `nth` allocation from now on (1 = the next) fails; with `persistent` every later one as
// well. Replaces an earlier request and clears Fired().
void Arm(std::uint64_t nth, bool persistent = false) noexcept;
void Disarm() noexcept;
// Whether the armed allocation was reached since the last Arm.
bool Fired() noexcept;
// Blocks handed out by new and not yet deleted, process-wide.
std::int64_t Outstanding() noexcept;

// Arms for its scope; disarms when it ends, however the scope ends.
class Scope {
public:
    Scope(std::uint64_t nth, bool persistent) noexcept { Arm(nth, persistent); }
    ~Scope() { Disarm(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace zd_test::new_failure
