#pragma once
// One execution of a prepared statement: reset (all bindings cleared), bind the values in order at
// indexes 0, 1, 2, ..., step once. Integers are bound as 64-bit values: a signed value widened with
// its sign, an unsigned one with zeros, a 64-bit one as its 64 bits. A byte vector is bound as a
// blob, NULL when empty, without a copy: it must stay unchanged until the statement is reset or
// stepped to its end.

#include <component/oxq/rtl/vector.h>
#include <db/statement.h>

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace db {

namespace detail {

template <class T>
void BindValue(Statement& statement, int index, const T& value) {
    if constexpr (std::same_as<T, oxq::types::vector_t<unsigned char>>) {
        statement.BindBlob(index, value);
    } else {
        static_assert(std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= sizeof(std::int64_t),
                      "ExecuteStatement binds integers of up to 64 bits and byte vectors");
        if constexpr (std::is_signed_v<T>) {
            statement.BindInt64(index, static_cast<std::int64_t>(value));
        } else {
            statement.BindInt64(index, static_cast<std::int64_t>(static_cast<std::uint64_t>(value)));
        }
    }
}

}  // namespace detail

// True when a row is ready. Throws db::Exception as Reset, the binds and Step do.
template <class... Values>
bool ExecuteStatement(Statement& statement, const Values&... values) {
    statement.Reset();
    [[maybe_unused]] int index = 0;
    (detail::BindValue(statement, index++, values), ...);
    return statement.Step();
}

}  // namespace db
