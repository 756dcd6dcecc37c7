#include "native_file_name.h"

#if !defined(_WIN32)
#include <component/oxq/rtl/utf16.h>
#include <platform/posix_path.h>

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
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t codePoint = 0;
        std::size_t extra = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            codePoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            codePoint = lead & 0x1Fu;
            extra = 1;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = lead & 0x0Fu;
            extra = 2;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            codePoint = lead & 0x07u;
            extra = 3;
            least = 0x10000;
        } else {
            return false;
        }
        if (utf8.size() - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        char16_t units[2];
        out.append(units, oxq::text::detail::EncodeUtf16(codePoint, units));
        i += extra + 1;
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
