#pragma once
// JSON texts (RFC 8259) read with nlohmann's parser into a small tree, enough for one detection
// per line: strings come out as UTF-16, numbers as their literal text for the caller to
// range-check.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zdhost::json {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string number;  // the literal, as written
    std::u16string string;
    std::vector<Value> items;
    std::vector<std::pair<std::u16string, Value>> members;  // in order; names are unique
};

// Reads exactly one value from `text` (white space around it allowed). False for malformed
// input, with `error` naming the fault: bad syntax, invalid UTF-8, a control character or an
// unpaired surrogate in a string (each with its 1-based column), a repeated member name, or
// nesting deeper than MaxDepth.
bool Parse(std::string_view text, Value& value, std::string& error);

inline constexpr std::size_t MaxDepth = 32;

}  // namespace zdhost::json
