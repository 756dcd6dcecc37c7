#pragma once
// What crosses a slot in place of a value that has its own copy and destruction.
//
// The two C++ ABIs a host may be built with pass such a value differently: GCC's passes the
// address of a temporary that the caller destroys, the platform compiler's copies the whole
// object into the argument area, and the callee destroys it there. An interface therefore never
// takes such a type by value: it takes `by_value_t<T>`, a trivially copyable image of T's layout,
// which both ABIs pass as its bytes on the stack. The image owns one copy of the value:
//
//   caller:  policy->IsRequested(oxq::PassByValue(typeId));    // a real copy, handed over
//   callee:  const oxq::string16_t text = oxq::TakeByValue(typeId);   // owned from here on
//
// The caller makes the copy, the callee destroys it; nobody else touches the image. A host of
// the platform ABI declares the parameter as T itself and gets a T it may destroy as its own.

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/string.h>

#include <cstdint>
#include <type_traits>

namespace oxq {

template <class T>
struct by_value_t;

// A framework string in its layout. `data` always points at a heap buffer of `allocator`
// (capacity at least twice the inline one), never at the inline buffer: the compiler copies the
// image's bytes to a place the caller cannot know, and an inline `data` would still point at
// the caller's copy. `allocator` carries one reference; null is the process heap. The callee
// frees `data` through `allocator` and then releases that reference, which a framework string's
// destruction does.
template <class CharT>
struct by_value_t<basic_string_t<CharT>> {
    CharT* data;
    std::uint32_t size;
    std::uint32_t capacity;
    IAllocator* allocator;
    CharT inlineBuffer[16 / sizeof(CharT)];  // zero; the text is never kept here
};

// A copy of `text` for a callee: a new heap buffer from the text's own allocator and a new
// reference to that allocator. Throws std::bad_alloc when the allocator has no memory.
template <class CharT>
by_value_t<basic_string_t<CharT>> PassByValue(const basic_string_t<CharT>& text);

// The string an image stands for, owning its buffer and allocator reference from here on. The
// image must not be taken twice. An image whose capacity is the inline one (not made by
// PassByValue) gives a copy of its own inline buffer.
template <class CharT>
basic_string_t<CharT> TakeByValue(by_value_t<basic_string_t<CharT>>& image) noexcept;

using string16_by_value_t = by_value_t<basic_string_t<char16_t>>;

// Both ABIs pass an image as its bytes only while it is trivially copyable; the host reads it
// in the string's own layout.
static_assert(std::is_trivially_copyable_v<string16_by_value_t> &&
              std::is_standard_layout_v<string16_by_value_t>);
static_assert(sizeof(string16_by_value_t) == sizeof(basic_string_t<char16_t>));
static_assert(alignof(string16_by_value_t) == alignof(basic_string_t<char16_t>));
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(string16_by_value_t) == 32, "the host's framework string is 32 bytes");
#endif

extern template by_value_t<basic_string_t<char16_t>> PassByValue(const basic_string_t<char16_t>&);
extern template basic_string_t<char16_t> TakeByValue(by_value_t<basic_string_t<char16_t>>&) noexcept;

}  // namespace oxq
