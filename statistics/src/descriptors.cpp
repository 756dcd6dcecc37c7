// The fourteen serialization descriptors and their field tables, and the two load steps that
// complete the descriptor pointers and nested-type records. Offsets and sizes come from the
// declarations, so every build describes its own memory; the 32-bit Windows build, whose layout
// the host is written against, checks them against that layout.

#include <statistics/ser_helpers.h>
#include <statistics/ser_registry.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace oxq {

namespace {

using namespace qmx::stat::vx::heuristics::excludes;
using ser::EndField;
namespace field = ser::field;
namespace type = ser::type;

// Offset and size word of member m of record R.
#define OXQ_SER_MEMBER(R, m) \
    static_cast<std::uint32_t>(offsetof(R, m)), static_cast<std::uint32_t>(sizeof(R::m))

// OXQ_SER_MEMBER expands to two arguments, the offset and then the size, so a call written with
// three arguments fills all four parameters. The type code is chosen by hand and nothing compares
// it with the member's C++ type, so change both together.
constexpr SerFieldDescriptor scalar(const char* name, std::uint32_t code, std::uint32_t offset,
                                    std::uint32_t size) noexcept {
    // The values are positional and follow the nine words of SerFieldDescriptor. A scalar needs
    // neither a helper nor a nested-type record, so aux stays null.
    return {code, name, field::Scalar, offset, size, 0, 0, nullptr, 0};
}

// A framework vector; `element` is the scalar code or the record's serId.
template <class V>
constexpr SerFieldDescriptor vectorOf(const char* name, std::uint32_t element, std::uint32_t kind,
                                      std::uint32_t offset, std::uint32_t size) noexcept {
    // The pointer is converted to the interface type before it becomes the untyped aux word. The
    // host reads that word back as a SerVectorHelper, so it must hold the address of the interface
    // and not merely that of the implementing object.
    const SerVectorHelper* const helper = &ser::VectorHelper<V>;
    // V and `element` must describe the same element type. The helper casts the member's address
    // to V without a check, so a wrong V would make Resize and GetItem work with the wrong element
    // size.
    return {element, name, kind, offset, size, 0, 0, helper, 0};
}

// A fixed array of bytes inside the record; the size word is its length. The parameter type
// converts the helper to its interface, as vectorOf does with a local variable. A null helper is
// allowed and leaves aux null.
constexpr SerFieldDescriptor byteArray(const char* name, std::uint32_t offset, std::uint32_t size,
                                       const SerVectorHelper* helper) noexcept {
    return {type::U8, name, field::ByteArray, offset, size, 0, 0, helper, 0};
}

// An embedded record's size word is 0: its size is its nested-type record's.
template <SerRegistered R>
constexpr SerFieldDescriptor embedded(const char* name, std::uint32_t offset, std::uint32_t,
                                      const ser::NestedTypeSlot& nested) noexcept {
    // The unnamed parameter takes the size that OXQ_SER_MEMBER supplies and drops it, so embedded
    // members can use the same macro as the others. Only the address of nested.info is stored,
    // which lets the table be a compile-time constant although CompleteNestedTypes fills that
    // record later.
    return {SerTypeInfo<R>::SerId, name, field::Embedded, offset, 0, 0, 0, &nested.info, 0};
}

// A member that may be absent. The type word is the serId of the payload type R, while the size
// word covers the whole member with its presence byte and padding: in the 32-bit layout a payload
// of 100 bytes plus the byte is 101, padded to 104.
template <SerRegistered R>
constexpr SerFieldDescriptor optional(const char* name, std::uint32_t offset, std::uint32_t size,
                                      const ser::NestedTypeSlot& nested) noexcept {
    return {SerTypeInfo<R>::SerId, name, field::Optional, offset, size, 0, 0, &nested.info, 0};
}

// Builds the descriptor from the type's registration and its table. The table's length N is not
// stored in the descriptor, so a reader can find the end only by EndField; a table without it
// would be read past its last entry.
template <SerRegistered R, std::size_t N>
constexpr SerObjDescriptor describe(const SerFieldDescriptor (&fields)[N]) noexcept {
    // offsetof is guaranteed only for standard-layout types. A record that gains a virtual
    // function, or data members with mixed access, stops the build here instead of yielding
    // doubtful offsets.
    static_assert(std::is_standard_layout_v<R>, "offsetof must describe the record truthfully");
    // The size and the helper come from the same R, so the size the host reads equals the block
    // that the helper's Create asks the allocator for.
    return {SerTypeInfo<R>::SerId, SerTypeInfo<R>::TypeName, static_cast<std::uint32_t>(sizeof(R)), fields,
            &ser::RecordHelper<R>};
}

using U32Vector = types::vector_t<std::uint32_t>;
using U8Vector = types::vector_t<std::uint8_t>;

// ---- product records

using avengine::VerdictInfo;
// Each string in a table is the serialized name, separate from the C++ member name beside it.
// Renaming a member leaves the output as it was; changing the string changes it.
constexpr SerFieldDescriptor VerdictInfoFields[] = {
    scalar("size", type::U32, OXQ_SER_MEMBER(VerdictInfo, size)),
    scalar("behaviour", type::U32, OXQ_SER_MEMBER(VerdictInfo, behaviour)),
    scalar("danger", type::U32, OXQ_SER_MEMBER(VerdictInfo, danger)),
    scalar("status", type::U32, OXQ_SER_MEMBER(VerdictInfo, status)),
    scalar("type", type::U32, OXQ_SER_MEMBER(VerdictInfo, type)),
    scalar("name", type::NarrowText, OXQ_SER_MEMBER(VerdictInfo, name)),
    vectorOf<U32Vector>("categories", type::U32, field::ScalarVector,
                        OXQ_SER_MEMBER(VerdictInfo, categories)),
    EndField,
};

using vx::ClientOsInfo;
constexpr SerFieldDescriptor ClientOsInfoFields[] = {
    scalar("version", type::Text16, OXQ_SER_MEMBER(ClientOsInfo, version)),
    scalar("servicePack", type::Text16, OXQ_SER_MEMBER(ClientOsInfo, servicePack)),
    EndField,
};

using vx::ModuleVersionInfo;
constexpr SerFieldDescriptor ModuleVersionInfoFields[] = {
    scalar("high", type::U16, OXQ_SER_MEMBER(ModuleVersionInfo, high)),
    scalar("low", type::U16, OXQ_SER_MEMBER(ModuleVersionInfo, low)),
    scalar("build", type::U16, OXQ_SER_MEMBER(ModuleVersionInfo, build)),
    scalar("compilation", type::U16, OXQ_SER_MEMBER(ModuleVersionInfo, compilation)),
    EndField,
};

using vx::rb::FileNameInfo;
constexpr SerFieldDescriptor FileNameInfoFields[] = {
    scalar("name", type::Text16, OXQ_SER_MEMBER(FileNameInfo, name)),
    scalar("dir", type::Text16, OXQ_SER_MEMBER(FileNameInfo, dir)),
    scalar("dirTemplateCode", type::U32, OXQ_SER_MEMBER(FileNameInfo, dirTemplateCode)),
    EndField,
};

using vx::rb::FileInfo;
// The md5 helper is the one specialised for exactly 16 bytes. It reports its own fixed length, not
// the size word, so the array and the helper's type must change together.
constexpr SerFieldDescriptor FileInfoFields[] = {
    embedded<FileNameInfo>("name", OXQ_SER_MEMBER(FileInfo, name), ser::embeddedFileNameInfo),
    scalar("urlFrom", type::Text16, OXQ_SER_MEMBER(FileInfo, urlFrom)),
    scalar("fileSize", type::U64, OXQ_SER_MEMBER(FileInfo, fileSize)),
    byteArray("md5", OXQ_SER_MEMBER(FileInfo, md5), &ser::VectorHelper<std::uint8_t[16]>),
    EndField,
};

using vx::rb::FileMoveInfo;
// The first record contains a FileNameInfo of its own, so a walk goes two levels down: file_ leads
// to FileInfo, whose "name" uses the same nested-type record as newDestination_ here.
constexpr SerFieldDescriptor FileMoveInfoFields[] = {
    embedded<FileInfo>("file_", OXQ_SER_MEMBER(FileMoveInfo, file_), ser::embeddedFileInfo),
    embedded<FileNameInfo>("newDestination_", OXQ_SER_MEMBER(FileMoveInfo, newDestination_),
                           ser::embeddedFileNameInfo),
    EndField,
};

using vx::rb::ValueInfo;
constexpr SerFieldDescriptor ValueInfoFields[] = {
    scalar("keyName_", type::Text16, OXQ_SER_MEMBER(ValueInfo, keyName_)),
    scalar("valueName_", type::Text16, OXQ_SER_MEMBER(ValueInfo, valueName_)),
    EndField,
};

using vx::rb::StatBlock;
// In each entry the vector's element type and the serId must name the same record. Entries with
// equal vector types, such as filesDeleted_ and filesRestored_, share one helper object; this
// works because the helpers hold no state and receive the vector's address with each call.
constexpr SerFieldDescriptor StatBlockFields[] = {
    vectorOf<types::vector_t<FileInfo>>("filesDeleted_", SerTypeInfo<FileInfo>::SerId, field::RecordVector,
                                        OXQ_SER_MEMBER(StatBlock, filesDeleted_)),
    vectorOf<types::vector_t<ValueInfo>>("valuesRestored_", SerTypeInfo<ValueInfo>::SerId,
                                         field::RecordVector, OXQ_SER_MEMBER(StatBlock, valuesRestored_)),
    vectorOf<types::vector_t<FileMoveInfo>>("filesCopied_", SerTypeInfo<FileMoveInfo>::SerId,
                                            field::RecordVector, OXQ_SER_MEMBER(StatBlock, filesCopied_)),
    vectorOf<types::vector_t<FileMoveInfo>>("filesMoved_", SerTypeInfo<FileMoveInfo>::SerId,
                                            field::RecordVector, OXQ_SER_MEMBER(StatBlock, filesMoved_)),
    vectorOf<types::vector_t<FileInfo>>("filesRestored_", SerTypeInfo<FileInfo>::SerId, field::RecordVector,
                                        OXQ_SER_MEMBER(StatBlock, filesRestored_)),
    EndField,
};

// The host's table names "md5" second, ahead of members that lie before it.
using vx::gqt::DetectedProcessInfo;
// Here md5 and sha256 are resizable byte vectors, unlike the fixed md5 array of FileInfo, so they
// use the vector kind and the U8Vector helper. An empty vector is therefore a possible value.
constexpr SerFieldDescriptor DetectedProcessInfoFields[] = {
    scalar("name", type::Text16, OXQ_SER_MEMBER(DetectedProcessInfo, name)),
    vectorOf<U8Vector>("md5", type::U8, field::ScalarVector, OXQ_SER_MEMBER(DetectedProcessInfo, md5)),
    scalar("dir", type::Text16, OXQ_SER_MEMBER(DetectedProcessInfo, dir)),
    scalar("dirTemplateCode", type::U32, OXQ_SER_MEMBER(DetectedProcessInfo, dirTemplateCode)),
    scalar("firstSeenTime", type::U64, OXQ_SER_MEMBER(DetectedProcessInfo, firstSeenTime)),
    scalar("linkedReason", type::U8, OXQ_SER_MEMBER(DetectedProcessInfo, linkedReason)),
    scalar("flags", type::U32, OXQ_SER_MEMBER(DetectedProcessInfo, flags)),
    scalar("indexInGroup", type::U32, OXQ_SER_MEMBER(DetectedProcessInfo, indexInGroup)),
    scalar("fileSize", type::U64, OXQ_SER_MEMBER(DetectedProcessInfo, fileSize)),
    vectorOf<U8Vector>("sha256", type::U8, field::ScalarVector, OXQ_SER_MEMBER(DetectedProcessInfo, sha256)),
    scalar("integrityLevel", type::U32, OXQ_SER_MEMBER(DetectedProcessInfo, integrityLevel)),
    EndField,
};

using vx::gqt::DetectStatistics;
// The embedded entries hold only the addresses of their nested-type records. The types behind them
// are reached through the descriptor references set by CompleteNestedTypes, so this table can be
// followed to the end only after both load steps.
constexpr SerFieldDescriptor DetectStatisticsFields[] = {
    embedded<ClientOsInfo>("osInfo", OXQ_SER_MEMBER(DetectStatistics, osInfo), ser::embeddedClientOsInfo),
    embedded<VerdictInfo>("verdict", OXQ_SER_MEMBER(DetectStatistics, verdict), ser::embeddedVerdictInfo),
    scalar("recordId", type::U64, OXQ_SER_MEMBER(DetectStatistics, recordId)),
    scalar("recordVersion", type::U32, OXQ_SER_MEMBER(DetectStatistics, recordVersion)),
    scalar("recordType", type::U32, OXQ_SER_MEMBER(DetectStatistics, recordType)),
    vectorOf<types::vector_t<DetectedProcessInfo>>("processes", SerTypeInfo<DetectedProcessInfo>::SerId,
                                                   field::RecordVector,
                                                   OXQ_SER_MEMBER(DetectStatistics, processes)),
    embedded<ModuleVersionInfo>("vxVersion_", OXQ_SER_MEMBER(DetectStatistics, vxVersion_),
                                ser::embeddedModuleVersionInfo),
    EndField,
};

// ---- exclusion statistics

// The 32-byte hash has no vector helper; the host reads it as plain bytes.
constexpr SerFieldDescriptor ObjectInfoFields[] = {
    scalar("filename", type::Text16, OXQ_SER_MEMBER(ObjectInfo, filename)),
    scalar("path", type::Text16, OXQ_SER_MEMBER(ObjectInfo, path)),
    scalar("pathTemplateCode", type::U32, OXQ_SER_MEMBER(ObjectInfo, pathTemplateCode)),
    byteArray("hashSha256", OXQ_SER_MEMBER(ObjectInfo, hashSha256), nullptr),
    EndField,
};

constexpr SerFieldDescriptor ProcessInfoFields[] = {
    embedded<ObjectInfo>("imageInfo", OXQ_SER_MEMBER(ProcessInfo, imageInfo), ser::embeddedObjectInfo),
    EndField,
};

// Both process members point at one nested-type record and both object members at another. Sharing
// is possible because such a record describes the type alone; offset and presence belong to the
// single member.
constexpr SerFieldDescriptor StatisticItemFields[] = {
    scalar("heuristicId", type::U32, OXQ_SER_MEMBER(StatisticItem, heuristicId)),
    scalar("heuristicState", type::U32, OXQ_SER_MEMBER(StatisticItem, heuristicState)),
    scalar("heuristicAction", type::U32, OXQ_SER_MEMBER(StatisticItem, heuristicAction)),
    scalar("accountType", type::U32, OXQ_SER_MEMBER(StatisticItem, accountType)),
    optional<ProcessInfo>("sourceProcess", OXQ_SER_MEMBER(StatisticItem, sourceProcess),
                          ser::optionalProcessInfo),
    optional<ProcessInfo>("targetProcess", OXQ_SER_MEMBER(StatisticItem, targetProcess),
                          ser::optionalProcessInfo),
    optional<ObjectInfo>("sourceObject", OXQ_SER_MEMBER(StatisticItem, sourceObject),
                         ser::optionalObjectInfo),
    optional<ObjectInfo>("targetObject", OXQ_SER_MEMBER(StatisticItem, targetObject),
                         ser::optionalObjectInfo),
    EndField,
};

// The record that Send passes on for a rules reset. Its single vector leads to the StatisticItem
// table through the element's serId and the helper's GetItemDescriptor.
constexpr SerFieldDescriptor StatisticsFields[] = {
    vectorOf<types::vector_t<StatisticItem>>("statisticItems", SerTypeInfo<StatisticItem>::SerId,
                                             field::RecordVector, OXQ_SER_MEMBER(Statistics, statisticItems)),
    EndField,
};

#undef OXQ_SER_MEMBER

// The descriptors are compile-time constants, complete before any load step runs. They are local
// to this source file, so other code reaches them through the SerTypeInfo pointers that
// LinkDescriptorPointers sets.
constexpr SerObjDescriptor VerdictInfoDescriptor = describe<VerdictInfo>(VerdictInfoFields);
constexpr SerObjDescriptor ClientOsInfoDescriptor = describe<ClientOsInfo>(ClientOsInfoFields);
constexpr SerObjDescriptor ModuleVersionInfoDescriptor = describe<ModuleVersionInfo>(ModuleVersionInfoFields);
constexpr SerObjDescriptor FileNameInfoDescriptor = describe<FileNameInfo>(FileNameInfoFields);
constexpr SerObjDescriptor FileInfoDescriptor = describe<FileInfo>(FileInfoFields);
constexpr SerObjDescriptor FileMoveInfoDescriptor = describe<FileMoveInfo>(FileMoveInfoFields);
constexpr SerObjDescriptor ValueInfoDescriptor = describe<ValueInfo>(ValueInfoFields);
constexpr SerObjDescriptor StatBlockDescriptor = describe<StatBlock>(StatBlockFields);
constexpr SerObjDescriptor DetectedProcessInfoDescriptor =
    describe<DetectedProcessInfo>(DetectedProcessInfoFields);
constexpr SerObjDescriptor DetectStatisticsDescriptor = describe<DetectStatistics>(DetectStatisticsFields);
constexpr SerObjDescriptor ObjectInfoDescriptor = describe<ObjectInfo>(ObjectInfoFields);
constexpr SerObjDescriptor ProcessInfoDescriptor = describe<ProcessInfo>(ProcessInfoFields);
constexpr SerObjDescriptor StatisticItemDescriptor = describe<StatisticItem>(StatisticItemFields);
constexpr SerObjDescriptor StatisticsDescriptor = describe<Statistics>(StatisticsFields);

#if defined(_WIN32) && !defined(_WIN64)
// The host's 32-bit layout: per type its size and, entry by entry, the offset and size words.
struct Layout32 {
    // Offset word, listed in table order, which need not be ascending.
    std::uint32_t offset;
    // Size word as the entry stores it, so 0 for an embedded record.
    std::uint32_t size;
};

// Compares a descriptor and its table with the expected 32-bit layout at compile time. The table
// is passed as an array besides the descriptor because descriptor.fields is a bare pointer without
// a length. Names, type codes and kinds are not compared, except for the kind of the last entry.
template <std::size_t N>
constexpr bool matches32(const SerObjDescriptor& descriptor, const SerFieldDescriptor (&fields)[N],
                         std::uint32_t size, std::initializer_list<Layout32> expected) {
    // N counts EndField, which has no expected pair: ClientOsInfo has three entries and two pairs.
    // A field added to a table without a new pair fails here, and the equal count keeps the loop
    // below inside the table.
    if (descriptor.size != size || expected.size() != N - 1) return false;
    std::size_t i = 0;
    for (const Layout32& e : expected) {
        if (fields[i].offset != e.offset || fields[i].size != e.size) return false;
        ++i;
    }
    // The last entry must be the end mark, since the loop has covered only the N - 1 entries
    // before it.
    return fields[N - 1].flags == field::End;
}

static_assert(matches32(VerdictInfoDescriptor, VerdictInfoFields, 68,
                        {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 32}, {52, 16}}));
static_assert(matches32(ClientOsInfoDescriptor, ClientOsInfoFields, 64, {{0, 32}, {32, 32}}));
static_assert(matches32(ModuleVersionInfoDescriptor, ModuleVersionInfoFields, 8,
                        {{0, 2}, {2, 2}, {4, 2}, {6, 2}}));
static_assert(matches32(FileNameInfoDescriptor, FileNameInfoFields, 68, {{0, 32}, {32, 32}, {64, 4}}));
// The gap after urlFrom is alignment: it ends at 68 + 32 = 100, and the 8-byte fileSize starts at
// the next multiple of 8, which is 104.
static_assert(matches32(FileInfoDescriptor, FileInfoFields, 128, {{0, 0}, {68, 32}, {104, 8}, {112, 16}}));
// The members end at 128 + 68 = 196. The record takes the 8-byte alignment of the fileSize inside
// file_, so its size is rounded up to 200.
static_assert(matches32(FileMoveInfoDescriptor, FileMoveInfoFields, 200, {{0, 0}, {128, 0}}));
static_assert(matches32(ValueInfoDescriptor, ValueInfoFields, 64, {{0, 32}, {32, 32}}));
static_assert(matches32(StatBlockDescriptor, StatBlockFields, 80,
                        {{0, 16}, {16, 16}, {32, 16}, {48, 16}, {64, 16}}));
// The pairs follow the table and not the memory, so md5 at 68 stands before dir at 32. In memory
// md5 ends at 84, and firstSeenTime is aligned up to 88.
static_assert(matches32(DetectedProcessInfoDescriptor, DetectedProcessInfoFields, 144,
                        {{0, 32},
                         {68, 16},
                         {32, 32},
                         {64, 4},
                         {88, 8},
                         {96, 1},
                         {100, 4},
                         {104, 4},
                         {112, 8},
                         {120, 16},
                         {136, 4}}));
// The verdict occupies 64 to 132, and recordId is aligned up to 136. The last member starts at 168
// and takes 8 bytes, which gives 176.
static_assert(matches32(DetectStatisticsDescriptor, DetectStatisticsFields, 176,
                        {{0, 0}, {64, 0}, {136, 8}, {144, 4}, {148, 4}, {152, 16}, {168, 0}}));
static_assert(matches32(ObjectInfoDescriptor, ObjectInfoFields, 100, {{0, 32}, {32, 32}, {64, 4}, {68, 32}}));
static_assert(matches32(ProcessInfoDescriptor, ProcessInfoFields, 100, {{0, 0}}));
// Four numbers take 16 bytes and four optional members 104 each: 16 + 4 * 104 = 432.
static_assert(matches32(StatisticItemDescriptor, StatisticItemFields, 432,
                        {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 104}, {120, 104}, {224, 104}, {328, 104}}));
static_assert(matches32(StatisticsDescriptor, StatisticsFields, 16, {{0, 16}}));
// The presence flag of each optional member follows its 100-byte payload.
static_assert(sizeof(ObjectInfo) == 100 && sizeof(ProcessInfo) == 100);
// The member starts at 16 and its payload takes 100 bytes, so the presence byte is expected at
// 116.
static_assert(offsetof(StatisticItem, sourceProcess) + sizeof(ProcessInfo) == 116);
static_assert(offsetof(StatisticItem, targetProcess) + sizeof(ProcessInfo) == 220);
static_assert(offsetof(StatisticItem, sourceObject) + sizeof(ObjectInfo) == 324);
// 328 + 100 = 428; the presence byte and three bytes of padding then complete the 432 bytes of the
// record.
static_assert(offsetof(StatisticItem, targetObject) + sizeof(ObjectInfo) == 428);
#endif

// Writes all three load-time words of a nested-type record. The defaults suit an embedded record,
// which has no inner record or helper. They also overwrite: a helper given earlier to
// MakeNestedType is replaced by null unless it is passed again here.
void complete(ser::NestedTypeSlot& slot, const SerObjDescriptor* const* descriptor,
              const SerNestedTypeInfo* inner = nullptr, SerObjDescriptorHelper* helper = nullptr) noexcept {
    if (slot.completed) {
        return;
    }
    // This stores the address of the type's descriptor pointer, not its value. The pointer is read
    // when the record is used, so completing the record does not depend on the pointer being set
    // already.
    slot.info.descriptor = descriptor;
    slot.info.inner = inner;
    slot.info.helper = helper;
    // Set after the three words, so a repeated run returns at the test above and leaves them
    // unchanged.
    slot.completed = true;
}

}  // namespace

// Stores only addresses of constants, so running it again changes nothing. A registered type left
// out here would keep an empty pointer: Send would then ask the host's registry for its
// descriptor, and the vector helper's GetItemDescriptor would answer "Not found".
void ser::LinkDescriptorPointers() noexcept {
    SerTypeInfo<VerdictInfo>::descriptor = &VerdictInfoDescriptor;
    SerTypeInfo<ClientOsInfo>::descriptor = &ClientOsInfoDescriptor;
    SerTypeInfo<ModuleVersionInfo>::descriptor = &ModuleVersionInfoDescriptor;
    SerTypeInfo<FileNameInfo>::descriptor = &FileNameInfoDescriptor;
    SerTypeInfo<FileInfo>::descriptor = &FileInfoDescriptor;
    SerTypeInfo<FileMoveInfo>::descriptor = &FileMoveInfoDescriptor;
    SerTypeInfo<ValueInfo>::descriptor = &ValueInfoDescriptor;
    SerTypeInfo<StatBlock>::descriptor = &StatBlockDescriptor;
    SerTypeInfo<DetectedProcessInfo>::descriptor = &DetectedProcessInfoDescriptor;
    SerTypeInfo<DetectStatistics>::descriptor = &DetectStatisticsDescriptor;
    SerTypeInfo<ObjectInfo>::descriptor = &ObjectInfoDescriptor;
    SerTypeInfo<ProcessInfo>::descriptor = &ProcessInfoDescriptor;
    SerTypeInfo<StatisticItem>::descriptor = &StatisticItemDescriptor;
    SerTypeInfo<Statistics>::descriptor = &StatisticsDescriptor;
}

// The optional records' helpers are record helpers of the payload type; the payload records are
// constant and need nothing here.
void ser::CompleteNestedTypes() noexcept {
    // An embedded record needs only its descriptor reference. The order of these calls does not
    // matter, since each takes addresses and reads nothing that another one writes.
    complete(embeddedFileNameInfo, &SerTypeInfo<FileNameInfo>::descriptor);
    complete(embeddedFileInfo, &SerTypeInfo<FileInfo>::descriptor);
    complete(embeddedClientOsInfo, &SerTypeInfo<ClientOsInfo>::descriptor);
    complete(embeddedVerdictInfo, &SerTypeInfo<VerdictInfo>::descriptor);
    complete(embeddedModuleVersionInfo, &SerTypeInfo<ModuleVersionInfo>::descriptor);
    complete(embeddedObjectInfo, &SerTypeInfo<ObjectInfo>::descriptor);
    // This forms the chain for an optional member: the optional record leads to the payload record
    // through `inner` and to the type through the descriptor reference. The helper is the same
    // object that the ProcessInfo descriptor names, so the payload is built and destroyed by the
    // same code as a separate record.
    complete(optionalProcessInfo, &SerTypeInfo<ProcessInfo>::descriptor, &payloadProcessInfo.info,
             &RecordHelper<ProcessInfo>);
    complete(optionalObjectInfo, &SerTypeInfo<ObjectInfo>::descriptor, &payloadObjectInfo.info,
             &RecordHelper<ObjectInfo>);
}

}  // namespace oxq
