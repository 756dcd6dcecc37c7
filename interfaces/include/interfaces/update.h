#pragma once
// The host's update records and its update storage, as far as the component reads them. The
// records are made by the host; members the component does not read are kept as the opaque bytes
// they take in the host's 32-bit layout.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/string.h>
#include <component/oxq/rtl/vector.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace app_core::service_manager {

// One file of an update category.
struct UpdateFileInfo {
    oxq::string16_t name;
    unsigned char reserved[32] = {};
};

// One category of an update: its name and its files.
struct UpdateCategory {
    oxq::string16_t name;
    oxq::types::vector_t<UpdateFileInfo> files;
};

// One file entry of an update storage.
struct StorageUpdateEntry {
    oxq::string16_t name;
    // Only entries with status 1 or 2 count.
    std::uint32_t status = 0;
};

// An update described as an update storage: its name and its file entries.
struct StorageUpdateInfo {
    oxq::string16_t name;
    oxq::types::vector_t<StorageUpdateEntry> entries;
};

// One item of an update storage, filled by IFileStorage::GetItems.
struct FileStorageItem {
    oxq::string16_t name;
    // The file's size in bytes.
    std::uint64_t size = 0;
};

// The service manager's update storage. Its id is not needed: the component receives it as an
// argument and never asks for it. Slots 3 to 5 are never called and kept for the order.
struct IFileStorage : oxq::IObject {
    virtual oxq::result_t OXQ_STDCALL Reserved3() = 0;  // slot 3
    virtual oxq::result_t OXQ_STDCALL Reserved4() = 0;  // slot 4
    virtual oxq::result_t OXQ_STDCALL Reserved5() = 0;  // slot 5
    // Fills `files` with the items under `path`; the caller passes it empty with the default
    // allocator and destroys afterwards.
    virtual oxq::result_t OXQ_STDCALL GetItems(const oxq::string16_t& path,
                                               oxq::types::vector_t<FileStorageItem>& files) = 0;  // slot 6

protected:
    ~IFileStorage() = default;
};

}  // namespace app_core::service_manager

static_assert(std::is_standard_layout_v<app_core::service_manager::UpdateFileInfo>);
static_assert(std::is_standard_layout_v<app_core::service_manager::UpdateCategory>);
static_assert(std::is_standard_layout_v<app_core::service_manager::StorageUpdateEntry>);
static_assert(std::is_standard_layout_v<app_core::service_manager::StorageUpdateInfo>);
static_assert(std::is_standard_layout_v<app_core::service_manager::FileStorageItem>);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(app_core::service_manager::UpdateFileInfo) == 64);
static_assert(offsetof(app_core::service_manager::UpdateFileInfo, reserved) == 32);
static_assert(sizeof(app_core::service_manager::UpdateCategory) == 48);
static_assert(offsetof(app_core::service_manager::UpdateCategory, files) == 32);
static_assert(sizeof(app_core::service_manager::StorageUpdateEntry) == 36);
static_assert(offsetof(app_core::service_manager::StorageUpdateEntry, status) == 32);
static_assert(offsetof(app_core::service_manager::StorageUpdateInfo, entries) == 32);
static_assert(sizeof(app_core::service_manager::FileStorageItem) == 40);
static_assert(offsetof(app_core::service_manager::FileStorageItem, size) == 32);
#endif
