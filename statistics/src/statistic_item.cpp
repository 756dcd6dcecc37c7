#include <component/oxq/system/file/filesystem.h>
#include <platform/win32.h>
#include <statistics/statistic_item.h>

#include <cstring>

namespace zd {

namespace {

namespace ex = qmx::stat::vx::heuristics::excludes;
using Rule = exclude::zandrel::ExclusionRule;

// S-1-5-<rid>: revision 1, one sub-authority, the NT authority 5, the rid little-endian.
struct WellKnownSid {
    unsigned char bytes[12];
};

constexpr WellKnownSid ntSid(unsigned char rid) noexcept {
    return WellKnownSid{{1, 1, 0, 0, 0, 0, 0, 5, rid, 0, 0, 0}};
}

// One block of a rule with the mask bits of its path and hash.
struct Block {
    const vx::heuristic_detect_log::EventObjectInfo& info;
    std::uint32_t pathBit;
    std::uint32_t hashBit;
};

// The scratch info of one block, with every member set: the record's default construction
// leaves the code and the hash as they were.
ex::ObjectInfo emptyObjectInfo() {
    ex::ObjectInfo info;
    info.pathTemplateCode = 0;
    std::memset(info.hashSha256, 0, sizeof info.hashSha256);
    return info;
}

// Fills `member` from `block`: present with the block's info when it has a set part, else absent.
template <class Member, class Make>
void fillMember(oxq::optional_t<Member>& member, const Block& block, std::uint32_t mask,
                IPathTemplateResolver* resolver, Make make) {
    ex::ObjectInfo scratch = emptyObjectInfo();
    if (zd::fillObjectInfo(scratch, resolver, block.info.hashSha256, (mask & block.hashBit) != 0,
                           block.info.path, (mask & block.pathBit) != 0)) {
        member.emplace(make(std::move(scratch)));
    } else {
        member.reset();
    }
}

}  // namespace

std::uint32_t getAccountType(const oxq::types::vector_t<unsigned char>& sid) {
    const std::size_t size = sid.size();
    if (size < 12) {
        return 0;
    }
    // The system reads the SID in place; the bytes are only read.
    const PSID bytes = const_cast<unsigned char*>(sid.data());
    if (!IsValidSid(bytes)) {
        return 0;
    }
    if (size < 8 + 4 * static_cast<std::size_t>(sid.data()[1])) {
        return 0;
    }
    static constexpr WellKnownSid accounts[] = {ntSid(18), ntSid(19), ntSid(20)};
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (EqualSid(bytes, const_cast<unsigned char*>(accounts[i].bytes))) {
            return i + 1;
        }
    }
    return 4;
}

bool fillObjectInfo(ex::ObjectInfo& info, IPathTemplateResolver* resolver,
                    const std::array<unsigned char, 32>& hash, bool hashSet,
                    const oxq::basic_string_t<char16_t>& path, bool pathSet) {
    if (!pathSet && !hashSet) {
        return false;
    }
    if (hashSet) {
        std::memcpy(info.hashSha256, hash.data(), sizeof info.hashSha256);
    } else {
        std::memset(info.hashSha256, 0, sizeof info.hashSha256);
    }
    info.filename.assign(u"");
    info.path.assign(u"");
    info.pathTemplateCode = 0;
    if (!pathSet) {
        return true;
    }

    const oxq::filesystem::DirectoryAndName split = oxq::filesystem::SplitDirectoryAndName(path);
    info.filename.assign(path.data() + split.nameStart, path.size() - split.nameStart);
    info.path.assign(path.data(), split.directoryLength);
    if (!oxq::filesystem::EndsWithSeparator(info.path)) {
        info.path.append(u"\\");
    }

    if (resolver != nullptr) {
        // The resolver may rewrite `path` while it reads the directory, so it reads a copy.
        const oxq::basic_string_t<char16_t> directory(info.path);
        std::uint32_t code = 0;
        const oxq::range_t<const char16_t> range{directory.begin(), directory.end()};
        if (oxq::Succeeded(resolver->ResolvePathTemplate(range, &code, info.path))) {
            info.pathTemplateCode = code;
        }
    }
    return true;
}

namespace detail {

const ex::StatisticItem& itemTemplate() {
    static const ex::StatisticItem item = [] {
        ex::StatisticItem value{};
        value.heuristicState = 0xFFFFFFFF;
        return value;
    }();
    return item;
}

void fillItemFromRule(ex::StatisticItem& item, const Rule& rule, IPathTemplateResolver* resolver) {
    if ((rule.mask & Rule::MaskUserSid) != 0) {
        item.accountType = getAccountType(rule.userSid);
    }
    const auto process = [](ex::ObjectInfo&& info) { return ex::ProcessInfo{std::move(info)}; };
    const auto object = [](ex::ObjectInfo&& info) { return std::move(info); };
    fillMember(item.sourceProcess,
               {rule.sourceProcess, Rule::MaskSourceProcessPath, Rule::MaskSourceProcessHash}, rule.mask,
               resolver, process);
    fillMember(item.targetProcess,
               {rule.targetProcess, Rule::MaskTargetProcessPath, Rule::MaskTargetProcessHash}, rule.mask,
               resolver, process);
    fillMember(item.sourceObject, {rule.sourceObject, Rule::MaskSourceObjectPath, Rule::MaskSourceObjectHash},
               rule.mask, resolver, object);
    fillMember(item.targetObject, {rule.targetObject, Rule::MaskTargetObjectPath, Rule::MaskTargetObjectHash},
               rule.mask, resolver, object);
}

}  // namespace detail

}  // namespace zd
