// SaveDetectInfo with arbitrary texts, byte strings and ids, then reads of what was saved: the
// record, its learning data and its count come back exactly as they went in.
#include <host/ref.h>
#include <interfaces/event_records.h>
#include <storage/storage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace {

using vx::heuristic_detect_log::EventObjectInfo;
using vx::heuristic_detect_log::EventRecord;

// SQLite reads a leading U+FEFF or U+FFFE of bound UTF-16 text as a byte-order mark: it drops
// the first and byte-swaps the text after the second. The db layer binds such a text behind a
// mark of its own, so generated texts may start with either; true would keep them out again.
constexpr bool LeadingMarkAltered = false;

oxq::string16_t text(std::u16string units) {
    if (LeadingMarkAltered && !units.empty() && (units[0] == 0xFEFF || units[0] == 0xFFFE)) {
        units[0] = u'm';
    }
    return oxq::string16_t(units.c_str(), static_cast<std::uint32_t>(units.size()));
}

oxq::types::vector_t<unsigned char> bytes(const std::string& value) {
    oxq::types::vector_t<unsigned char> out;
    out.append(reinterpret_cast<const unsigned char*>(value.data()),
               static_cast<std::uint32_t>(value.size()));
    return out;
}

bool same(const oxq::string16_t& a, const oxq::string16_t& b) {
    return std::u16string(a.begin(), a.end()) == std::u16string(b.begin(), b.end());
}

bool same(const oxq::types::vector_t<unsigned char>& a, const oxq::types::vector_t<unsigned char>& b) {
    return std::string(a.begin(), a.end()) == std::string(b.begin(), b.end());
}

// A record's info as a read of the log gives it back: present when the path is not empty or the
// stored hash has exactly 32 bytes (all zero ones too), the hash kept only when it has exactly
// 32 bytes. Building a record from a detection, as for the listener, has another rule: there an
// empty path with 32 zero bytes is absent. The reads below are of the log, so the first rule holds.
bool sameInfo(const oxq::optional_t<EventObjectInfo>& info, const zd::DetectObjectInfo& source) {
    const bool hashKept = source.hash.size() == 32;
    const bool present = !source.path.empty() || hashKept;
    if (info.has_value() != present) {
        return false;
    }
    if (!present) {
        return true;
    }
    unsigned char hash[32] = {};
    if (hashKept) {
        std::memcpy(hash, source.hash.begin(), 32);
    }
    return same(info.value().path, source.path) && std::memcmp(info.value().hashSha256.data(), hash, 32) == 0;
}

// Says which read disagreed, for the crash report, and stops.
[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "saved and read back differ: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<zd::Storage> storage = [] {
        namespace stdfs = std::filesystem;
        std::string dir =
            (stdfs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/zd-fuzz-save-XXXXXX");
        if (mkdtemp(dir.data()) == nullptr) {
            std::abort();
        }
        std::u16string name = u"Z:";
        for (char c : dir + "/zd.db") {
            name += c == '/' ? u'\\' : static_cast<char16_t>(c);
        }
        return std::make_unique<zd::Storage>(name.c_str(), nullptr);
    }();
    static std::uint32_t nextHeur = 1;

    // Texts are NUL-terminated by contract, so they hold no NUL unit.
    fuzz::Input in(data, size);
    const std::u16string alphabet = u"a\\.:\u00e9\xd800\xdc00\xfeff\xfffe";
    zd::DetectInfo info;
    info.heurId = nextHeur++;  // a heuristic of its own, so the record is the only one
    info.heurSubId = in.U32();
    info.userId = bytes(in.Bytes(40));
    zd::DetectObjectInfo* infos[] = {&info.srcObject, &info.dstObject, &info.srcProcess, &info.dstProcess};
    for (zd::DetectObjectInfo* object : infos) {
        object->path = text(in.Text(40, alphabet));
        object->hash = bytes(in.Bytes(in.Byte() & 1 ? 32 : 40));
    }
    info.verdict = text(in.Text(40, alphabet));
    info.timestamp = in.U64();
    info.data = bytes(in.Bytes(64));
    const int repeats = 1 + in.Byte() % 2;
    for (int i = 0; i < repeats; ++i) {
        if (storage->SaveDetectInfo(info) != 0) {
            fail("the save failed");
        }
    }

    std::vector<EventRecord> slots(2);
    oxq::range_t<EventRecord> range{slots.data(), slots.data() + slots.size()};
    if (storage->GetEventRecords(info.heurId, 0, 2, range) != 0 || range.size() != 1) {
        fail("not one record");
    }
    const EventRecord& r = slots[0];
    if (r.heurId != info.heurId || r.timestamp != info.timestamp ||
        r.count != static_cast<std::uint32_t>(repeats)) {
        fail("heuristic, time stamp or count");
    }
    if (!same(r.verdictName, info.verdict)) {
        fail("verdict");
    }
    if (!same(r.userId, info.userId)) {
        fail("user id");
    }
    if (!sameInfo(r.srcObject, info.srcObject) || !sameInfo(r.dstObject, info.dstObject)) {
        fail("object");
    }
    if (!sameInfo(r.srcProcess, info.srcProcess) || !sameInfo(r.dstProcess, info.dstProcess)) {
        fail("process");
    }
    oxq::types::vector_t<unsigned char> learned;
    if (storage->GetLearningData(info.heurId, info.heurSubId, learned) != 0 || !same(learned, info.data)) {
        fail("learning data");
    }
    std::uint64_t count = 0;
    if (storage->GetDetectCount(info.heurId, &count) != 0 || count != static_cast<std::uint64_t>(repeats)) {
        fail("detection count");
    }
    return 0;
}
