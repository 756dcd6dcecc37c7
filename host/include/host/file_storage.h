#pragma once
// The stand-in update storage: a list of items (name and size) that GetItems hands out, with a
// chosen failure and a call count.

#include <host/ref_counted.h>
#include <interfaces/update.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class FileStorage final : public RefCounted<FileStorage, app_core::service_manager::IFileStorage> {
public:
    FileStorage() = default;
    ~FileStorage() = default;

    // Appends every item to `files` through the vector's own operations (so its buffer comes
    // from the vector's allocator), whatever `path` is, and answers 0; the chosen code while
    // failing (nothing appended). OutOfMemory when `files` cannot grow. Thread-safe.
    oxq::result_t OXQ_STDCALL
    GetItems(const oxq::string16_t& path,
             oxq::types::vector_t<app_core::service_manager::FileStorageItem>& files) override;
    oxq::result_t OXQ_STDCALL Reserved3() override;  // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved4() override;  // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved5() override;  // NotImplemented

    void AddItem(const std::u16string& name, std::uint64_t size);
    void FailWith(oxq::result_t code);  // 0 to serve again

    std::uint32_t GetItemsCalls() const;
    std::vector<std::u16string> Paths() const;  // the path of each GetItems call

private:
    struct Item {
        std::u16string name;
        std::uint64_t size = 0;
    };

    mutable std::mutex m_lock;
    std::vector<Item> m_items;
    oxq::result_t m_failure = res::Ok;
    std::vector<std::u16string> m_paths;
};

}  // namespace host
