#include <component/oxq/system/file/detail/filesystem_impl.h>

#include <algorithm>
#include <cstring>

namespace oxq::filesystem::detail {

namespace {

bool isDot(const char16_t* first, const char16_t* last) noexcept {
    return last - first == 1 && first[0] == u'.';
}

bool isDotDot(const char16_t* first, const char16_t* last) noexcept {
    return last - first == 2 && first[0] == u'.' && first[1] == u'.';
}

// Just after the last separator, else first. Unlike FindLastComponentStart it knows no drive: the
// text it splits lies behind any root, where "X:" is a name like any other.
char16_t* componentStart(char16_t* first, char16_t* last) noexcept {
    for (char16_t* p = last; p != first; --p) {
        if (IsSeparator(p[-1])) {
            return p;
        }
    }
    return first;
}

// Root of a \\?\ or \\.\ path, from r, just after the prefix.
const char16_t* skipPrefixedRoot(const char16_t* r, const char16_t* last) noexcept {
    if (last - r >= 3 && r[0] == u'U' && r[1] == u'N' && r[2] == u'C') {
        const char16_t* const afterUnc = r + 3;
        if (afterUnc == last || !IsSeparator(*afterUnc)) {
            return afterUnc;
        }
        // \\?\UNC\server\share: up to the separator behind the share.
        const char16_t* const serverEnd = FindFirstSeparator(afterUnc + 1, last);
        return serverEnd == last ? last : FindFirstSeparator(serverEnd + 1, last);
    }
    if (IsDriveRoot(r, last)) {
        return r + 3;
    }
    return FindFirstSeparator(r, last);
}

}  // namespace

bool StartsWithTwoBackslashes(const string16_t& path) noexcept {
    return path.size() >= 2 && path.data()[0] == u'\\' && path.data()[1] == u'\\';
}

bool IsDriveRoot(const char16_t* first, const char16_t* last) noexcept {
    return last - first >= 3 && first[1] == u':' && IsSeparator(first[2]);
}

const char16_t* FindFirstSeparator(const char16_t* first, const char16_t* last) noexcept {
    return std::find_if(first, last, IsSeparator);
}

char16_t* FindFirstSeparator(char16_t* first, char16_t* last) noexcept {
    return std::find_if(first, last, IsSeparator);
}

const char16_t* FindLastComponentStart(const char16_t* first, const char16_t* last) noexcept {
    for (const char16_t* p = last; p != first; --p) {
        if (IsSeparator(p[-1])) {
            return p;
        }
    }
    return last - first >= 2 && first[1] == u':' ? first + 2 : first;
}

char16_t* FindLastComponentStart(char16_t* first, char16_t* last) noexcept {
    return first + (FindLastComponentStart(static_cast<const char16_t*>(first), last) - first);
}

const char16_t* SkipRoot(const char16_t* first, const char16_t* last) noexcept {
    if (first == last) {
        return first;
    }
    if (!IsSeparator(first[0])) {
        return IsDriveRoot(first, last) ? first + 3 : first;
    }
    if (last - first < 2 || !IsSeparator(first[1])) {
        return first;
    }
    const char16_t* const s = FindFirstSeparator(first + 2, last);
    if (s == last) {
        return last;  // \\server: all of it is root
    }
    if (s - (first + 2) == 1 && (first[2] == u'?' || first[2] == u'.')) {
        return skipPrefixedRoot(s + 1, last);
    }
    // \\server\share: up to the separator behind the share.
    return FindFirstSeparator(s + 1, last);
}

void AppendPath(string16_t& base, const string16_t& other) {
    if (other.empty()) {
        return;
    }
    if (!base.empty() && !EndsWithSeparator(base)) {
        const char16_t separator = u'\\';
        base.append(&separator, 1);
    }
    base.append(other.data(), other.size());
}

char16_t* CollapseDots(char16_t* first, char16_t* last) noexcept {
    if (first == last) {
        return last;
    }
    const bool rooted = IsSeparator(*first);
    char16_t* out = last;
    std::uint32_t pending = 0;
    char16_t* end = last;
    // Components from the back, so that a ".." is known before the name it removes. The kept text
    // grows leftwards from last and never overtakes the component being read.
    for (;;) {
        char16_t* const start = componentStart(first, end);
        if (start == end) {
            // empty: repeated or trailing separators
        } else if (isDot(start, end) && start != first) {
            // "." names the same directory
        } else if (isDotDot(start, end)) {
            ++pending;
        } else if (pending > 0) {
            --pending;
        } else {
            if (out != last) {
                *--out = u'\\';
            }
            const std::size_t length = static_cast<std::size_t>(end - start);
            out -= length;
            std::memmove(out, start, length * sizeof(char16_t));
        }
        if (start == first) {
            break;
        }
        end = start - 1;
    }
    if (rooted) {
        // Nothing goes above the root: surplus ".." are dropped.
        *--out = u'\\';
    } else {
        for (; pending > 0; --pending) {
            if (out != last) {
                *--out = u'\\';
            }
            out -= 2;
            out[0] = u'.';
            out[1] = u'.';
        }
    }
    return out;
}

void Normalize(string16_t& path) {
    if (path.empty()) {
        return;
    }
    char16_t* const first = path.data();
    char16_t* const last = first + path.size();
    char16_t* rootEnd = first;
    if (StartsWithTwoBackslashes(path)) {
        rootEnd = first + (SkipRoot(first, last) - first);
        // The rest keeps its leading separator: \\?\C: + \...
        if (rootEnd != first && IsSeparator(rootEnd[-1])) {
            --rootEnd;
        }
    } else if (path.size() == 2 && first[1] == u':') {
        return;  // "X:" alone
    } else if (path.size() > 2 && first[1] == u':') {
        // X:\name and the drive-relative X:name alike keep their drive.
        rootEnd = first + 2;
    }
    char16_t* const kept = CollapseDots(rootEnd, last);
    path.erase_impl(static_cast<std::uint32_t>(rootEnd - first), static_cast<std::uint32_t>(kept - rootEnd));
}

}  // namespace oxq::filesystem::detail

namespace oxq::filesystem {

bool EndsWithSeparator(const string16_t& path) noexcept {
    return !path.empty() && IsSeparator(path.data()[path.size() - 1]);
}

DirectoryAndName SplitDirectoryAndName(const string16_t& path) noexcept {
    const char16_t* const first = path.data();
    const char16_t* const nameStart = detail::FindLastComponentStart(first, first + path.size());
    const char16_t* directoryEnd = nameStart;
    if (nameStart - first >= 2 && IsSeparator(nameStart[-1]) && nameStart[-2] != u':') {
        --directoryEnd;
    }
    return {static_cast<std::uint32_t>(directoryEnd - first), static_cast<std::uint32_t>(nameStart - first)};
}

}  // namespace oxq::filesystem
