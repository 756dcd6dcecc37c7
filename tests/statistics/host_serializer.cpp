/*
 * Turns a record into text by walking its field table, with no knowledge of the record's C++ type.
 * Dump starts dumpRecord with an empty prefix; dumpRecord prints scalars itself, calls itself for
 * embedded and optional records, and hands vectors to dumpVector, which comes back to dumpRecord
 * for elements that are records. All of them append to one output string and lengthen the prefix
 * as they go down. Sizes, type codes and nested descriptors are compared before the data behind
 * them is read, and a mismatch becomes a line with '!', so a test fails on a readable difference.
 */
#include "host_serializer.h"

#include <component/oxq/rtl/string.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace hostser {

namespace {

namespace field = oxq::ser::field;
namespace type = oxq::ser::type;

// The longest result is "0x" with 16 digits and the terminator, 19 characters, which fits the
// buffer.
std::string number(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

template <class CharT>
std::string quoted(const oxq::basic_string_t<CharT>& s) {
    std::string out = "'";
    for (const CharT* p = s.begin(); p != s.end(); ++p) {
        // Goes through the unsigned type first: a narrow char 0xE9 may be negative, and widened
        // directly it would become 0xffffffe9.
        const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<CharT>>(*p));
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char esc[12];
            std::snprintf(esc, sizeof esc, "\\u%04x", unit);
            out += esc;
        }
    }
    return out + "'";
}

// Copies the bytes because `at` need not be aligned for a wider read. The value starts at 0, so
// bytes above `width` stay zero: 44 00 00 00 with width 4 gives 0x44. `width` must not exceed 8.
std::uint64_t readNumber(const unsigned char* at, std::uint32_t width) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, width);  // little-endian
    return value;
}

// The width a scalar code needs, 0 for texts.
std::uint32_t widthOf(std::uint32_t code) {
    switch (code) {
        case type::U8:
            return 1;
        case type::U16:
            return 2;
        case type::U32:
            return 4;
        case type::U64:
        case type::Time:
            return 8;
        default:
            return 0;
    }
}

// The size in the field table must equal the size of the string type before the memory is treated
// as a string object; a wrong size is reported without touching it.
std::string scalarText(std::uint32_t code, const unsigned char* at, std::uint32_t size) {
    if (code == type::Text16) {
        if (size != sizeof(oxq::basic_string_t<char16_t>)) return "!text size";
        return quoted(*reinterpret_cast<const oxq::basic_string_t<char16_t>*>(at));
    }
    if (code == type::NarrowText) {
        if (size != sizeof(oxq::basic_string_t<char>)) return "!text size";
        return quoted(*reinterpret_cast<const oxq::basic_string_t<char>*>(at));
    }
    const std::uint32_t width = widthOf(code);
    // Width 0 means a code that widthOf does not know, so it is reported even if the field's size
    // is also 0.
    if (width == 0 || width != size) return "!scalar " + number(code) + " size " + number(size);
    return number(readNumber(at, width));
}

// Valid only for fields whose aux points to a nested-type record; the callers look at the field's
// kind first.
const oxq::SerNestedTypeInfo& nestedOf(const oxq::SerFieldDescriptor& f) {
    return *static_cast<const oxq::SerNestedTypeInfo*>(f.aux);
}

// Declared ahead because dumpVector and dumpRecord call each other.
void dumpRecord(std::string& out, const std::string& prefix, const unsigned char* base,
                const oxq::SerObjDescriptor& d);

// The record a nested-type record leads to, through the address of its descriptor pointer.
const oxq::SerObjDescriptor* nestedDescriptor(const oxq::SerFieldDescriptor& f, std::uint32_t kind) {
    if (f.aux == nullptr) return nullptr;
    const oxq::SerNestedTypeInfo& nested = nestedOf(f);
    // Version and kind are checked before the descriptor pointer is followed, so an optional entry
    // is not read as an embedded one or the reverse.
    if (nested.version != 2 || nested.kind != kind || nested.descriptor == nullptr) return nullptr;
    const oxq::SerObjDescriptor* d = *nested.descriptor;
    // The descriptor has to match twice: its id with the type in the field table and its size with
    // the nested record. The size matters for optionals, where it locates the presence byte.
    if (d == nullptr || d->serId != f.type || d->size != nested.size) return nullptr;
    return d;
}

void dumpVector(std::string& out, const std::string& name, const oxq::SerFieldDescriptor& f,
                unsigned char* at) {
    oxq::SerVectorHelper& helper = VectorHelperOf(f);
    std::uint32_t count = 0;
    std::uint32_t itemSize = 0;
    if (helper.GetSize(at, &count) != 0 || helper.GetItemSize(&itemSize) != 0) {
        out += name + "=!helper\n";
        return;
    }
    if (f.flags == field::RecordVector) {
        const oxq::SerObjDescriptor* element = nullptr;
        // The element's size must equal the helper's item size, otherwise the host would step
        // through the elements differently from their layout.
        if (helper.GetItemDescriptor(&element) != 0 || element == nullptr || element->serId != f.type ||
            element->size != itemSize) {
            out += name + "=!element descriptor\n";
            return;
        }
        out += name + ".size=" + std::to_string(count) + "\n";
        for (std::uint32_t i = 0; i < count; ++i) {
            void* item = nullptr;
            if (helper.GetItem(at, i, &item) != 0) {
                out += name + "=!item\n";
                return;
            }
            dumpRecord(out, name + "[" + std::to_string(i) + "].", static_cast<unsigned char*>(item),
                       *element);
        }
        return;
    }
    // Scalars: bytes as one hex run, wider numbers as a list.
    const std::uint32_t width = widthOf(f.type);
    // A text code has width 0, so a vector of texts, whose items have a size, ends here and is not
    // read as numbers.
    if (width != itemSize) {
        out += name + "=!item size\n";
        return;
    }
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        void* item = nullptr;
        if (helper.GetItem(at, i, &item) != 0) {
            out += name + "=!item\n";
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(item);
        // Two bytes 0a and ff give [0aff], while two wider numbers 1 and 2 give [0x1,0x2].
        if (width == 1) {
            text += Hex(bytes, 1);
        } else {
            if (i != 0) text += ',';
            text += number(readNumber(bytes, width));
        }
    }
    out += name + "=[" + text + "]\n";
}

void dumpRecord(std::string& out, const std::string& prefix, const unsigned char* base,
                const oxq::SerObjDescriptor& d) {
    // The table has no count. The walk stops at the entry whose flags are End, so every field
    // table needs one.
    for (const oxq::SerFieldDescriptor* f = d.fields; f->flags != field::End; ++f) {
        const std::string name = prefix + f->name;
        // The vector helpers take non-const pointers. The cast only serves those calls; nothing
        // here writes to the record.
        unsigned char* const at = const_cast<unsigned char*>(base) + f->offset;
        switch (f->flags) {
            case field::Scalar:
                out += name + "=" + scalarText(f->type, at, f->size) + "\n";
                break;
            case field::ScalarVector:
            case field::RecordVector:
                dumpVector(out, name, *f, at);
                break;
            case field::ByteArray:
                if (f->aux != nullptr) {
                    dumpVector(out, name, *f, at);  // read as the host does: through its helper
                } else {
                    out += name + "=[" + Hex(at, f->size) + "]\n";
                }
                break;
            case field::Embedded: {
                const oxq::SerObjDescriptor* nested = nestedDescriptor(*f, oxq::ser::nested::Embedded);
                // An embedded field must carry size 0 in the table; the size of the record comes
                // from its nested-type record.
                if (nested == nullptr || f->size != 0) {
                    out += name + "=!embedded\n";
                } else {
                    dumpRecord(out, name + ".", at, *nested);
                }
                break;
            }
            case field::Optional: {
                const oxq::SerObjDescriptor* payload = nestedDescriptor(*f, oxq::ser::nested::Optional);
                // The field has to be larger than its payload, since the presence byte lies at
                // offset payload->size. A payload of 0x44 bytes needs at least 0x45, with the byte
                // at at[0x44].
                if (payload == nullptr || f->size <= payload->size) {
                    out += name + "=!optional\n";
                    break;
                }
                // The presence byte follows the payload.
                const unsigned char present = at[nestedOf(*f).size];
                // The payload is read only when the byte is 1, because its memory may hold no
                // record while absent. Values other than 0 and 1 are printed as an error.
                if (present == 0) {
                    out += name + "=absent\n";
                } else if (present == 1) {
                    dumpRecord(out, name + ".", at, *payload);
                } else {
                    out += name + "=!presence " + number(present) + "\n";
                }
                break;
            }
            default:
                out += name + "=!kind " + number(f->flags) + "\n";
        }
    }
}

}  // namespace

std::string Dump(const void* record, const oxq::SerObjDescriptor& descriptor) {
    std::string out;
    dumpRecord(out, "", static_cast<const unsigned char*>(record), descriptor);
    return out;
}

const oxq::SerFieldDescriptor* FindField(const oxq::SerObjDescriptor& descriptor, std::string_view name) {
    for (const oxq::SerFieldDescriptor* f = descriptor.fields; f->flags != field::End; ++f) {
        // Compares the whole name, not a prefix, and the first match wins.
        if (name == f->name) return f;
    }
    return nullptr;
}

oxq::SerVectorHelper& VectorHelperOf(const oxq::SerFieldDescriptor& f) {
    // aux is a const untyped pointer while the helper's methods are called on a non-const object,
    // hence the two casts. The field must be one that has a helper: aux is neither checked for
    // null nor for its kind.
    return *const_cast<oxq::SerVectorHelper*>(static_cast<const oxq::SerVectorHelper*>(f.aux));
}

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // High half first, so 0x4a becomes "4a", and small values keep their leading zero.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace hostser
