// Locale-independent lower-casing of UTF-16 units.

#include <platform/win32.h>

namespace {

char16_t toLower(char16_t c) noexcept {
    if (c < 0x80) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
    }
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {  // Latin-1 capitals; 0xD7 is the multiplication sign
        return static_cast<char16_t>(c + 0x20);
    }
    if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: capital and small side by side
        if (c == 0x130) {
            return u'i';  // capital I with dot above
        }
        if (c == 0x178) {
            return 0xFF;  // capital Y with diaeresis, whose small form is in Latin-1
        }
        const bool evenCapitals = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        const bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if ((evenCapitals && c % 2 == 0) || (oddCapitals && c % 2 == 1)) {
            return static_cast<char16_t>(c + 1);
        }
        return c;
    }
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) {  // Greek; 0x3A2 is unassigned
        return static_cast<char16_t>(c + 0x20);
    }
    if (c >= 0x400 && c <= 0x40F) {  // Cyrillic capitals with their small forms 0x450 on
        return static_cast<char16_t>(c + 0x50);
    }
    if (c >= 0x410 && c <= 0x42F) {
        return static_cast<char16_t>(c + 0x20);
    }
    return c;
}

}  // namespace

DWORD CharLowerBuffW(LPWSTR buffer, DWORD length) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    for (DWORD i = 0; i < length; ++i) {
        buffer[i] = toLower(buffer[i]);
    }
    return length;
}
