#pragma once
// What the host needs in place of a C and C++ runtime: byte copies, placement construction and
// a console line writer.

#define offsetof(type, member) __builtin_offsetof(type, member)

extern "C" {
void* memcpy(void* to, const void* from, unsigned int n);
void* memmove(void* to, const void* from, unsigned int n);
void* memset(void* to, int value, unsigned int n);
int memcmp(const void* a, const void* b, unsigned int n);
}

inline void copyBytes(void* to, const void* from, unsigned int n) {
    memmove(to, from, n);
}
inline void zeroBytes(void* to, unsigned int n) {
    memset(to, 0, n);
}
inline int compareBytes(const void* a, const void* b, unsigned int n) {
    return memcmp(a, b, n);
}

template <class C>
unsigned int textLength(const C* text) {
    unsigned int n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// Construction in place, without the standard header.
struct Place {
    void* at;
};
inline void* operator new(unsigned int, Place p) noexcept {
    return p.at;
}
inline void operator delete(void*, Place) noexcept {}

// A line of text built piece by piece and written to the console.
class Line {
public:
    Line& text(const char* s);
    Line& text16(const char16_t* s, unsigned int n);
    Line& dec(unsigned long long v);
    Line& hex(unsigned long long v);
    void write();  // the line and a line break to standard output; then empty

private:
    char m_buffer[400];
    unsigned int m_length = 0;
};
