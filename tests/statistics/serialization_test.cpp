// The descriptors as the host reads them: the registered types, their field tables, the nested
// records, and a whole Statistics record walked only through its descriptor.

#include <gtest/gtest.h>
#include <statistics/ser_helpers.h>
#include <statistics/ser_registry.h>

#include <cstddef>
#include <string>

#include "fixtures.h"
#include "host_serializer.h"

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
namespace field = oxq::ser::field;
using oxq::SerObjDescriptor;
using oxq::SerTypeInfo;

struct TypeCase {
    const SerObjDescriptor* descriptor;
    std::uint32_t serId;
    const char* typeName;
    std::size_t size;
    std::size_t fieldCount;
    oxq::SerObjDescriptorHelper* helper;
};

template <class T>
TypeCase typeCase(std::uint32_t serId, const char* name, std::size_t fields) {
    return {SerTypeInfo<T>::descriptor, serId, name, sizeof(T), fields, &oxq::ser::RecordHelper<T>};
}

TEST(Descriptors, EveryRegisteredTypeIsDescribedAfterLoad) {
    const TypeCase cases[] = {
        typeCase<avengine::VerdictInfo>(0x75628AD5, "VerdictInfo", 7),
        typeCase<vx::ClientOsInfo>(0xF738423E, "ClientOsInfo", 2),
        typeCase<vx::ModuleVersionInfo>(0xB37E3D66, "ModuleVersionInfo", 4),
        typeCase<vx::rb::FileNameInfo>(0x2AE6768F, "FileNameInfo", 3),
        typeCase<vx::rb::FileInfo>(0xDD9A4F18, "FileInfo", 4),
        typeCase<vx::rb::FileMoveInfo>(0x9D47F869, "FileMoveInfo", 2),
        typeCase<vx::rb::ValueInfo>(0x86487571, "ValueInfo", 2),
        typeCase<vx::rb::StatBlock>(0xCDDA4B67, "StatBlock", 5),
        typeCase<vx::gqt::DetectedProcessInfo>(0x4980481C, "DetectedProcessInfo", 11),
        typeCase<vx::gqt::DetectStatistics>(0x8E012BB3, "DetectStatistics", 7),
        typeCase<ex::ObjectInfo>(0xDFDCC2D7, "qmx.stat.vx.heuristics.excludes.ObjectInfo", 4),
        typeCase<ex::ProcessInfo>(0xF64F2D0F, "qmx.stat.vx.heuristics.excludes.ProcessInfo", 1),
        typeCase<ex::StatisticItem>(0x5969A150, "qmx.stat.vx.heuristics.excludes.StatisticItem", 8),
        typeCase<ex::Statistics>(0xDC9472E3, "qmx.stat.vx.heuristics.excludes.Statistics", 1),
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.typeName);
        ASSERT_NE(nullptr, c.descriptor);
        EXPECT_EQ(c.serId, c.descriptor->serId);
        EXPECT_STREQ(c.typeName, c.descriptor->typeName);
        EXPECT_EQ(c.size, c.descriptor->size);
        EXPECT_EQ(c.helper, c.descriptor->helper);
        EXPECT_FALSE(c.descriptor->helper->QueryFlag());

        std::size_t count = 0;
        const oxq::SerFieldDescriptor* f = c.descriptor->fields;
        for (; f->flags != field::End; ++f, ++count) {
            SCOPED_TRACE(f->name);
            ASSERT_NE(nullptr, f->name);
            EXPECT_EQ(0u, f->reserved5 | f->reserved6 | f->reserved8);
            // Every member lies inside the record; embedded records have a size word of 0.
            EXPECT_LE(f->offset + f->size, c.descriptor->size);
            EXPECT_EQ(f->flags == field::Embedded, f->size == 0);
            // Records carry their nested-type record, vectors their helper.
            const bool needsAux =
                f->flags != field::Scalar && !(f->flags == field::ByteArray && f->size == 32);
            EXPECT_EQ(needsAux, f->aux != nullptr);
        }
        EXPECT_EQ(c.fieldCount, count);
        // The end entry: type 0, no name, flags 0xFFFFFFFF, every other word 0.
        EXPECT_EQ(0u, f->type);
        EXPECT_EQ(nullptr, f->name);
        EXPECT_EQ(0u, f->offset | f->size | f->reserved5 | f->reserved6 | f->reserved8);
        EXPECT_EQ(nullptr, f->aux);
    }
}

TEST(Descriptors, FixedArraysCarryTheSixteenByteHelperOnly) {
    const auto* md5 = hostser::FindField(*SerTypeInfo<vx::rb::FileInfo>::descriptor, "md5");
    const auto* hash = hostser::FindField(*SerTypeInfo<ex::ObjectInfo>::descriptor, "hashSha256");
    ASSERT_NE(nullptr, md5);
    ASSERT_NE(nullptr, hash);
    EXPECT_EQ(field::ByteArray, md5->flags);
    EXPECT_EQ(16u, md5->size);
    EXPECT_EQ(static_cast<const oxq::SerVectorHelper*>(&oxq::ser::VectorHelper<std::uint8_t[16]>), md5->aux);
    EXPECT_EQ(field::ByteArray, hash->flags);
    EXPECT_EQ(32u, hash->size);
    EXPECT_EQ(nullptr, hash->aux);
}

// Words 2, 4, 5, 6 and 7 of every nested-type record after load.
TEST(Descriptors, NestedTypeRecordsAreCompletedAtLoad) {
    namespace nested = oxq::ser::nested;
    struct Case {
        const char* name;
        const oxq::ser::NestedTypeSlot& slot;
        std::uint32_t kind;
        std::size_t size;
        const oxq::SerNestedTypeInfo* inner;
        const SerObjDescriptor* const* descriptor;
        oxq::SerObjDescriptorHelper* helper;
    };
    using namespace oxq::ser;
    const Case cases[] = {
        {"embedded FileNameInfo", embeddedFileNameInfo, nested::Embedded, sizeof(vx::rb::FileNameInfo),
         nullptr, &SerTypeInfo<vx::rb::FileNameInfo>::descriptor, nullptr},
        {"embedded FileInfo", embeddedFileInfo, nested::Embedded, sizeof(vx::rb::FileInfo), nullptr,
         &SerTypeInfo<vx::rb::FileInfo>::descriptor, nullptr},
        {"embedded ClientOsInfo", embeddedClientOsInfo, nested::Embedded, sizeof(vx::ClientOsInfo), nullptr,
         &SerTypeInfo<vx::ClientOsInfo>::descriptor, nullptr},
        {"embedded VerdictInfo", embeddedVerdictInfo, nested::Embedded, sizeof(avengine::VerdictInfo),
         nullptr, &SerTypeInfo<avengine::VerdictInfo>::descriptor, nullptr},
        {"embedded ModuleVersionInfo", embeddedModuleVersionInfo, nested::Embedded,
         sizeof(vx::ModuleVersionInfo), nullptr, &SerTypeInfo<vx::ModuleVersionInfo>::descriptor, nullptr},
        {"embedded ObjectInfo", embeddedObjectInfo, nested::Embedded, sizeof(ex::ObjectInfo), nullptr,
         &SerTypeInfo<ex::ObjectInfo>::descriptor, nullptr},
        {"payload ProcessInfo", payloadProcessInfo, nested::Payload, sizeof(ex::ProcessInfo), nullptr,
         nullptr, &RecordHelper<ex::ProcessInfo>},
        {"optional ProcessInfo", optionalProcessInfo, nested::Optional, sizeof(ex::ProcessInfo),
         &payloadProcessInfo.info, &SerTypeInfo<ex::ProcessInfo>::descriptor, &RecordHelper<ex::ProcessInfo>},
        {"payload ObjectInfo", payloadObjectInfo, nested::Payload, sizeof(ex::ObjectInfo), nullptr, nullptr,
         &RecordHelper<ex::ObjectInfo>},
        {"optional ObjectInfo", optionalObjectInfo, nested::Optional, sizeof(ex::ObjectInfo),
         &payloadObjectInfo.info, &SerTypeInfo<ex::ObjectInfo>::descriptor, &RecordHelper<ex::ObjectInfo>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const oxq::SerNestedTypeInfo& info = c.slot.info;
        EXPECT_EQ(2u, info.version);
        EXPECT_EQ(0u, info.reserved1 | info.reserved3);
        EXPECT_EQ(c.kind, info.kind);
        EXPECT_EQ(c.size, info.size);
        EXPECT_EQ(c.inner, info.inner);
        EXPECT_EQ(c.descriptor, info.descriptor);
        EXPECT_EQ(c.helper, info.helper);
    }
}

// A second completion, as a later initialiser would run it, finds the guard set and leaves the
// record as it is, even one that was changed since.
TEST(Descriptors, CompletionRunsOncePerRecord) {
    oxq::SerNestedTypeInfo& info = oxq::ser::optionalObjectInfo.info;
    const oxq::SerNestedTypeInfo saved = info;
    info.helper = nullptr;
    oxq::ser::CompleteNestedTypes();
    EXPECT_EQ(nullptr, info.helper);
    info = saved;
}

TEST(Descriptors, OptionalFieldsLeadThroughProcessInfoToObjectInfo) {
    const SerObjDescriptor& item = *SerTypeInfo<ex::StatisticItem>::descriptor;
    const auto* source = hostser::FindField(item, "sourceProcess");
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(field::Optional, source->flags);
    EXPECT_EQ(sizeof(oxq::optional_t<ex::ProcessInfo>), source->size);
    const auto& nested = *static_cast<const oxq::SerNestedTypeInfo*>(source->aux);
    const SerObjDescriptor* process = *nested.descriptor;
    ASSERT_EQ(SerTypeInfo<ex::ProcessInfo>::descriptor, process);

    const auto* image = hostser::FindField(*process, "imageInfo");
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0u, image->size);
    EXPECT_EQ(SerTypeInfo<ex::ObjectInfo>::descriptor,
              *static_cast<const oxq::SerNestedTypeInfo*>(image->aux)->descriptor);

    // The presence byte lies right behind the payload, where the host looks for it.
    ex::StatisticItem record{};
    record.sourceProcess.emplace();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(1, bytes[source->offset + nested.size]);
    record.sourceProcess.reset();
    EXPECT_EQ(0, bytes[source->offset + nested.size]);
}

// The host's view of a sent record: every member of every item, read through the descriptors.
TEST(Serialization, HostReadsEveryMemberOfStatistics) {
    auto allocator = host::make<host::Allocator>();
    {
        ex::Statistics statistics;
        statistics.statisticItems.push_back(fixtures::FullItem(*allocator));
        ex::StatisticItem partial{};
        partial.heuristicId = 0xABCD;
        partial.heuristicState = 0xFFFFFFFF;
        partial.accountType = 1;
        partial.targetObject.emplace(fixtures::Object(*allocator, u"only.bin", u"\\", 0, 0xA0));
        statistics.statisticItems.push_back(partial);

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
        EXPECT_EQ(expected, hostser::Dump(&statistics, *SerTypeInfo<ex::Statistics>::descriptor));
    }
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
}

// The host builds a record of its own through the helpers and the field offsets; the component
// reads it with its own types, and the host's destruction gives every block back.
TEST(Serialization, ComponentReadsARecordTheHostBuilt) {
    auto allocator = host::make<host::Allocator>();
    const SerObjDescriptor& statistics = *SerTypeInfo<ex::Statistics>::descriptor;
    void* record = statistics.helper->Create(nullptr, allocator.get());
    ASSERT_NE(nullptr, record);

    const auto& items = *hostser::FindField(statistics, "statisticItems");
    oxq::SerVectorHelper& vector = hostser::VectorHelperOf(items);
    unsigned char* const itemsAt = static_cast<unsigned char*>(record) + items.offset;
    ASSERT_EQ(0u, vector.Resize(itemsAt, 2));
    void* second = nullptr;
    ASSERT_EQ(0u, vector.GetItem(itemsAt, 1, &second));
    const SerObjDescriptor* itemDescriptor = nullptr;
    ASSERT_EQ(0u, vector.GetItemDescriptor(&itemDescriptor));

    auto* item = static_cast<unsigned char*>(second);
    const auto& id = *hostser::FindField(*itemDescriptor, "heuristicId");
    const std::uint32_t heuristicId = 0x77;
    std::memcpy(item + id.offset, &heuristicId, sizeof heuristicId);

    // An optional member: the payload built in place by the nested record's helper, then the flag.
    const auto& target = *hostser::FindField(*itemDescriptor, "targetObject");
    const auto& nested = *static_cast<const oxq::SerNestedTypeInfo*>(target.aux);
    nested.helper->Construct(item + target.offset, nullptr);
    const SerObjDescriptor& object = **nested.descriptor;
    auto& filename = *reinterpret_cast<oxq::basic_string_t<char16_t>*>(
        item + target.offset + hostser::FindField(object, "filename")->offset);
    filename = fixtures::Text(*allocator, u"written-by-host.txt");
    item[target.offset + nested.size] = 1;

    const auto& typed = *static_cast<const ex::Statistics*>(record);
    ASSERT_EQ(2u, typed.statisticItems.size());
    EXPECT_EQ(0u, typed.statisticItems[0].heuristicId) << "a new item has every number 0";
    EXPECT_FALSE(typed.statisticItems[0].targetObject.has_value());
    EXPECT_EQ(0x77u, typed.statisticItems[1].heuristicId);
    ASSERT_TRUE(typed.statisticItems[1].targetObject.has_value());
    EXPECT_EQ(0, typed.statisticItems[1].targetObject->filename.compare(u"written-by-host.txt"));

    statistics.helper->Destroy(record);
    allocator->Free(record);
    EXPECT_EQ(0u, allocator->OutstandingBlocks());
    EXPECT_TRUE(allocator->Errors().empty());
}

}  // namespace
