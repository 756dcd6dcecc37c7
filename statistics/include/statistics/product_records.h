#pragma once
// The product record types the component carries serialization descriptors for. Plain values:
// the host reads and writes their members where the descriptors say, so the member order and
// types are fixed; every default is set by default construction.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>

#include <cstdint>

namespace avengine {

struct VerdictInfo {
    std::uint32_t size = 68;  // the record's own size as the host's 32-bit layout has it
    std::uint32_t behaviour = 0;
    std::uint32_t danger = 0;
    std::uint32_t status = 0;
    std::uint32_t type = 0;
    oxq::basic_string_t<char> name;
    oxq::types::vector_t<std::uint32_t> categories;
};

}  // namespace avengine

namespace vx {

struct ClientOsInfo {
    oxq::basic_string_t<char16_t> version;
    oxq::basic_string_t<char16_t> servicePack;
};

struct ModuleVersionInfo {
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    std::uint16_t build = 0;
    std::uint16_t compilation = 0;
};

}  // namespace vx

namespace vx::rb {

struct FileNameInfo {
    oxq::basic_string_t<char16_t> name;
    oxq::basic_string_t<char16_t> dir;
    std::uint32_t dirTemplateCode = 0;
};

struct FileInfo {
    FileNameInfo name;
    oxq::basic_string_t<char16_t> urlFrom;
    std::uint64_t fileSize = 0;
    std::uint8_t md5[16] = {};
};

struct FileMoveInfo {
    FileInfo file_;
    FileNameInfo newDestination_;
};

struct ValueInfo {
    oxq::basic_string_t<char16_t> keyName_;
    oxq::basic_string_t<char16_t> valueName_;
};

struct StatBlock {
    oxq::types::vector_t<FileInfo> filesDeleted_;
    oxq::types::vector_t<ValueInfo> valuesRestored_;
    oxq::types::vector_t<FileMoveInfo> filesCopied_;
    oxq::types::vector_t<FileMoveInfo> filesMoved_;
    oxq::types::vector_t<FileInfo> filesRestored_;
};

}  // namespace vx::rb

namespace vx::gqt {

struct DetectedProcessInfo {
    oxq::basic_string_t<char16_t> name;
    oxq::basic_string_t<char16_t> dir;
    std::uint32_t dirTemplateCode = 0;
    oxq::types::vector_t<std::uint8_t> md5;
    std::uint64_t firstSeenTime = 0;
    std::uint8_t linkedReason = 0;
    std::uint32_t flags = 0;
    std::uint32_t indexInGroup = 1;
    std::uint64_t fileSize = 0;
    oxq::types::vector_t<std::uint8_t> sha256;
    std::uint32_t integrityLevel = 0;
};

struct DetectStatistics {
    ClientOsInfo osInfo;
    avengine::VerdictInfo verdict;
    std::uint64_t recordId = 0;
    std::uint32_t recordVersion = 0;
    std::uint32_t recordType = 0;
    oxq::types::vector_t<DetectedProcessInfo> processes;
    ModuleVersionInfo vxVersion_;
};

}  // namespace vx::gqt
