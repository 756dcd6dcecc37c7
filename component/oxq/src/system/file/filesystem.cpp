/*
 * Brings the path into absolute long form first and passes it on for creation only if that worked;
 * otherwise the conversion's error is the answer.
 */
#include <component/oxq/system/file/detail/filesystem_impl.h>
#include <component/oxq/system/file/filesystem.h>

namespace oxq::filesystem {

result_t CreateDirectoryRecursively(const string16_t& path) noexcept {
    detail::PathResult longPath = detail::TryMakeAbsoluteLongPath(path);
    if (longPath.IsError()) {
        return longPath.Error();
    }
    return detail::CreateDirectoryRecursivelyImpl(longPath.Path());
}

}  // namespace oxq::filesystem
