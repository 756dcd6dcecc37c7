#pragma once
// Forward declaration of the framework string, for interfaces that pass it by reference.

namespace oxq {
template <class CharT>
class basic_string_t;
using string16_t = basic_string_t<char16_t>;
}  // namespace oxq
