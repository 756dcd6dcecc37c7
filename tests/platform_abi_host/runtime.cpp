// The runtime pieces the compiler expects (byte functions, the pure-call handler) and the
// console line writer.

#include "runtime.h"

#include "win32.h"

// Kept unoptimized so that the compiler cannot turn a loop back into a call of itself.
#pragma clang optimize off
extern "C" {
// Overlap decides the direction. Moving 4 bytes from offset 0 to offset 2 runs backwards, because
// a forward loop would overwrite bytes 2 and 3 before reading them.
void* memmove(void* to, const void* from, unsigned int n) {
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    if (d < s) {
        for (unsigned int i = 0; i < n; ++i) d[i] = s[i];
    } else {
        // Indexing with i - 1 lets the unsigned counter stop at 0 without wrapping.
        for (unsigned int i = n; i > 0; --i) d[i - 1] = s[i - 1];
    }
    return to;
}
void* memcpy(void* to, const void* from, unsigned int n) {
    return memmove(to, from, n);
}
void* memset(void* to, int value, unsigned int n) {
    unsigned char* d = static_cast<unsigned char*>(to);
    for (unsigned int i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
    return to;
}
int memcmp(const void* a, const void* b, unsigned int n) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (unsigned int i = 0; i < n; ++i) {
        // Bytes compare as unsigned, so 0x80 ranks above 0x7F.
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}
// Needs no return value, since ExitProcess does not return; the process ends with exit code 3.
int _purecall() {
    Line().text("FAILED: a pure virtual slot was called").write();
    ExitProcess(3);
}
// Code that uses floating point refers to this symbol on Windows targets, and the C runtime
// normally defines it.
int _fltused = 0;
}
#pragma clang optimize on

// A null pointer adds nothing, and text past the 400-character buffer is dropped.
Line& Line::text(const char* s) {
    while (s && *s && m_length < sizeof m_buffer) m_buffer[m_length++] = *s++;
    return *this;
}

Line& Line::text16(const char16_t* s, unsigned int n) {
    // Printable ASCII as it is, anything else as '?'.
    for (unsigned int i = 0; i < n && m_length < sizeof m_buffer; ++i) {
        m_buffer[m_length++] = s[i] >= 0x20 && s[i] < 0x7F ? static_cast<char>(s[i]) : '?';
    }
    return *this;
}

Line& Line::dec(unsigned long long v) {
    char digits[24];
    unsigned int n = 0;
    unsigned int low = static_cast<unsigned int>(v);
    if (v >> 32) return hex(v);  // no 64-bit division without a runtime
    do {
        // Digits come out lowest first: 307 is stored as 7, 0, 3, and the loop below copies it
        // backwards. A 32-bit value needs at most 10 of the 24 places.
        digits[n++] = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    while (n > 0 && m_length < sizeof m_buffer) m_buffer[m_length++] = digits[--n];
    return *this;
}

Line& Line::hex(unsigned long long v) {
    text("0x");
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
        unsigned int digit = static_cast<unsigned int>(v >> shift) & 0xF;
        // Skips leading zeros but keeps later ones, so 0x1F0 prints as 0x1f0; the test for shift 0
        // makes a plain zero print as 0x0.
        if (digit != 0 || started || shift == 0) {
            started = true;
            char c = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
            if (m_length < sizeof m_buffer) m_buffer[m_length++] = c;
        }
    }
    return *this;
}

void Line::write() {
    if (m_length < sizeof m_buffer) m_buffer[m_length++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), m_buffer, m_length, &written, nullptr);
    m_length = 0;
}
