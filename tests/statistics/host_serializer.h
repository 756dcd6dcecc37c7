#pragma once
// A serializer as the host has it: it knows the descriptor formats and the framework's string
// layout, but none of the component's record types. It reads a record only through its
// descriptor, the field tables, the nested-type records and the vector helpers, and writes one
// line "path=value" per member, so a test compares what the host would see with what was built.

#include <statistics/ser_descriptor.h>

#include <string>
#include <string_view>

namespace hostser {

// Every member of the record at `record`, in field-table order. Nested records add their field
// names behind a dot, vector elements an index; an absent optional member reads "absent".
// A helper failure or a descriptor that contradicts its field shows up as a line with '!'.
std::string Dump(const void* record, const oxq::SerObjDescriptor& descriptor);

// The entry named `name` of the descriptor's field table, or null.
const oxq::SerFieldDescriptor* FindField(const oxq::SerObjDescriptor& descriptor, std::string_view name);

// The vector helper of a vector or 16-byte array field.
oxq::SerVectorHelper& VectorHelperOf(const oxq::SerFieldDescriptor& field);

// Lowercase hex of `count` bytes.
std::string Hex(const unsigned char* bytes, std::size_t count);

}  // namespace hostser
