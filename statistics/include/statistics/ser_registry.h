#pragma once
// The registered record types: per type its serialization id, type name and process-wide
// descriptor pointer, and the nested-type records that the field tables point at. The pointers
// and nested-type records are statics of the library's module translation unit, which defines
// them by including <statistics/ser_statics.inc>; they are completed while the library loads.

#include <statistics/exclusion_records.h>
#include <statistics/product_records.h>
#include <statistics/ser_descriptor.h>

#include <cstdint>

namespace oxq {

// Specialised for every registered type. `descriptor` is empty until the library has loaded,
// then points at the type's descriptor for the life of the library.
template <class T>
struct SerTypeInfo;

#define OXQ_SER_REGISTERED_TYPE(T, id, text)          \
    template <>                                       \
    struct SerTypeInfo<T> {                           \
        static constexpr std::uint32_t SerId = id;    \
        static constexpr const char* TypeName = text; \
        static const SerObjDescriptor* descriptor;    \
    }

OXQ_SER_REGISTERED_TYPE(avengine::VerdictInfo, 0x75628AD5, "VerdictInfo");
OXQ_SER_REGISTERED_TYPE(vx::ClientOsInfo, 0xF738423E, "ClientOsInfo");
OXQ_SER_REGISTERED_TYPE(vx::ModuleVersionInfo, 0xB37E3D66, "ModuleVersionInfo");
OXQ_SER_REGISTERED_TYPE(vx::rb::FileNameInfo, 0x2AE6768F, "FileNameInfo");
OXQ_SER_REGISTERED_TYPE(vx::rb::FileInfo, 0xDD9A4F18, "FileInfo");
OXQ_SER_REGISTERED_TYPE(vx::rb::FileMoveInfo, 0x9D47F869, "FileMoveInfo");
OXQ_SER_REGISTERED_TYPE(vx::rb::ValueInfo, 0x86487571, "ValueInfo");
OXQ_SER_REGISTERED_TYPE(vx::rb::StatBlock, 0xCDDA4B67, "StatBlock");
OXQ_SER_REGISTERED_TYPE(vx::gqt::DetectedProcessInfo, 0x4980481C, "DetectedProcessInfo");
OXQ_SER_REGISTERED_TYPE(vx::gqt::DetectStatistics, 0x8E012BB3, "DetectStatistics");
OXQ_SER_REGISTERED_TYPE(qmx::stat::vx::heuristics::excludes::ObjectInfo, 0xDFDCC2D7,
                        "qmx.stat.vx.heuristics.excludes.ObjectInfo");
OXQ_SER_REGISTERED_TYPE(qmx::stat::vx::heuristics::excludes::ProcessInfo, 0xF64F2D0F,
                        "qmx.stat.vx.heuristics.excludes.ProcessInfo");
OXQ_SER_REGISTERED_TYPE(qmx::stat::vx::heuristics::excludes::StatisticItem, 0x5969A150,
                        "qmx.stat.vx.heuristics.excludes.StatisticItem");
OXQ_SER_REGISTERED_TYPE(qmx::stat::vx::heuristics::excludes::Statistics, 0xDC9472E3,
                        "qmx.stat.vx.heuristics.excludes.Statistics");

#undef OXQ_SER_REGISTERED_TYPE

// True for the types above: those with a descriptor pointer.
template <class T>
concept SerRegistered = requires {
    SerTypeInfo<T>::descriptor;
};

namespace ser {

// A nested-type record with the guard flag of its load-time completion: completed once, however
// often the completion runs. Field tables point at `info`.
struct NestedTypeSlot {
    SerNestedTypeInfo info;
    bool completed;
};

// The constant words of a nested-type record; the rest is filled at load.
constexpr NestedTypeSlot MakeNestedType(std::uint32_t kind, std::uint32_t size,
                                        SerObjDescriptorHelper* helper = nullptr) noexcept {
    return NestedTypeSlot{SerNestedTypeInfo{2, 0, kind, 0, size, nullptr, nullptr, helper}, false};
}

// The nested-type records, defined by ser_statics.inc.
extern NestedTypeSlot embeddedFileNameInfo;       // FileInfo "name", FileMoveInfo "newDestination_"
extern NestedTypeSlot embeddedFileInfo;           // FileMoveInfo "file_"
extern NestedTypeSlot embeddedClientOsInfo;       // DetectStatistics "osInfo"
extern NestedTypeSlot embeddedVerdictInfo;        // DetectStatistics "verdict"
extern NestedTypeSlot embeddedModuleVersionInfo;  // DetectStatistics "vxVersion_"
extern NestedTypeSlot embeddedObjectInfo;         // ProcessInfo "imageInfo"
extern NestedTypeSlot payloadProcessInfo;         // inner record of optionalProcessInfo
extern NestedTypeSlot optionalProcessInfo;        // StatisticItem "sourceProcess", "targetProcess"
extern NestedTypeSlot payloadObjectInfo;          // inner record of optionalObjectInfo
extern NestedTypeSlot optionalObjectInfo;         // StatisticItem "sourceObject", "targetObject"

// Load step 1: sets every descriptor pointer to its descriptor, in registration order.
void LinkDescriptorPointers() noexcept;

// Load step 2: gives each nested-type record its descriptor reference and, for the optional
// records, its inner record and helper. A record already completed is left unchanged.
void CompleteNestedTypes() noexcept;

// Runs one load step from the initialiser of a static object, so that the module translation
// unit orders the steps by the order of its definitions.
struct LoadStep {
    explicit LoadStep(void (*step)() noexcept) noexcept { step(); }
};

}  // namespace ser

}  // namespace oxq
