#pragma once
// A range over elements that the caller owns and has constructed: first and past-the-end pointer.
// Passed by const reference when the callee only reads it; by reference when the callee fills it
// from the front and then moves `last` back to just behind the last element it filled. Elements
// behind the new end stay the caller's, unchanged.

#include <cstddef>

namespace oxq {

template <class T>
struct range_t {
    T* first = nullptr;
    T* last = nullptr;  // one past the last element

    T* begin() const noexcept { return first; }
    T* end() const noexcept { return last; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(last - first); }
    bool empty() const noexcept { return first == last; }

    // Moves the end back so that the range holds its first `count` elements; a count not below
    // the size changes nothing.
    void truncate(std::size_t count) noexcept {
        if (count < size()) last = first + count;
    }
};

// Two pointers on every target.
static_assert(sizeof(range_t<unsigned char>) == 2 * sizeof(void*));

}  // namespace oxq
