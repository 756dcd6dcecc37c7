#pragma once
// Vector operations that answer with a result code instead of throwing: what the host calls
// through the vector objects of the serialization descriptors.

#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/types.h>
#include <component/oxq/rtl/vector.h>

#include <cstdint>

namespace oxq::detail {

// Makes the size of `vector` `n`: below the size the elements from n to the end are destroyed in
// order and the buffer stays; above it n - size value-initialised elements are appended through a
// new buffer, even when the capacity would suffice. 0, or the code of the exception that stopped
// it (silent ExceptionToResult: 0x80000041 for std::length_error and std::bad_alloc), with the
// vector unchanged. Never throws.
template <class T, class A>
result_t ResizeVector(types::vector_t<T, A>& vector, std::uint32_t n) noexcept {
    try {
        const std::uint32_t size = vector.size();
        if (n < size) {
            vector.truncate(n);
        } else if (n > size) {
            vector.appendReallocating(n - size);
        }
        return 0;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace oxq::detail
