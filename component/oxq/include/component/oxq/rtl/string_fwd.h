#pragma once
// Forward declaration of the framework string, for interfaces that pass it by reference.

namespace oxq {
template <class CharT>
class basic_string_t;
using string16_t = basic_string_t<char16_t>;
}  // namespace oxq

// A UTF-16 literal: OXQ_TEXT16("/") is u"/".
#ifndef OXQ_TEXT16
#define OXQ_TEXT16(text) u##text
#endif
