#pragma once
// The records of the detection log that cross the event-log interfaces: a detection as the host
// saves it, a record as the host reads it back, and the settings the host constructs the log with.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/optional.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vx::heuristic_detect_log {

// The path and hash of one process image or file.
struct EventObjectInfo {
    oxq::string16_t path;
    // All zero when no hash of exactly 32 bytes was given.
    std::array<unsigned char, 32> hashSha256{};
};

// One record of the log as the host reads it. Each info is absent, or present with both fields.
// The processes come before the objects here, unlike in a detection.
struct EventRecord {
    std::uint64_t id = 0;
    std::uint32_t heurId = 0;
    oxq::types::vector_t<unsigned char> userId;
    oxq::optional_t<EventObjectInfo> srcProcess;
    oxq::optional_t<EventObjectInfo> dstProcess;
    oxq::optional_t<EventObjectInfo> srcObject;
    oxq::optional_t<EventObjectInfo> dstObject;
    // The last detection folded into the record, in the host's units.
    std::uint64_t timestamp = 0;
    oxq::string16_t verdictName;
    // Detections folded into the record.
    std::uint32_t count = 0;
};

// Argument of Construct, made by the host.
struct EventLogProviderSettings {
    // Empty for the default directory.
    oxq::string16_t dbPath;
    // Not used by the component.
    std::uint32_t reserved = 0;
};

}  // namespace vx::heuristic_detect_log

namespace zd {

// One object or process of a detection.
struct DetectObjectInfo {
    oxq::string16_t path;
    // Stored byte for byte whatever its length.
    oxq::types::vector_t<unsigned char> hash;
};

// One detection as the host saves it; passed by const reference and never kept. The objects come
// before the processes here, unlike in a record.
struct DetectInfo {
    std::uint32_t heurId = 0;
    // One detail row per sub-id; learning data is asked for by heuristic and sub-id.
    std::uint32_t heurSubId = 0;
    oxq::types::vector_t<unsigned char> userId;
    DetectObjectInfo srcObject;
    DetectObjectInfo dstObject;
    DetectObjectInfo srcProcess;
    DetectObjectInfo dstProcess;
    oxq::string16_t verdict;
    // Stored and compared unchanged.
    std::uint64_t timestamp = 0;
    // Extended data: the heuristic's learning data.
    oxq::types::vector_t<unsigned char> data;
};

}  // namespace zd

static_assert(std::is_standard_layout_v<vx::heuristic_detect_log::EventObjectInfo>);
static_assert(std::is_standard_layout_v<vx::heuristic_detect_log::EventRecord>);
static_assert(std::is_standard_layout_v<vx::heuristic_detect_log::EventLogProviderSettings>);
static_assert(std::is_standard_layout_v<zd::DetectObjectInfo>);
static_assert(std::is_standard_layout_v<zd::DetectInfo>);
static_assert(sizeof(vx::heuristic_detect_log::EventObjectInfo::hashSha256) == 32);
// The presence byte follows the payload directly.
static_assert(sizeof(oxq::optional_t<vx::heuristic_detect_log::EventObjectInfo>) ==
              sizeof(vx::heuristic_detect_log::EventObjectInfo) +
                  alignof(vx::heuristic_detect_log::EventObjectInfo));

#if defined(_WIN32) && !defined(_WIN64)
// The host's 32-bit layout: a UTF-16 string takes 32 bytes, a vector 16.
static_assert(sizeof(oxq::string16_t) == 32);
static_assert(sizeof(oxq::types::vector_t<unsigned char>) == 16);
static_assert(sizeof(vx::heuristic_detect_log::EventObjectInfo) == 64);
static_assert(offsetof(vx::heuristic_detect_log::EventObjectInfo, hashSha256) == 32);
static_assert(sizeof(oxq::optional_t<vx::heuristic_detect_log::EventObjectInfo>) == 68);
#endif
