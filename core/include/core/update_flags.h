#pragma once
// What an update touches of the component, computed from the names of its files: its own
// library (UpdateFlagModule) or its rule files (UpdateFlagHeuristics). No update file is read.

#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/types.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/update.h>

#include <cstdint>

namespace zd {

inline constexpr std::uint32_t UpdateFlagModule = 1;      // "zandrel.dll"
inline constexpr std::uint32_t UpdateFlagHeuristics = 2;  // "heuristics.xms", "heuristics_loc.xms"

// The update category whose files are looked at, after lower-casing.
inline constexpr char16_t UpdateCategoryName[] = u"vx2";

// `name` with every '/' turned into '\' and 'A' to 'Z' lower-cased; other units stay.
// Throws std::bad_alloc when the copy cannot be made.
oxq::string16_t normalizeUpdateFileName(const oxq::string16_t& name);

// The flag of one file name: the whole normalised name must equal a known name, so a directory
// part or any extra character gives 0. Throws std::bad_alloc when the copy cannot be made.
std::uint32_t getFileUpdateFlags(const oxq::string16_t& name);

// The OR of the flags of every file of the "vx2" categories (the name compared after the
// system's lower-casing); other categories are not looked at. Traces each category and file at
// 700. An exception on the way is traced, and the flags gathered so far are answered.
std::uint32_t getUpdateFlags(
    const oxq::types::vector_t<app_core::service_manager::UpdateCategory>& categories) noexcept;

// The OR of the flags of the entries with status 1 or 2; other entries are neither traced nor
// counted. Traces the storage and each counted entry at 700. An exception is handled as above.
std::uint32_t getUpdateFlags(const app_core::service_manager::StorageUpdateInfo& info) noexcept;

// Refuses an update storage whose rule file is empty: "Bases corrupted" (0x80000069), traced at
// 300 with the normalised name. The storage's GetItems failing answers its code. An empty library
// file is accepted. `storage` must not be null.
oxq::result_t validateUpdatableFiles(app_core::service_manager::IFileStorage* storage) noexcept;

}  // namespace zd
