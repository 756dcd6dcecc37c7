/*
 * Turns one line of JSON into a detection record. The text is first parsed into a tree; each
 * member is then matched by name and converted by a helper that checks its kind, and the first
 * mismatch ends the work with a message in `error`. The fields are gathered in a local record that
 * replaces the caller's only at the end. A name that is not recognised is an error at both levels,
 * so a misspelt member is reported instead of being dropped.
 */
#include "detect_json.h"

#include <cstdint>
#include <vector>

#include "json.h"
#include "text.h"

namespace zdhost {

namespace {

using json::Value;

// The tree carries a number as text, so one too large for 64 bits still arrives here unrounded and
// fails the range check.
bool toUnsigned(const Value& v, std::uint64_t max, std::uint64_t& out) {
    return v.kind == Value::Kind::Number && ParseUnsigned(v.number, max, out);
}

// Decodes into a temporary, so `out` keeps its old content when the value is not a string or the
// hex is bad.
bool toBytes(const Value& v, oxq::types::vector_t<unsigned char>& out) {
    std::vector<unsigned char> bytes;
    if (v.kind != Value::Kind::String || !ParseHex(Utf8(v.string), bytes)) return false;
    out.clear();
    out.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return true;
}

// The component stores texts up to their first NUL, so a NUL inside would lose the rest.
bool toText(const Value& v, oxq::string16_t& out) {
    if (v.kind != Value::Kind::String || v.string.find(u'\0') != std::u16string::npos) return false;
    out = oxq::string16_t(v.string.data(), static_cast<std::uint32_t>(v.string.size()));
    return true;
}

// `name` serves only the messages: for "srcObject" a bad hash is reported as 'srcObject.hash'.
// Neither member is required, so `{}` is accepted. On failure `out` may already hold one of the
// two members; the caller then drops the whole record.
bool toObject(const Value& v, zd::DetectObjectInfo& out, const std::string& name, std::string& error) {
    if (v.kind != Value::Kind::Object) {
        error = "'" + name + "' must be an object with 'path' and 'hash'";
        return false;
    }
    for (const auto& [key, member] : v.members) {
        const std::string k = Utf8(key);
        if (k == "path") {
            if (!toText(member, out.path)) {
                error = "'" + name + ".path' must be a string without NUL";
                return false;
            }
        } else if (k == "hash") {
            if (!toBytes(member, out.hash)) {
                error = "'" + name + ".hash' must be a string of hex digits";
                return false;
            }
        } else {
            error = "unknown member '" + name + "." + k + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

bool DetectFromJson(std::string_view line, zd::DetectInfo& info, std::string& error) {
    Value root;
    if (!json::Parse(line, root, error)) return false;
    if (root.kind != Value::Kind::Object) {
        error = "a detection must be a JSON object";
        return false;
    }
    zd::DetectInfo detect;
    // Presence needs its own flag: 0 is an accepted heurId, so the field's value could not tell it
    // from a missing one.
    bool haveHeurId = false;
    for (const auto& [key, member] : root.members) {
        const std::string k = Utf8(key);
        std::uint64_t number = 0;
        if (k == "heurId" || k == "heurSubId") {
            // Both ids are held to 32 bits here, so the cast below loses nothing.
            if (!toUnsigned(member, 0xFFFFFFFFu, number)) {
                error = "'" + k + "' must be an integer from 0 to 4294967295";
                return false;
            }
            (k == "heurId" ? detect.heurId : detect.heurSubId) = static_cast<std::uint32_t>(number);
            // Keeps the flag once set: with heurId first and heurSubId second, the second pass
            // must not clear it.
            haveHeurId = haveHeurId || k == "heurId";
        } else if (k == "timestamp") {
            if (!toUnsigned(member, UINT64_MAX, number)) {
                error = "'timestamp' must be an integer from 0 to 18446744073709551615";
                return false;
            }
            detect.timestamp = number;
        } else if (k == "userId") {
            if (!toBytes(member, detect.userId)) {
                error = "'userId' must be a string of hex digits";
                return false;
            }
        } else if (k == "data") {
            if (!toBytes(member, detect.data)) {
                error = "'data' must be a string of hex digits";
                return false;
            }
        } else if (k == "verdict") {
            if (!toText(member, detect.verdict)) {
                error = "'verdict' must be a string without NUL";
                return false;
            }
        } else if (k == "srcObject") {
            // toObject has already written the message, with `k` as its prefix.
            if (!toObject(member, detect.srcObject, k, error)) return false;
        } else if (k == "dstObject") {
            if (!toObject(member, detect.dstObject, k, error)) return false;
        } else if (k == "srcProcess") {
            if (!toObject(member, detect.srcProcess, k, error)) return false;
        } else if (k == "dstProcess") {
            if (!toObject(member, detect.dstProcess, k, error)) return false;
        } else {
            error = "unknown member '" + k + "'";
            return false;
        }
    }
    if (!haveHeurId) {
        error = "'heurId' missing";
        return false;
    }
    info = std::move(detect);
    return true;
}

}  // namespace zdhost
