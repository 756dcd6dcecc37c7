// Account types of SID bytes: arbitrary bytes answer one of the five types, and a well-formed SID
// made of the input's fields (revision 1, its sub-authority count, authority and sub-authorities,
// trailing bytes after it) answers the type its fields name.
#include <statistics/statistic_item.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"

namespace {

using Bytes = oxq::types::vector_t<unsigned char>;

std::uint32_t classify(const std::vector<unsigned char>& bytes) {
    Bytes sid;
    sid.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return zd::getAccountType(sid);
}

// What the account type of a SID laid out as revision, count, six authority bytes (big endian)
// and little-endian sub-authorities must be.
std::uint32_t expected(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 12 || bytes[0] != 1 || bytes[1] > 15 || bytes.size() < 8 + 4 * std::size_t{bytes[1]}) {
        return 0;
    }
    const bool ntAuthority =
        bytes[2] == 0 && bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 5;
    if (bytes[1] == 1 && ntAuthority && bytes[9] == 0 && bytes[10] == 0 && bytes[11] == 0 && bytes[8] >= 18 &&
        bytes[8] <= 20) {
        return bytes[8] - 17u;
    }
    return 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The raw bytes as they stand: never a crash, never an undefined type, and the rules hold.
    const std::vector<unsigned char> raw(data, data + size);
    const std::uint32_t rawType = classify(raw);
    if (rawType > 4 || rawType != expected(raw)) {
        std::abort();
    }

    // A valid SID from the input's fields; the first byte picks the shape, so that the three
    // service accounts and S-1-5-21-... domain accounts come up often.
    fuzz::Input in(data, size);
    const std::uint8_t shape = in.Byte();
    std::vector<unsigned char> sid;
    std::uint32_t want = 4;
    if (shape % 4 == 0) {
        // S-1-5-X for X near the service accounts: only 18, 19 and 20 are theirs.
        const std::uint32_t rid = 16 + in.Byte() % 6;
        sid = {1, 1, 0, 0, 0, 0, 0, 5, static_cast<unsigned char>(rid), 0, 0, 0};
        want = rid >= 18 && rid <= 20 ? rid - 17 : 4;
    } else if (shape % 4 == 1) {
        // S-1-5-21-a-b-c-rid: a domain or local account, whatever the numbers.
        sid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
        for (int i = 0; i < 16; ++i) {
            sid.push_back(in.Byte());
        }
    } else {
        const std::uint8_t count = in.Byte() % 16;
        sid = {1, count};
        for (int i = 0; i < 6; ++i) {
            sid.push_back(in.Byte());
        }
        for (int i = 0; i < 4 * count; ++i) {
            sid.push_back(in.Byte());
        }
        while (sid.size() < 12) {
            sid.push_back(0);  // a SID without sub-authorities is too short on its own
        }
        const bool service = count == 1 && sid[2] == 0 && sid[3] == 0 && sid[4] == 0 && sid[5] == 0 &&
                             sid[6] == 0 && sid[7] == 5 && sid[9] == 0 && sid[10] == 0 && sid[11] == 0 &&
                             sid[8] >= 18 && sid[8] <= 20;
        want = service ? sid[8] - 17u : 4;
    }
    // Bytes past the SID's own length are not part of it.
    const std::size_t trailing = in.Byte() % 8;
    for (std::size_t i = 0; i < trailing; ++i) {
        sid.push_back(in.Byte());
    }
    if (classify(sid) != want) {
        std::abort();
    }
    // Cut short of its sub-authorities (but not below 12 bytes), the SID no longer counts.
    const std::size_t length = 8 + 4 * std::size_t{sid[1]};
    if (length > 12) {
        sid.resize(length - 1 - in.Byte() % (length - 12));
        if (classify(sid) != 0) {
            std::abort();
        }
    }
    // Any other revision is no SID.
    sid.resize(std::max<std::size_t>(sid.size(), 12));
    sid[0] = static_cast<unsigned char>(2 + in.Byte() % 254);
    if (classify(sid) != 0) {
        std::abort();
    }
    return 0;
}
