#include <component/oxq/rtl/result.h>
#include <component/oxq/system/file/detail/filesystem_impl.h>
#include <component/oxq/system/last_error.h>

namespace oxq::filesystem::detail {

namespace {

constexpr DWORD DirectoryReparsePoint = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;

LPCWSTR windowsText(const char16_t* text) noexcept {
    return reinterpret_cast<LPCWSTR>(text);
}

bool isMissing(result_t r) noexcept {
    return r == results::FileNotFound || r == results::PathNotFound;
}

}  // namespace

result_t GetFileAttributes(const char16_t* path, DWORD& attributes) noexcept {
    const DWORD value = ::GetFileAttributesW(windowsText(path));
    if (value == INVALID_FILE_ATTRIBUTES) {
        return system::LastErrorResult();
    }
    attributes = value;
    return results::NoError;
}

result_t IsPlainDirectory(const char16_t* path) noexcept {
    DWORD attributes = 0;
    if (const result_t r = GetFileAttributes(path, attributes); Failed(r)) {
        return r;
    }
    const bool plain =
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return plain ? results::NoError : results::False;
}

ScopedTerminator::ScopedTerminator(string16_t& path) noexcept
    : m_end(path.data() + path.size()), m_cut(m_end) {}

void ScopedTerminator::Set(char16_t* position) noexcept {
    (void)Undo();
    if (position != m_end) {
        m_saved = *position;
        *position = 0;
        m_cut = position;
    }
}

char16_t* ScopedTerminator::Undo() noexcept {
    char16_t* const undone = m_cut;
    if (m_cut != m_end) {
        *m_cut = m_saved;
        m_cut = m_end;
    }
    return undone;
}

result_t CreateDirectoryRecursivelyImpl(string16_t& path) noexcept {
    char16_t* const start = path.data();
    char16_t* const end = start + path.size();
    ScopedTerminator terminator(path);

    // Walk up to the deepest prefix that exists; start is NUL-terminated at the cut throughout.
    result_t status = results::NoError;
    DWORD attributes = 0;
    bool anyExists = true;
    for (;;) {
        status = GetFileAttributes(start, attributes);
        if (!isMissing(status)) {
            if (Failed(status)) {
                return status;
            }
            break;
        }
        status = results::False;
        char16_t* const prefixEnd = terminator.Position();
        char16_t* const componentStart = FindLastComponentStart(start, prefixEnd);
        if (componentStart == prefixEnd) {
            return results::PathNotFound;  // no shorter prefix: even the root is missing
        }
        char16_t* cut = componentStart;
        // Drop the separator too, but keep the one of X:\ .
        if (componentStart - start > 1 && IsSeparator(componentStart[-1]) && componentStart[-2] != u':') {
            cut = componentStart - 1;
        }
        terminator.Set(cut);
        if (cut == start) {
            anyExists = false;  // a relative name of which nothing exists
            break;
        }
    }

    if (anyExists) {
        const result_t plain = IsPlainDirectory(start);
        const bool directoryReparsePoint = (attributes & DirectoryReparsePoint) == DirectoryReparsePoint;
        if (plain != results::NoError && !(plain == results::False && directoryReparsePoint)) {
            return results::InvalidPathName;
        }
    }

    // Create downwards from the end of the existing prefix. The body runs at least once, so an
    // existing path that is not a plain directory (a junction) meets CreateDirectoryW too.
    char16_t* q = terminator.Undo();
    do {
        while (q != end && IsSeparator(*q)) {
            ++q;
        }
        char16_t* const next = FindFirstSeparator(q, end);
        terminator.Set(next);
        if (IsPlainDirectory(start) != results::NoError) {
            status = ::CreateDirectoryW(windowsText(start), nullptr) ? results::NoError
                                                                     : system::LastErrorResult();
        } else {
            status = results::NoError;  // it came into being meanwhile
        }
        (void)terminator.Undo();
        q = next;
    } while (q != end && Succeeded(status));
    return status;
}

}  // namespace oxq::filesystem::detail
