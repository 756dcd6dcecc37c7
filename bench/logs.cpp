#include "logs.h"

#include "baseline.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace zd_bench {

const std::string& CachedLog(std::uint64_t records) {
    static std::mutex lock;
    static std::map<std::uint64_t, std::string> logs;
    const std::lock_guard<std::mutex> guard(lock);
    auto it = logs.find(records);
    if (it == logs.end()) {
        const std::string path = NewFile("log" + std::to_string(records));
        {
            RawLog log(path, true);
            log.Fill(0, records);
        }
        it = logs.emplace(records, path).first;
    }
    return it->second;
}

std::string CopyLogDirectory(const std::string& source, const std::string& stem) {
    std::string directory = NewFile(stem, "");
    std::filesystem::create_directory(directory);
    std::filesystem::copy_file(source, directory + "/zd.db");
    return directory;
}

Component::Component(const std::string& path, bool withListener)
    : allocator(host::make<CountingAllocator>()) {
    if (withListener) {
        listener = host::make<NullListener>();
    }
    const std::u16string name = ZName(path);
    storage = std::make_unique<zd::Storage>(name.c_str(), listener.get());
}

}  // namespace zd_bench
