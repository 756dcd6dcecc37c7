/*
 * Maps a log kind and record count to a database file, filling one only when neither this process
 * nor the kept directory has it. The two public log getters differ just in the kind and the fill
 * they pass to that shared lookup. The other functions read index names out of the storage's
 * script, copy a log into a directory, and open the storage on a path.
 */
#include "logs.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "baseline.h"
#include "schema.h"

namespace zd_bench {

namespace {

// Changes with any build script, so a kept log made before a schema change is not taken for a
// log of the current one. Bump the generation when the generator (MakeDetection, the fills)
// changes.
std::string schemaTag() {
    constexpr std::uint64_t Generation = 1;
    // FNV-1a over UTF-16 code units instead of bytes, with the generation mixed into the starting
    // value, so raising it alone changes the tag.
    std::uint64_t hash = 0xCBF29CE484222325ull ^ Generation;
    for (const char16_t* script : BuildScripts()) {
        for (const char16_t* c = script; *c != u'\0'; ++c) {
            hash = (hash ^ static_cast<std::uint64_t>(*c)) * 0x100000001B3ull;
        }
    }
    // Sixteen hexadecimal digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

const std::string& generatedLog(const std::string& kind, std::uint64_t records,
                                const std::function<void(RawLog&)>& fill) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::uint64_t>, std::string> logs;
    // Held through the build as well, so a second caller for the same log waits instead of writing
    // the same file. The returned reference outlives the lock because map entries do not move on
    // later insertions.
    const std::lock_guard<std::mutex> guard(lock);
    auto it = logs.find({kind, records});
    if (it != logs.end()) return it->second;

    std::string path;
    if (KeptLogs().empty()) {
        path = NewFile(kind + std::to_string(records));
    } else {
        std::filesystem::create_directories(KeptLogs());
        path = KeptLogs() + "/" + kind + "-" + std::to_string(records) + "-" + schemaTag() + ".db";
    }
    if (!std::filesystem::exists(path)) {
        // Built under another name first, so that a run broken off leaves no half log behind.
        const std::string building = path + ".building";
        // Clears what a broken-off run left under this name; a missing file is not an error here.
        std::filesystem::remove(building);
        {
            // The inner scope destroys the log object before its file is renamed.
            RawLog log(building, true);
            fill(log);
        }
        std::filesystem::rename(building, path);
    }
    return logs.emplace(std::make_pair(kind, records), path).first->second;
}

}  // namespace

const std::string& CachedLog(std::uint64_t records) {
    return generatedLog("log", records, [records](RawLog& log) { log.Fill(0, records); });
}

const std::string& CappedLog(std::uint64_t records) {
    return generatedLog("capped", records, [records](RawLog& log) { log.FillCapped(records, CapRows); });
}

std::vector<std::string> AddedIndexNames() {
    const std::u16string script = zd::sql::AddedIndexes;
    const std::u16string lead = u"create index if not exists ";
    std::vector<std::string> names;
    // Each search resumes just past the previous lead, at the name itself: "create index if not
    // exists a on t" yields "a", which ends at the next space.
    for (std::size_t at = script.find(lead); at != std::u16string::npos; at = script.find(lead, at)) {
        at += lead.size();
        const std::size_t end = script.find(u' ', at);
        names.emplace_back(script.begin() + static_cast<std::ptrdiff_t>(at),
                           script.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return names;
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
    // Without a listener the reference is empty and null is passed. The storage is the last
    // member, so it is destroyed before the listener.
    storage = std::make_unique<zd::Storage>(name.c_str(), listener.get());
}

}  // namespace zd_bench
