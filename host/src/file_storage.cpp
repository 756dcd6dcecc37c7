/*
 * Answers file listings from a preset list of items, whatever path is asked for, and records the
 * paths. AddItem fills the list and FailWith replaces the listing by an error code until it is
 * given Ok; a single lock covers items, paths and code.
 */
#include <component/oxq/rtl/string.h>
#include <host/file_storage.h>

#include <new>
#include <stdexcept>

namespace host {

using app_core::service_manager::FileStorageItem;

oxq::result_t OXQ_STDCALL FileStorage::GetItems(const oxq::string16_t& path,
                                                oxq::types::vector_t<FileStorageItem>& files) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before the failure test, so GetItemsCalls, which counts these paths, includes
    // refused calls.
    m_paths.emplace_back(path.c_str(), path.size());
    if (m_failure != res::Ok) {
        return m_failure;
    }
    try {
        for (const Item& item : m_items) {
            FileStorageItem entry;
            entry.name.assign(item.name.data(), static_cast<std::uint32_t>(item.name.size()));
            entry.size = item.size;
            // Entries are appended to what the caller's vector already holds; if memory runs out
            // midway, those added so far remain.
            files.push_back(entry);
        }
    } catch (const std::exception&) {
        return res::OutOfMemory;
    }
    return res::Ok;
}

oxq::result_t OXQ_STDCALL FileStorage::Reserved3() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL FileStorage::Reserved4() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL FileStorage::Reserved5() {
    return res::NotImplemented;
}

void FileStorage::AddItem(const std::u16string& name, std::uint64_t size) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_back(Item{name, size});
}

void FileStorage::FailWith(oxq::result_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failure = code;
}

std::uint32_t FileStorage::GetItemsCalls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::uint32_t>(m_paths.size());
}

std::vector<std::u16string> FileStorage::Paths() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_paths;
}

}  // namespace host
