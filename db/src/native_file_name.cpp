#include "native_file_name.h"

#if !defined(_WIN32)
#include <platform/posix_path.h>
#include <platform/unicode.h>

#include <cstdint>
#endif

namespace db::detail {

#if defined(_WIN32)

bool ToSqliteFileName(const char16_t* fileName, std::u16string& sqliteName) {
    if (fileName == nullptr) {
        return false;
    }
    sqliteName = fileName;
    return true;
}

#else

namespace {

// Decodes strict UTF-8 (no overlong forms, surrogates or values above 0x10FFFF) into UTF-16.
bool utf8ToUtf16(const std::string& utf8, std::u16string& out) {
    out.clear();
    const char* const last = utf8.data() + utf8.size();
    for (const char* p = utf8.data(); p != last;) {
        std::uint32_t codePoint = 0;
        const std::uint32_t length = zd::unicode::DecodeUtf8(p, last, codePoint);
        if (length == 0) {
            return false;
        }
        char16_t units[2];
        out.append(units, zd::unicode::EncodeUtf16(codePoint, units));
        p += length;
    }
    return true;
}

}  // namespace

bool ToSqliteFileName(const char16_t* fileName, std::u16string& sqliteName) {
    // An empty name is SQLite's private temporary database, not a path to map.
    if (fileName != nullptr && *fileName == u'\0') {
        sqliteName.clear();
        return true;
    }
    std::string native;
    if (zd::platform::ToNativePath(fileName, native) != 0) {
        return false;
    }
    return utf8ToUtf16(native, sqliteName);
}

#endif

}  // namespace db::detail
