#pragma once
// The serialization contract the host reads in the component's memory: per record type one
// constant descriptor (id, type name, size, field table, record helper), the field entries and
// the nested-type records, and the two helper interfaces the host calls through them. The host
// serializes a record it has no declaration of, so every word here is read by position.

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/types.h>

#include <cstddef>
#include <cstdint>

namespace oxq {

struct SerObjDescriptor;

// Makes, copies and destroys records of one type for the host. Stateless; not reference-counted.
// No slot lets an exception out (the host may be built with another C++ ABI); noexcept here makes
// every implementation say so.
struct SerObjDescriptorHelper {
    // Builds a record at `place`: the type's default record when `source` is null, else a copy of
    // the record at `source`; the default record when the copy fails.
    virtual void OXQ_STDCALL Construct(void* place, const void* source) noexcept = 0;  // slot 0
    // A record built as Construct does, in a block of the record's size from `allocator`; null
    // when the allocator gives none (or none is given) or the copy fails.
    virtual void* OXQ_STDCALL Create(const void* source, IAllocator* allocator) noexcept = 0;  // slot 1
    // Destroys the record in place; the memory is not freed.
    virtual void OXQ_STDCALL Destroy(void* object) noexcept = 0;  // slot 2
    // *target := *source with the type's copy assignment; a failed copy leaves a whole record.
    virtual void OXQ_STDCALL Assign(const void* source, void* target) noexcept = 0;  // slot 3
    // False for every type of the component.
    virtual bool OXQ_STDCALL QueryFlag() noexcept = 0;  // slot 4

protected:
    ~SerObjDescriptorHelper() = default;
};

// Walks and resizes one vector (or fixed array) member for the host. Stateless; never throws.
struct SerVectorHelper {
    virtual result_t OXQ_STDCALL Resize(void* vector, std::uint32_t count) noexcept = 0;          // slot 0
    virtual result_t OXQ_STDCALL GetSize(const void* vector, std::uint32_t* count) noexcept = 0;  // slot 1
    virtual result_t OXQ_STDCALL GetItem(void* vector, std::uint32_t index,
                                         void** item) noexcept = 0;  // slot 2
    virtual result_t OXQ_STDCALL
    GetItemDescriptor(const SerObjDescriptor** descriptor) noexcept = 0;         // slot 3
    virtual result_t OXQ_STDCALL GetItemSize(std::uint32_t* size) noexcept = 0;  // slot 4

protected:
    ~SerVectorHelper() = default;
};

// One entry of a field table: 9 words. The table ends with ser::EndField.
struct SerFieldDescriptor {
    std::uint32_t type;       // scalar type code, or the serId of a record type (of the element for vectors)
    const char* name;         // serialized name; null only in the end entry
    std::uint32_t flags;      // field kind, ser::field
    std::uint32_t offset;     // byte offset of the member in the record
    std::uint32_t size;       // byte size of the member; 0 for an embedded record
    std::uint32_t reserved5;  // always 0
    std::uint32_t reserved6;  // always 0
    const void* aux;          // SerVectorHelper for vectors and 16-byte arrays, SerNestedTypeInfo for records
    std::uint32_t reserved8;  // always 0
};

// One per record type; constant for the life of the library.
struct SerObjDescriptor {
    std::uint32_t serId;
    const char* typeName;
    std::uint32_t size;
    const SerFieldDescriptor* fields;
    SerObjDescriptorHelper* helper;
};

// How a record field reaches its nested type: 8 words, shared by every field that uses it.
struct SerNestedTypeInfo {
    std::uint32_t version;           // always 2
    std::uint32_t reserved1;         // always 0
    std::uint32_t kind;              // ser::nested
    std::uint32_t reserved3;         // always 0
    std::uint32_t size;              // size of the nested record type
    const SerNestedTypeInfo* inner;  // optional record: its payload record; else null
    const SerObjDescriptor* const*
        descriptor;  // address of the nested type's descriptor pointer; null in a payload record
    SerObjDescriptorHelper* helper;  // optional and payload records: a helper of the payload type
};

namespace ser {

// Type codes of scalar members (word 0 of a field entry).
namespace type {
inline constexpr std::uint32_t U8 = 0x0F;
inline constexpr std::uint32_t U16 = 0x11;
inline constexpr std::uint32_t U32 = 0x12;
inline constexpr std::uint32_t U64 = 0x13;
inline constexpr std::uint32_t NarrowText = 0x21;
inline constexpr std::uint32_t Time = 0x27;
inline constexpr std::uint32_t Text16 = 0x40;
}  // namespace type

// Field kinds (word 2 of a field entry).
namespace field {
inline constexpr std::uint32_t Scalar = 0;
inline constexpr std::uint32_t ScalarVector = 0x2000;
inline constexpr std::uint32_t RecordVector = 0x12000;
inline constexpr std::uint32_t ByteArray = 0x4000;
inline constexpr std::uint32_t Embedded = 0x20010000;
// The payload record, then a presence byte (1 present), padded to the payload's alignment.
inline constexpr std::uint32_t Optional = 0x25;
inline constexpr std::uint32_t End = 0xFFFFFFFF;
}  // namespace field

// Kinds of nested-type records.
namespace nested {
inline constexpr std::uint32_t Embedded = 0x20010000;
inline constexpr std::uint32_t Optional = 0x22010000;
inline constexpr std::uint32_t Payload = 0x02010000;
}  // namespace nested

// The entry that ends every field table.
inline constexpr SerFieldDescriptor EndField{0, nullptr, field::End, 0, 0, 0, 0, nullptr, 0};

}  // namespace ser

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SerFieldDescriptor) == 36);
static_assert(sizeof(SerObjDescriptor) == 20);
static_assert(sizeof(SerNestedTypeInfo) == 32);
static_assert(offsetof(SerFieldDescriptor, aux) == 28);
static_assert(offsetof(SerNestedTypeInfo, helper) == 28);
#endif

}  // namespace oxq
