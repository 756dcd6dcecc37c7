// The descriptors as the host reads them: the registered types, their field tables, the nested
// records, and a whole Statistics record walked only through its descriptor.

#include <gtest/gtest.h>
#include <statistics/ser_helpers.h>
#include <statistics/ser_registry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "host_serializer.h"

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
namespace field = oxq::ser::field;
using oxq::SerObjDescriptor;
using oxq::SerTypeInfo;

// The 32-bit build lays the records out as the host reads them; there every offset and size word
// is fixed. The native build keeps its natural layout, where only what does not depend on the
// width of a pointer is fixed: names, type codes, kinds, and the sizes of plain numbers and arrays.
constexpr bool HostLayout = sizeof(void*) == 4;

// One expected entry of a field table. The rows must stand in table order, because the test
// compares them by position and not by name.
struct FieldRow {
    const char* name;
    // Either the code of a basic type or, for a nested record, that record's `serId`: `imageInfo`
    // has 0xDFDCC2D7, the id of `ObjectInfo`.
    std::uint32_t type;
    // How the member is stored. In the rows below 0 is a plain value, 0x4000 a fixed byte array,
    // 0x20010000 an embedded record, 0x25 an optional record and 0x12000 a vector of records.
    std::uint32_t flags;
    // Follows the alignment of the members: in `FileInfo` the text `urlFrom` ends at 68 + 32 =
    // 100, but the 8-byte `fileSize` starts at 104.
    std::uint32_t offset;  // in the host's layout
    // The size of the member itself, not of what it points to, so a vector of records has 16
    // however many it holds. An embedded record has 0 here; its size is found in the nested-type
    // record.
    std::uint32_t size;    // in the host's layout
};

// A member's size word that is the same in both layouts.
bool sizeIsLayoutFree(const FieldRow& row) {
    // Type 0x40 marks text objects such as `filename`, which hold a pointer and so change size
    // with the build although they are flagged scalar; 0x21 is left out in the same way. Embedded
    // records qualify because their size word is 0 in both layouts. Vectors and optional members
    // do not.
    return (row.flags == field::Scalar && row.type != 0x21 && row.type != 0x40) ||
           row.flags == field::ByteArray || row.flags == field::Embedded;
}

struct TypeCase {
    // A copy of the pointer as it is when the case is built, so the table must be made inside the
    // test, after the load has set the descriptors.
    const SerObjDescriptor* descriptor;
    std::uint32_t serId;
    const char* typeName;
    std::uint32_t size;  // in the host's layout
    // The one helper object of the type. The test compares its address, so an equivalent second
    // instance would not do.
    oxq::SerObjDescriptorHelper* helper;
    std::vector<FieldRow> fields;
};

// Takes the descriptor and the helper from the same `T`, so a row cannot pair one type's
// descriptor with another's helper. What the call passes by hand is what the test verifies.
template <class T>
TypeCase typeCase(std::uint32_t serId, const char* name, std::uint32_t size, std::vector<FieldRow> fields) {
    return {SerTypeInfo<T>::descriptor, serId, name, size, &oxq::ser::RecordHelper<T>, std::move(fields)};
}

TEST(Descriptors, EveryRegisteredTypeIsDescribedAfterLoad) {
    // Sizes in the rows can be checked by adding up. `StatisticItem` has four numbers, 16 bytes,
    // and four optional members of 104 each: the 100-byte payload and a presence byte, padded to
    // four. That gives offsets 16, 120, 224 and 328 and a total of 432. `DetectedProcessInfo` ends
    // at 136 + 4 = 140 and is rounded up to 144 because it holds 8-byte members.
    const TypeCase cases[] = {
        typeCase<avengine::VerdictInfo>(0x75628AD5, "VerdictInfo", 68,
                                        {
                                            {"size", 0x12, 0, 0, 4},
                                            {"behaviour", 0x12, 0, 4, 4},
                                            {"danger", 0x12, 0, 8, 4},
                                            {"status", 0x12, 0, 12, 4},
                                            {"type", 0x12, 0, 16, 4},
                                            {"name", 0x21, 0, 20, 32},
                                            {"categories", 0x12, 0x2000, 52, 16},
                                        }),
        typeCase<vx::ClientOsInfo>(0xF738423E, "ClientOsInfo", 64,
                                   {
                                       {"version", 0x40, 0, 0, 32},
                                       {"servicePack", 0x40, 0, 32, 32},
                                   }),
        typeCase<vx::ModuleVersionInfo>(0xB37E3D66, "ModuleVersionInfo", 8,
                                        {
                                            {"high", 0x11, 0, 0, 2},
                                            {"low", 0x11, 0, 2, 2},
                                            {"build", 0x11, 0, 4, 2},
                                            {"compilation", 0x11, 0, 6, 2},
                                        }),
        typeCase<vx::rb::FileNameInfo>(0x2AE6768F, "FileNameInfo", 68,
                                       {
                                           {"name", 0x40, 0, 0, 32},
                                           {"dir", 0x40, 0, 32, 32},
                                           {"dirTemplateCode", 0x12, 0, 64, 4},
                                       }),
        typeCase<vx::rb::FileInfo>(0xDD9A4F18, "FileInfo", 128,
                                   {
                                       {"name", 0x2AE6768F, 0x20010000, 0, 0},
                                       {"urlFrom", 0x40, 0, 68, 32},
                                       {"fileSize", 0x13, 0, 104, 8},
                                       {"md5", 0x0F, 0x4000, 112, 16},
                                   }),
        typeCase<vx::rb::FileMoveInfo>(0x9D47F869, "FileMoveInfo", 200,
                                       {
                                           {"file_", 0xDD9A4F18, 0x20010000, 0, 0},
                                           {"newDestination_", 0x2AE6768F, 0x20010000, 128, 0},
                                       }),
        typeCase<vx::rb::ValueInfo>(0x86487571, "ValueInfo", 64,
                                    {
                                        {"keyName_", 0x40, 0, 0, 32},
                                        {"valueName_", 0x40, 0, 32, 32},
                                    }),
        typeCase<vx::rb::StatBlock>(0xCDDA4B67, "StatBlock", 80,
                                    {
                                        {"filesDeleted_", 0xDD9A4F18, 0x12000, 0, 16},
                                        {"valuesRestored_", 0x86487571, 0x12000, 16, 16},
                                        {"filesCopied_", 0x9D47F869, 0x12000, 32, 16},
                                        {"filesMoved_", 0x9D47F869, 0x12000, 48, 16},
                                        {"filesRestored_", 0xDD9A4F18, 0x12000, 64, 16},
                                    }),
        // "md5" comes second in the table, though its member lies behind "dirTemplateCode".
        typeCase<vx::gqt::DetectedProcessInfo>(0x4980481C, "DetectedProcessInfo", 144,
                                               {
                                                   {"name", 0x40, 0, 0, 32},
                                                   {"md5", 0x0F, 0x2000, 68, 16},
                                                   {"dir", 0x40, 0, 32, 32},
                                                   {"dirTemplateCode", 0x12, 0, 64, 4},
                                                   {"firstSeenTime", 0x13, 0, 88, 8},
                                                   {"linkedReason", 0x0F, 0, 96, 1},
                                                   {"flags", 0x12, 0, 100, 4},
                                                   {"indexInGroup", 0x12, 0, 104, 4},
                                                   {"fileSize", 0x13, 0, 112, 8},
                                                   {"sha256", 0x0F, 0x2000, 120, 16},
                                                   {"integrityLevel", 0x12, 0, 136, 4},
                                               }),
        typeCase<vx::gqt::DetectStatistics>(0x8E012BB3, "DetectStatistics", 176,
                                            {
                                                {"osInfo", 0xF738423E, 0x20010000, 0, 0},
                                                {"verdict", 0x75628AD5, 0x20010000, 64, 0},
                                                {"recordId", 0x13, 0, 136, 8},
                                                {"recordVersion", 0x12, 0, 144, 4},
                                                {"recordType", 0x12, 0, 148, 4},
                                                {"processes", 0x4980481C, 0x12000, 152, 16},
                                                {"vxVersion_", 0xB37E3D66, 0x20010000, 168, 0},
                                            }),
        typeCase<ex::ObjectInfo>(0xDFDCC2D7, "qmx.stat.vx.heuristics.excludes.ObjectInfo", 100,
                                 {
                                     {"filename", 0x40, 0, 0, 32},
                                     {"path", 0x40, 0, 32, 32},
                                     {"pathTemplateCode", 0x12, 0, 64, 4},
                                     {"hashSha256", 0x0F, 0x4000, 68, 32},
                                 }),
        typeCase<ex::ProcessInfo>(0xF64F2D0F, "qmx.stat.vx.heuristics.excludes.ProcessInfo", 100,
                                  {
                                      {"imageInfo", 0xDFDCC2D7, 0x20010000, 0, 0},
                                  }),
        typeCase<ex::StatisticItem>(0x5969A150, "qmx.stat.vx.heuristics.excludes.StatisticItem", 432,
                                    {
                                        {"heuristicId", 0x12, 0, 0, 4},
                                        {"heuristicState", 0x12, 0, 4, 4},
                                        {"heuristicAction", 0x12, 0, 8, 4},
                                        {"accountType", 0x12, 0, 12, 4},
                                        {"sourceProcess", 0xF64F2D0F, 0x25, 16, 104},
                                        {"targetProcess", 0xF64F2D0F, 0x25, 120, 104},
                                        {"sourceObject", 0xDFDCC2D7, 0x25, 224, 104},
                                        {"targetObject", 0xDFDCC2D7, 0x25, 328, 104},
                                    }),
        typeCase<ex::Statistics>(0xDC9472E3, "qmx.stat.vx.heuristics.excludes.Statistics", 16,
                                 {
                                     {"statisticItems", 0x5969A150, 0x12000, 0, 16},
                                 }),
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.typeName);
        // Leaves the whole test and not just this case, because the lines below read through the
        // pointer.
        ASSERT_NE(nullptr, c.descriptor);
        EXPECT_EQ(c.serId, c.descriptor->serId);
        EXPECT_STREQ(c.typeName, c.descriptor->typeName);
        if (HostLayout) {
            // Under the native layout a text or a vector has another size, which moves the offsets
            // and the total, so the fixed number holds for the 32-bit build alone.
            EXPECT_EQ(c.size, c.descriptor->size);
        }
        // A record built and destroyed through its descriptor uses this helper, so the wrong one
        // would run another type's constructor or destructor on the memory.
        EXPECT_EQ(c.helper, c.descriptor->helper);
        EXPECT_FALSE(c.descriptor->helper->QueryFlag());

        std::size_t count = 0;
        // Declared outside the loop because the end entry, where the loop stops, is examined
        // afterwards.
        const oxq::SerFieldDescriptor* f = c.descriptor->fields;
        for (; f->flags != field::End; ++f, ++count) {
            // Stops before `c.fields[count]` would read past the expected rows, and also ends the
            // walk if a table lacks its end entry.
            ASSERT_LT(count, c.fields.size()) << "an entry too many: " << f->name;
            const FieldRow& row = c.fields[count];
            SCOPED_TRACE(row.name);
            // Ends the test on a null name, since the string comparison that follows is meant for
            // real text.
            ASSERT_NE(nullptr, f->name);
            EXPECT_STREQ(row.name, f->name);
            EXPECT_EQ(row.type, f->type);
            EXPECT_EQ(row.flags, f->flags);
            if (HostLayout) {
                EXPECT_EQ(row.offset, f->offset);
            }
            // In the native build this still checks `heuristicId` with 4 and `hashSha256` with 32,
            // but skips `filename`, `statisticItems` and the optional members.
            if (HostLayout || sizeIsLayoutFree(row)) {
                EXPECT_EQ(row.size, f->size);
            }
            // The words are joined with a bitwise or, so the result is 0 only if all three are 0.
            EXPECT_EQ(0u, f->reserved5 | f->reserved6 | f->reserved8);
            // Every member lies inside the record.
            EXPECT_LE(f->offset + f->size, c.descriptor->size);
            // Records carry their nested-type record, vectors their helper.
            const bool needsAux =
                f->flags != field::Scalar && !(f->flags == field::ByteArray && f->size == 32);
            // Compares in both directions: a missing pointer would leave a reader without the
            // nested type, and a pointer on a plain number is an error as well. Of the byte
            // arrays, the 16-byte `md5` must have one and the 32-byte `hashSha256` must not.
            EXPECT_EQ(needsAux, f->aux != nullptr);
        }
        // The loop catches an entry too many; this catches a table that ends too early.
        EXPECT_EQ(c.fields.size(), count);
        // The end entry: type 0, no name, flags 0xFFFFFFFF, every other word 0.
        EXPECT_EQ(0u, f->type);
        // A reader must recognise the end by the flags and not by the name, which is null here and
        // cannot be compared.
        EXPECT_EQ(nullptr, f->name);
        EXPECT_EQ(0u, f->offset | f->size | f->reserved5 | f->reserved6 | f->reserved8);
        EXPECT_EQ(nullptr, f->aux);
    }
}

TEST(Descriptors, FixedArraysCarryTheSixteenByteHelperOnly) {
    // Both are fixed byte arrays of the same type code, so the size word is what tells them apart.
    const auto* md5 = hostser::FindField(*SerTypeInfo<vx::rb::FileInfo>::descriptor, "md5");
    const auto* hash = hostser::FindField(*SerTypeInfo<ex::ObjectInfo>::descriptor, "hashSha256");
    ASSERT_NE(nullptr, md5);
    ASSERT_NE(nullptr, hash);
    EXPECT_EQ(field::ByteArray, md5->flags);
    EXPECT_EQ(16u, md5->size);
    // `aux` is an untyped pointer that readers turn back into a `SerVectorHelper`, so the address
    // is converted to that base before it is compared.
    EXPECT_EQ(static_cast<const oxq::SerVectorHelper*>(&oxq::ser::VectorHelper<std::uint8_t[16]>), md5->aux);
    EXPECT_EQ(field::ByteArray, hash->flags);
    EXPECT_EQ(32u, hash->size);
    // There is no helper to ask for the element count, so a reader has to take the 32 bytes by the
    // size word.
    EXPECT_EQ(nullptr, hash->aux);
}

// Words 2, 4, 5, 6 and 7 of every nested-type record after load.
TEST(Descriptors, NestedTypeRecordsAreCompletedAtLoad) {
    namespace nested = oxq::ser::nested;
    // One expected nested-type record. The slot is held by reference, so the test looks at the
    // live record and not at a copy.
    struct Case {
        const char* name;
        const oxq::ser::NestedTypeSlot& slot;
        std::uint32_t kind;
        std::uint32_t size;                         // in the host's layout
        // Needed in the native build, where the fixed size does not apply and the size is compared
        // with the record's own descriptor.
        const SerObjDescriptor* const* recordType;  // whose size word it repeats
        const oxq::SerNestedTypeInfo* inner;
        // The address of the static pointer, not the descriptor itself: a reader follows it twice,
        // and sees a descriptor that was set after this address was stored.
        const SerObjDescriptor* const* descriptor;
        oxq::SerObjDescriptorHelper* helper;
    };
    using namespace oxq::ser;
    // The three kinds fill different words. An embedded record has a descriptor but no helper, a
    // payload has a helper but no descriptor, and an optional record has both and also leads to
    // its payload record through `inner`. The size of an optional record is that of its payload,
    // 100, without the presence byte.
    const Case cases[] = {
        {"embedded FileNameInfo", embeddedFileNameInfo, nested::Embedded, 68,
         &SerTypeInfo<vx::rb::FileNameInfo>::descriptor, nullptr,
         &SerTypeInfo<vx::rb::FileNameInfo>::descriptor, nullptr},
        {"embedded FileInfo", embeddedFileInfo, nested::Embedded, 128,
         &SerTypeInfo<vx::rb::FileInfo>::descriptor, nullptr, &SerTypeInfo<vx::rb::FileInfo>::descriptor,
         nullptr},
        {"embedded ClientOsInfo", embeddedClientOsInfo, nested::Embedded, 64,
         &SerTypeInfo<vx::ClientOsInfo>::descriptor, nullptr, &SerTypeInfo<vx::ClientOsInfo>::descriptor,
         nullptr},
        {"embedded VerdictInfo", embeddedVerdictInfo, nested::Embedded, 68,
         &SerTypeInfo<avengine::VerdictInfo>::descriptor, nullptr,
         &SerTypeInfo<avengine::VerdictInfo>::descriptor, nullptr},
        {"embedded ModuleVersionInfo", embeddedModuleVersionInfo, nested::Embedded, 8,
         &SerTypeInfo<vx::ModuleVersionInfo>::descriptor, nullptr,
         &SerTypeInfo<vx::ModuleVersionInfo>::descriptor, nullptr},
        {"embedded ObjectInfo", embeddedObjectInfo, nested::Embedded, 100,
         &SerTypeInfo<ex::ObjectInfo>::descriptor, nullptr, &SerTypeInfo<ex::ObjectInfo>::descriptor,
         nullptr},
        {"payload ProcessInfo", payloadProcessInfo, nested::Payload, 100,
         &SerTypeInfo<ex::ProcessInfo>::descriptor, nullptr, nullptr, &RecordHelper<ex::ProcessInfo>},
        {"optional ProcessInfo", optionalProcessInfo, nested::Optional, 100,
         &SerTypeInfo<ex::ProcessInfo>::descriptor, &payloadProcessInfo.info,
         &SerTypeInfo<ex::ProcessInfo>::descriptor, &RecordHelper<ex::ProcessInfo>},
        {"payload ObjectInfo", payloadObjectInfo, nested::Payload, 100,
         &SerTypeInfo<ex::ObjectInfo>::descriptor, nullptr, nullptr, &RecordHelper<ex::ObjectInfo>},
        {"optional ObjectInfo", optionalObjectInfo, nested::Optional, 100,
         &SerTypeInfo<ex::ObjectInfo>::descriptor, &payloadObjectInfo.info,
         &SerTypeInfo<ex::ObjectInfo>::descriptor, &RecordHelper<ex::ObjectInfo>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const oxq::SerNestedTypeInfo& info = c.slot.info;
        EXPECT_EQ(2u, info.version);
        EXPECT_EQ(0u, info.reserved1 | info.reserved3);
        EXPECT_EQ(c.kind, info.kind);
        // The fixed number is used in the host's layout. Elsewhere this checks that the nested
        // record and the descriptor agree, because a reader adds this size to an offset to find
        // the presence byte.
        EXPECT_EQ(HostLayout ? c.size : (*c.recordType)->size, info.size);
        EXPECT_EQ(c.inner, info.inner);
        EXPECT_EQ(c.descriptor, info.descriptor);
        EXPECT_EQ(c.helper, info.helper);
    }
}

// A second completion, as a later initialiser would run it, finds the guard set and leaves the
// record as it is, even one that was changed since.
TEST(Descriptors, CompletionRunsOncePerRecord) {
    oxq::SerNestedTypeInfo& info = oxq::ser::optionalObjectInfo.info;
    // This is the live record that the other tests and the host serializer read, so its words are
    // kept for the end.
    const oxq::SerNestedTypeInfo saved = info;
    // Clears one word that the completion fills in, so a second run that did write would be seen.
    info.helper = nullptr;
    oxq::ser::CompleteNestedTypes();
    // An `EXPECT` and not an `ASSERT`, so the restoring line below is reached even if this fails.
    EXPECT_EQ(nullptr, info.helper);
    info = saved;
}

TEST(Descriptors, OptionalFieldsLeadThroughProcessInfoToObjectInfo) {
    const SerObjDescriptor& item = *SerTypeInfo<ex::StatisticItem>::descriptor;
    const auto* source = hostser::FindField(item, "sourceProcess");
    ASSERT_NE(nullptr, source);
    // The flag decides how `aux` may be read. For an optional member it points to a nested-type
    // record, while for a vector the same word holds a helper, so the cast below is valid only
    // after this.
    EXPECT_EQ(field::Optional, source->flags);
    const auto& nested = *static_cast<const oxq::SerNestedTypeInfo*>(source->aux);
    // The payload, then the presence byte, padded (to four bytes in the host's layout).
    if (HostLayout) {
        // 100 + 4 = 104: one presence byte and three of padding, since the payload is aligned to
        // four bytes.
        EXPECT_EQ(nested.size + 4, source->size);
    } else {
        // The presence byte adds at least 1 and, with padding to an alignment of 8, at most 8, so
        // the native size is checked as a range.
        EXPECT_GT(source->size, nested.size);
        EXPECT_LE(source->size, nested.size + 8);
    }
    // Follows the stored address to the pointer it names; the result is null if that type has no
    // descriptor yet.
    const SerObjDescriptor* process = *nested.descriptor;
    ASSERT_EQ(SerTypeInfo<ex::ProcessInfo>::descriptor, process);

    const auto* image = hostser::FindField(*process, "imageInfo");
    ASSERT_NE(nullptr, image);
    // An embedded record leaves its size word 0, so a reader must take the length from the
    // nested-type record.
    EXPECT_EQ(0u, image->size);
    EXPECT_EQ(SerTypeInfo<ex::ObjectInfo>::descriptor,
              *static_cast<const oxq::SerNestedTypeInfo*>(image->aux)->descriptor);

    // The presence byte lies right behind the payload, where the host looks for it.
    ex::StatisticItem record{};
    record.sourceProcess.emplace();
    // Looks at the record as raw bytes, the way a reader does that knows nothing but offsets;
    // viewing an object as `unsigned char` is allowed in C++.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    // In the host's layout this is byte 16 + 100 = 116. The typed optional and the descriptor must
    // agree on it, or the host would take a present member for an absent one.
    EXPECT_EQ(1, bytes[source->offset + nested.size]);
    record.sourceProcess.reset();
    // `reset` must clear the very same byte, or the host would go on to read a destroyed payload.
    EXPECT_EQ(0, bytes[source->offset + nested.size]);
}

// The host's view of a sent record: every member of every item, read through the descriptors.
TEST(Serialization, HostReadsEveryMemberOfStatistics) {
    // Declared outside the inner scope so that it outlives the record whose texts it has to take
    // back.
    auto allocator = host::make<host::Allocator>();
    {
        ex::Statistics statistics;
        statistics.statisticItems.push_back(fixtures::FullItem(*allocator));
        // Value initialisation sets the numbers to 0 and leaves the optional members absent.
        // `heuristicAction` is not set below and so has to appear as 0x0.
        ex::StatisticItem partial{};
        partial.heuristicId = 0xABCD;
        partial.heuristicState = 0xFFFFFFFF;
        partial.accountType = 1;
        // A lone backslash is the directory that a path without a separator gets, and the hash
        // starts at 0xA0 to differ from those of the full item.
        partial.targetObject.emplace(fixtures::Object(*allocator, u"only.bin", u"\\", 0, 0xA0));
        statistics.statisticItems.push_back(partial);

        // The format is part of the test: numbers in lowercase hex without leading zeros, one line
        // saying `absent` for a missing member, and one line per value for a present one. A
        // process adds the level `imageInfo` to its names while an object does not. The order is
        // that of the field tables.
        const std::string expected =
            "statisticItems.size=2\n"
            "statisticItems[0].heuristicId=0x1001\n"
            "statisticItems[0].heuristicState=0x2\n"
            "statisticItems[0].heuristicAction=0x3\n"
            "statisticItems[0].accountType=0x4\n"
            "statisticItems[0].sourceProcess.imageInfo.filename='source-app.exe'\n"
            "statisticItems[0].sourceProcess.imageInfo.path='C:\\source dir\\'\n"
            "statisticItems[0].sourceProcess.imageInfo.pathTemplateCode=0x7\n"
            "statisticItems[0].sourceProcess.imageInfo.hashSha256=[" +
            fixtures::HashHex(0x10) +
            "]\n"
            "statisticItems[0].targetProcess.imageInfo.filename='target-app.exe'\n"
            "statisticItems[0].targetProcess.imageInfo.path='C:\\target dir\\'\n"
            "statisticItems[0].targetProcess.imageInfo.pathTemplateCode=0x8\n"
            "statisticItems[0].targetProcess.imageInfo.hashSha256=[" +
            fixtures::HashHex(0x30) +
            "]\n"
            "statisticItems[0].sourceObject.filename='source-file.dat'\n"
            "statisticItems[0].sourceObject.path='D:\\objects\\in\\'\n"
            "statisticItems[0].sourceObject.pathTemplateCode=0x9\n"
            "statisticItems[0].sourceObject.hashSha256=[" +
            fixtures::HashHex(0x50) +
            "]\n"
            "statisticItems[0].targetObject.filename='target-file.dat'\n"
            "statisticItems[0].targetObject.path='D:\\objects\\out\\'\n"
            "statisticItems[0].targetObject.pathTemplateCode=0x0\n"
            "statisticItems[0].targetObject.hashSha256=[" +
            fixtures::HashHex(0x70) +
            "]\n"
            "statisticItems[1].heuristicId=0xabcd\n"
            "statisticItems[1].heuristicState=0xffffffff\n"
            "statisticItems[1].heuristicAction=0x0\n"
            "statisticItems[1].accountType=0x1\n"
            "statisticItems[1].sourceProcess=absent\n"
            "statisticItems[1].targetProcess=absent\n"
            "statisticItems[1].sourceObject=absent\n"
            "statisticItems[1].targetObject.filename='only.bin'\n"
            "statisticItems[1].targetObject.path='\\'\n"
            "statisticItems[1].targetObject.pathTemplateCode=0x0\n"
            "statisticItems[1].targetObject.hashSha256=[" +
            fixtures::HashHex(0xA0) + "]\n";
        // The record goes in as a plain address, so what comes out depends on the descriptor and
        // not on the C++ type.
        EXPECT_EQ(expected, hostser::Dump(&statistics, *SerTypeInfo<ex::Statistics>::descriptor));
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

// The host builds a record of its own through the helpers and the field offsets; the component
// reads it with its own types, and the host's destruction gives every block back.
TEST(Serialization, ComponentReadsARecordTheHostBuilt) {
    auto allocator = host::make<host::Allocator>();
    const SerObjDescriptor& statistics = *SerTypeInfo<ex::Statistics>::descriptor;
    // The memory comes from `allocator` and the record is built in it. The caller owns both and
    // must undo them in two steps at the end.
    void* record = statistics.helper->Create(nullptr, allocator.get());
    ASSERT_NE(nullptr, record);

    const auto& items = *hostser::FindField(statistics, "statisticItems");
    oxq::SerVectorHelper& vector = hostser::VectorHelperOf(items);
    // Fields are found by adding the descriptor's offset to the start of the record; the vector
    // helper then works on that address without knowing the record around it.
    unsigned char* const itemsAt = static_cast<unsigned char*>(record) + items.offset;
    // Builds two new items in the vector and returns 0 for success. The item address has to be
    // fetched after this, since resizing may move the array.
    ASSERT_EQ(0u, vector.Resize(itemsAt, 2));
    void* second = nullptr;
    // Index 1 is the second item; the first stays as built and serves as the comparison below.
    ASSERT_EQ(0u, vector.GetItem(itemsAt, 1, &second));
    const SerObjDescriptor* itemDescriptor = nullptr;
    // Asks the vector for the description of its items, as a host does that has no C++ type to
    // look it up with.
    ASSERT_EQ(0u, vector.GetItemDescriptor(&itemDescriptor));

    auto* item = static_cast<unsigned char*>(second);
    const auto& id = *hostser::FindField(*itemDescriptor, "heuristicId");
    const std::uint32_t heuristicId = 0x77;
    // Copies the bytes instead of writing through a cast pointer, since all that is known here is
    // an address and an offset.
    std::memcpy(item + id.offset, &heuristicId, sizeof heuristicId);

    // An optional member: the payload built in place by the nested record's helper, then the flag.
    const auto& target = *hostser::FindField(*itemDescriptor, "targetObject");
    const auto& nested = *static_cast<const oxq::SerNestedTypeInfo*>(target.aux);
    // The item exists but the memory of its absent member holds no object yet. The payload starts
    // at the field's own offset, so it is built right there.
    nested.helper->Construct(item + target.offset, nullptr);
    // Two steps: the nested record names the static pointer, and that pointer leads to the
    // descriptor.
    const SerObjDescriptor& object = **nested.descriptor;
    // The offset of `filename` counts from the start of the payload, so it is added to the
    // member's offset in the item.
    auto& filename = *reinterpret_cast<oxq::basic_string_t<char16_t>*>(
        item + target.offset + hostser::FindField(object, "filename")->offset);
    // Assigning needs a string that is already constructed, so this must come after `Construct`.
    // The text takes a block from `allocator`, which the final count has to see returned.
    filename = fixtures::Text(*allocator, u"written-by-host.txt");
    // In the host's layout this is byte 328 + 100 = 428 of the item. It is set last, when the
    // payload is complete, because from then on the item's destructor treats the member as
    // present. Left at 0, the payload would not be destroyed and its text block would stay
    // outstanding.
    item[target.offset + nested.size] = 1;

    // From here on the same memory is read through the component's own types, so a wrong offset or
    // flag above shows as a wrong value.
    const auto& typed = *static_cast<const ex::Statistics*>(record);
    // An `ASSERT`, because the lines below index both items.
    ASSERT_EQ(2u, typed.statisticItems.size());
    EXPECT_EQ(0u, typed.statisticItems[0].heuristicId) << "a new item has every number 0";
    EXPECT_FALSE(typed.statisticItems[0].targetObject.has_value());
    EXPECT_EQ(0x77u, typed.statisticItems[1].heuristicId);
    // Confirms that the byte written by hand is the one the typed optional tests, before its
    // content is used.
    ASSERT_TRUE(typed.statisticItems[1].targetObject.has_value());
    EXPECT_EQ(0, typed.statisticItems[1].targetObject->filename.compare(u"written-by-host.txt"));

    // Ends the record's life, and with it the items and their texts, but leaves the memory of the
    // record itself. That is why `Free` follows, and why the order cannot be turned round: the
    // destructor still reads the record.
    statistics.helper->Destroy(record);
    allocator->Free(record);
    // Covers the record, the item array and the text together; the text could be given back only
    // because the presence byte was set.
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
    EXPECT_TRUE(allocator->Errors().empty());
}

}  // namespace
