#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/result_code_exception.h>
#include <component/oxq/system/file/detail/filesystem_impl.h>
#include <component/oxq/system/file/detail/try_resize.h>
#include <component/oxq/system/last_error.h>

#include <new>

namespace oxq::filesystem::detail {

namespace {

constexpr std::uint32_t InitialBufferSize = 260;  // MAX_PATH: enough for most directories at once
constexpr int MaximumCalls = 5;

[[noreturn]] void throwCurrentDirectoryFailed(result_t result) {
    throw ResultCodeException(CurrentDirectoryFailureFile, CurrentDirectoryFailureLine, result, string16_t());
}

// \\?\ or \\.\ : the four units of a long-path or device prefix.
bool hasLongOrDevicePrefix(const string16_t& path) noexcept {
    const char16_t* const p = path.data();
    return path.size() >= 4 && p[0] == u'\\' && p[1] == u'\\' && (p[2] == u'?' || p[2] == u'.') &&
           p[3] == u'\\';
}

constexpr char16_t LongUncPrefix[] = u"\\\\?\\UNC\\";
constexpr std::uint32_t LongUncPrefixLength = 8;

}  // namespace

result_t CallWithGrowingBuffer(string16_t& out, LengthFunction function) noexcept {
    // Filled apart from out, which keeps its old value on every failure.
    string16_t work(out.get_allocator());
    std::uint32_t size = InitialBufferSize;
    // The length can change between two calls, so the size just asked for may be too small again;
    // the bound ends the chase with BufferTooSmall.
    for (int call = 0; call < MaximumCalls; ++call) {
        if (const result_t r = TryResize(work, size); Failed(r)) {
            return r;
        }
        const DWORD n = function(size, reinterpret_cast<LPWSTR>(work.data()));
        if (n == 0) {
            return system::LastErrorResult();
        }
        if (n > size) {
            size = n;  // the room it asks for, terminator included
            continue;
        }
        (void)TryResize(work, n);  // a cut never allocates
        out = std::move(work);
        return results::NoError;
    }
    return results::BufferTooSmall;
}

void GetCurrentDirectory(string16_t& out, LengthFunction function) {
    if (const result_t r = CallWithGrowingBuffer(out, function); Failed(r)) {
        throwCurrentDirectoryFailed(r);
    }
}

// With the current directory C:\work, the path a\..\b is joined to \\?\C:\work\a\..\b and
// normalised to \\?\C:\work\b. An empty path gives the current directory itself.
string16_t MakeAbsoluteLongPath(const string16_t& path, LengthFunction currentDirectory) {
    // UNC, long-path and device paths are taken as they are, without normalisation.
    if (StartsWithTwoBackslashes(path)) {
        return path;
    }
    string16_t result(path.get_allocator());
    if (IsDriveRoot(path.begin(), path.end())) {
        result.assign(LongPathPrefix, LongPathPrefixLength);
        result.append(path.data(), path.size());
    } else {
        // Relative, \name and X:name all hang below the current directory.
        string16_t current(path.get_allocator());
        GetCurrentDirectory(current, currentDirectory);
        if (hasLongOrDevicePrefix(current)) {
            result.append(current.data(), current.size());
        } else if (StartsWithTwoBackslashes(current)) {
            // \\server\share: the long form is \\?\UNC\server\share; \\?\server would name a device.
            result.assign(LongUncPrefix, LongUncPrefixLength);
            result.append(current.data() + 2, current.size() - 2);
        } else {
            result.assign(LongPathPrefix, LongPathPrefixLength);
            result.append(current.data(), current.size());
        }
        AppendPath(result, path);
    }
    // Windows does not resolve dots or forward slashes behind \\?\, so it has to be done here.
    Normalize(result);
    return result;
}

// Only one of m_path and m_error is live, as m_isError tells. The new object has no string yet,
// hence placement new; the source keeps its moved-from string and destroys it itself.
PathResult::PathResult(PathResult&& other) noexcept : m_isError(other.m_isError) {
    if (m_isError) {
        m_error = other.m_error;
    } else {
        new (&m_path) string16_t(std::move(other.m_path));
    }
}

PathResult::~PathResult() {
    if (!m_isError) {
        m_path.~string16_t();
    }
}

PathResult TryMakeAbsoluteLongPath(const string16_t& path, LengthFunction currentDirectory) noexcept {
    try {
        return PathResult(MakeAbsoluteLongPath(path, currentDirectory));
    } catch (...) {
        // Has to run inside the handler, while the exception is still the current one.
        return PathResult(ExceptionToResult());
    }
}

}  // namespace oxq::filesystem::detail
