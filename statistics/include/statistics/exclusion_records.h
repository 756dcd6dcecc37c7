#pragma once
// The exclusion statistics records: one StatisticItem per exclusion rule, gathered in one
// Statistics record that the host serializes through its descriptor. The host reads and writes
// the members where the descriptors say, so the member order and types are fixed.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/optional.h>

#include <cstdint>

namespace qmx::stat::vx::heuristics::excludes {

// One file as the statistics name it. Default construction builds the two texts only: the
// descriptor helper builds records in memory the host owns and leaves the rest as it was.
struct ObjectInfo {
    oxq::basic_string_t<char16_t> filename;
    oxq::basic_string_t<char16_t> path;  // the file's directory
    std::uint32_t pathTemplateCode;      // the host's path-template code of the directory, 0 for none
    std::uint8_t hashSha256[32];         // all zero for none
};

// A process, named by its image file.
struct ProcessInfo {
    ObjectInfo imageInfo;
};

// One exclusion rule's statistics. Default construction sets only accountType and leaves every
// optional member absent; a value-initialised item (`StatisticItem{}`, as a vector's new elements
// are made) has all numbers 0.
struct StatisticItem {
    std::uint32_t heuristicId;
    std::uint32_t heuristicState;
    std::uint32_t heuristicAction;
    std::uint32_t accountType = 0;  // 0 none, 1 local system, 2 local service, 3 network service, 4 other
    oxq::optional_t<ProcessInfo> sourceProcess;
    oxq::optional_t<ProcessInfo> targetProcess;
    oxq::optional_t<ObjectInfo> sourceObject;
    oxq::optional_t<ObjectInfo> targetObject;
};

// The record that is sent.
struct Statistics {
    oxq::types::vector_t<StatisticItem> statisticItems;
};

}  // namespace qmx::stat::vx::heuristics::excludes
