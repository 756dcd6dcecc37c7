#pragma once
// Small builders of exclusion-statistics records whose texts live on a counting allocator, so a
// test sees every block a copy, an assignment or a destruction takes or gives back.

#include <host/allocator.h>
#include <host/ref.h>
#include <statistics/exclusion_records.h>
#include <statistics/ser_registry.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace fixtures {

namespace ex = qmx::stat::vx::heuristics::excludes;

inline oxq::basic_string_t<char16_t> Text(host::Allocator& allocator, const char16_t* text) {
    return oxq::basic_string_t<char16_t>(text, oxq::Allocator<char16_t>(&allocator));
}

// Hash bytes first, first + 1, ...: a wrong offset or length shows in the dump.
inline void FillHash(std::uint8_t (&hash)[32], std::uint8_t first) {
    for (std::uint8_t i = 0; i < 32; ++i) hash[i] = static_cast<std::uint8_t>(first + i);
}

inline std::string HashHex(std::uint8_t first) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        const auto b = static_cast<std::uint8_t>(first + i);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

inline ex::ObjectInfo Object(host::Allocator& allocator, const char16_t* filename, const char16_t* path,
                             std::uint32_t code, std::uint8_t hashFirst) {
    ex::ObjectInfo info{Text(allocator, filename), Text(allocator, path), code, {}};
    FillHash(info.hashSha256, hashFirst);
    return info;
}

// An item with all four optional members present, every text longer than the inline buffer.
inline ex::StatisticItem FullItem(host::Allocator& allocator) {
    ex::StatisticItem item{};
    item.heuristicId = 0x1001;
    item.heuristicState = 2;
    item.heuristicAction = 3;
    item.accountType = 4;
    item.sourceProcess.emplace(
        ex::ProcessInfo{Object(allocator, u"source-app.exe", u"C:\\source dir\\", 7, 0x10)});
    item.targetProcess.emplace(
        ex::ProcessInfo{Object(allocator, u"target-app.exe", u"C:\\target dir\\", 8, 0x30)});
    item.sourceObject.emplace(Object(allocator, u"source-file.dat", u"D:\\objects\\in\\", 9, 0x50));
    item.targetObject.emplace(Object(allocator, u"target-file.dat", u"D:\\objects\\out\\", 0, 0x70));
    return item;
}

}  // namespace fixtures
