// Windows paths to native ones and back.

#include <platform/posix_path.h>
#include <platform/unicode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zd::platform {

namespace {

// Maps the native root to drive Z: and converts paths in both directions. ToNativePath strips the
// prefix and drive, splits the rest into checked UTF-8 components, puts the current directory's
// components in front of a relative path, then collapses and joins them. A path with the long-path
// prefix skips the collapsing. ToWindowsPath goes the other way for absolute native paths. Both
// assign their output only on success, so a failed call leaves the caller's string as it was.
constexpr std::u16string_view LongPathPrefix = u"\\\\?\\";

bool isSeparator(char16_t c) noexcept {
    return c == u'\\' || c == u'/';
}

bool isAsciiLetter(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Characters Windows refuses inside a name.
bool isForbidden(char16_t c) noexcept {
    // The colon is refused too, so the drive must be stripped before the names are checked: a\b:c
    // fails with ERROR_INVALID_NAME.
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*';
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    char bytes[unicode::MaxUtf8Length];
    out.append(bytes, unicode::EncodeUtf8(codePoint, bytes));
}

// Splits text at separators into UTF-8 components (empty ones included), checking every name.
DWORD splitComponents(std::u16string_view text, std::vector<std::string>& components) {
    // Starts with one open component, so even empty text yields one (empty) component and back()
    // is valid below.
    components.emplace_back();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (isSeparator(c)) {
            components.emplace_back();
            continue;
        }
        if (isForbidden(c)) {
            return ERROR_INVALID_NAME;
        }
        std::uint32_t cp = 0;
        // A surrogate pair takes two units: this adds 1 and the loop's own step adds the other.
        i += unicode::DecodeUtf16(text.data() + i, text.data() + text.size(), cp) - 1;
        if (unicode::IsSurrogate(cp)) {
            return ERROR_INVALID_NAME;  // no native spelling for a lone surrogate
        }
        appendUtf8(components.back(), cp);
    }
    return ERROR_SUCCESS;
}

// Windows' textual normalisation: empty and "." components vanish, ".." drops the one before it and
// stops at the root.
void collapse(const std::vector<std::string>& components, std::vector<std::string>& kept) {
    for (const std::string& name : components) {
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            // At the root there is nothing left to drop, so ..\..\x from /a gives /x.
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(name);
    }
}

// Skips empty components, so the one before a leading separator does not double the slash: "",
// "a", "b" give /a/b. With no names left the result is the root.
std::string join(const std::vector<std::string>& components) {
    std::string native;
    for (const std::string& name : components) {
        if (!name.empty()) {
            native += '/';
            native += name;
        }
    }
    return native.empty() ? "/" : native;
}

// Doubles the buffer while getcwd reports ERANGE; any other errno ends the loop as an error.
DWORD currentDirectory(std::string& native) {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            // Cuts the string at getcwd's terminator, since the buffer is normally longer than the
            // path.
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            native = std::move(buffer);
            return ERROR_SUCCESS;
        }
        if (errno != ERANGE) {
            return ErrorFromErrno(errno);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

// Looks at the parent only: /a/b/ loses its trailing slash and /a is tested. A bare name has the
// current directory as parent, and /x keeps the one slash so that the root is tested.
DWORD MissingPathError(const std::string& nativePath) {
    std::string_view path(nativePath);
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string_view::npos
                                   ? std::string(".")
                                   : std::string(path.substr(0, slash == 0 ? 1 : slash));
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

DWORD ToNativePath(const char16_t* path, std::string& native) {
    if (path == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string_view text(path);
    // Tested before the UNC check, because the prefix itself starts with two separators.
    const bool verbatim = text.starts_with(LongPathPrefix);
    if (verbatim) {
        text.remove_prefix(LongPathPrefix.size());
    } else if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        return ERROR_PATH_NOT_FOUND;  // UNC and device paths: no such places here
    }
    if (text.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }

    std::vector<std::string> components;
    bool relative = false;
    if (text.size() >= 2 && text[1] == u':' && isAsciiLetter(text[0])) {
        if (text[0] != u'Z' && text[0] != u'z') {
            return ERROR_PATH_NOT_FOUND;
        }
        text.remove_prefix(2);
        // Z:name is relative to the current directory of drive Z:, which is the current directory.
        relative = text.empty() || !isSeparator(text[0]);
        // A verbatim path must be absolute, so \\?\Z:name and \\?\Z: are refused.
        if (relative && verbatim) {
            return ERROR_INVALID_NAME;
        }
    } else if (verbatim) {
        return ERROR_PATH_NOT_FOUND;  // \\?\UNC\... and other namespaces
    } else {
        relative = !isSeparator(text[0]);  // \name is rooted at the current drive, Z:
    }

    if (const DWORD error = splitComponents(text, components); error != ERROR_SUCCESS) {
        return error;
    }
    // Here "." and ".." stay in the native path as ordinary components; only empty ones are
    // dropped.
    if (verbatim) {
        native = join(components);
        return ERROR_SUCCESS;
    }
    if (relative) {
        std::string cwd;
        if (const DWORD error = currentDirectory(cwd); error != ERROR_SUCCESS) {
            return error;
        }
        std::vector<std::string> base;
        std::size_t start = 0;
        // The end of the string counts as a last slash, which ends the loop: /home/u gives "",
        // "home" and "u". These names bypass splitComponents, so a current directory whose name
        // holds a colon still works.
        while (start <= cwd.size()) {
            const std::size_t slash = std::min(cwd.find('/', start), cwd.size());
            base.push_back(cwd.substr(start, slash - start));
            start = slash + 1;
        }
        components.insert(components.begin(), base.begin(), base.end());
    }
    std::vector<std::string> kept;
    // Collapsing comes after the current directory is in front, so that ".." can climb out of it:
    // from /home/u, ..\x gives /home/x.
    collapse(components, kept);
    native = join(kept);
    return ERROR_SUCCESS;
}

// Takes absolute paths only, as the drive is put straight before the first slash: /a/b becomes
// Z:\a\b and / becomes Z:\.
DWORD ToWindowsPath(std::string_view native, std::u16string& path) {
    if (native.empty() || native[0] != '/') {
        return ERROR_INVALID_NAME;
    }
    std::u16string out = u"Z:";
    for (std::size_t i = 0; i < native.size();) {
        const auto lead = static_cast<unsigned char>(native[i]);
        if (lead == '/') {
            out += u'\\';
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::uint32_t length =
            unicode::DecodeUtf8(native.data() + i, native.data() + native.size(), cp);
        if (length == 0) {
            return ERROR_INVALID_NAME;  // not strict UTF-8: no Windows spelling
        }
        // A code point above 0xFFFF needs two UTF-16 units, hence the array of two.
        char16_t units[2];
        out.append(units, unicode::EncodeUtf16(cp, units));
        i += length;
    }
    path = std::move(out);
    return ERROR_SUCCESS;
}

}  // namespace zd::platform
