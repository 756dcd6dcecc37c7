/*
 * Resizes a string with zero fill for callers that must not see exceptions: bad_alloc becomes
 * OutOfMemory, others such as length_error become UnspecifiedError.
 */
#include <component/oxq/rtl/result.h>
#include <component/oxq/system/file/detail/try_resize.h>

#include <new>

namespace oxq::filesystem::detail {

result_t TryResize(basic_string_t<char16_t>& text, std::uint32_t count) noexcept {
    try {
        text.resize(count, u'\0');
        return results::NoError;
    } catch (const std::bad_alloc&) {
        return results::OutOfMemory;
    } catch (...) {
        return results::UnspecifiedError;
    }
}

}  // namespace oxq::filesystem::detail
