// Windows paths to native ones and back.

#include <platform/posix_path.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zd::platform {

namespace {

constexpr std::u16string_view LongPathPrefix = u"\\\\?\\";

bool isSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

bool isAsciiLetter(char16_t c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Characters Windows refuses inside a name.
bool isForbidden(char16_t c) noexcept {
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*';
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Splits text at separators into UTF-8 components (empty ones included), checking every name.
DWORD splitComponents(std::u16string_view text, std::vector<std::string>& components) {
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
        char32_t cp = c;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return ERROR_INVALID_NAME;  // no native spelling for a lone surrogate
            }
            cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return ERROR_INVALID_NAME;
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
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(name);
    }
}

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

DWORD currentDirectory(std::string& native) {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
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

DWORD MissingPathError(const std::string& nativePath) {
    std::string_view path(nativePath);
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    const std::string parent =
        slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash == 0 ? 1 : slash));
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
        while (start <= cwd.size()) {
            const std::size_t slash = std::min(cwd.find('/', start), cwd.size());
            base.push_back(cwd.substr(start, slash - start));
            start = slash + 1;
        }
        components.insert(components.begin(), base.begin(), base.end());
    }
    std::vector<std::string> kept;
    collapse(components, kept);
    native = join(kept);
    return ERROR_SUCCESS;
}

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
        std::size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return ERROR_INVALID_NAME;
        }
        if (i + length > native.size()) {
            return ERROR_INVALID_NAME;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto trail = static_cast<unsigned char>(native[i + k]);
            if ((trail & 0xC0) != 0x80) {
                return ERROR_INVALID_NAME;
            }
            cp = (cp << 6) | (trail & 0x3F);
        }
        // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return ERROR_INVALID_NAME;
        }
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += length;
    }
    path = std::move(out);
    return ERROR_SUCCESS;
}

}  // namespace zd::platform
