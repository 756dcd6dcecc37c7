#pragma once
// Bytes of a column read in place: first and past-the-end pointer into SQLite's memory, valid until
// the statement is stepped, reset or finalized. Both are null for a NULL or empty value.

#include <cstddef>

namespace db {

struct ByteRange {
    const unsigned char* first = nullptr;
    const unsigned char* end = nullptr;

    std::size_t size() const noexcept { return static_cast<std::size_t>(end - first); }
    bool empty() const noexcept { return first == end; }
};

}  // namespace db
