#pragma once
// The ids of the text, blob, object and process rows that this storage's saves looked up or
// inserted, so that a save of values seen before runs none of their look-ups: a save of a known
// detection costs its record's statements only. An id is answered only while the file is exactly
// as the last save's commit left it. Each save's transaction begins with Begin, which compares the
// file's data version with the one that commit noted and forgets every id on any difference: a
// commit of another connection, of this storage's other changes (a removal may delete the rows),
// or no commit at all (a save rolled back takes its inserted rows with it). A removal inside a
// save's own transaction (a trim) calls Clear. Growth is bounded: a table full of ids starts
// afresh. Never throws: a cache that cannot grow only costs look-ups.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zd {

class InternedIds {
public:
    // A (path id, hash id) pair of the object or process table.
    using Pair = std::pair<std::int64_t, std::int64_t>;

    // Inside a save's transaction, before its first look-up, with the file's data version. False
    // when the file is not as the last save's commit left it (the ids are forgotten then).
    bool Begin(std::uint32_t version) noexcept {
        const bool same = m_version && *m_version == version && version != 0;
        if (!same) {
            Clear();
        }
        // Until the commit notes it again: a save that does not commit leaves nothing to trust.
        m_version.reset();
        return same;
    }
    // After the save's commit, with the file's data version.
    void Settle(std::uint32_t version) noexcept {
        if (version != 0) {
            m_version = version;
        }
    }
    void Clear() noexcept {
        m_texts.Clear();
        m_blobs.Clear();
        m_objects.clear();
        m_processes.clear();
        m_version.reset();
    }

    // A text as the statements bind it, up to its terminator.
    std::optional<std::int64_t> FindText(std::u16string_view text) const { return m_texts.Find(text); }
    void AddText(std::u16string_view text, std::int64_t id) noexcept { m_texts.Add(text, id); }
    std::optional<std::int64_t> FindBlob(std::string_view bytes) const { return m_blobs.Find(bytes); }
    void AddBlob(std::string_view bytes, std::int64_t id) noexcept { m_blobs.Add(bytes, id); }
    std::optional<std::int64_t> FindObject(const Pair& pair) const { return find(m_objects, pair); }
    void AddObject(const Pair& pair, std::int64_t id) noexcept { add(m_objects, pair, id); }
    std::optional<std::int64_t> FindProcess(const Pair& pair) const { return find(m_processes, pair); }
    void AddProcess(const Pair& pair, std::int64_t id) noexcept { add(m_processes, pair, id); }

    // Each table holds at most this many ids, and the text and blob tables this many bytes of
    // values (paths may be long): a few hundred kilobytes at their usual sizes.
    static constexpr std::size_t MaxIds = 4096;
    static constexpr std::size_t MaxValueBytes = std::size_t{1} << 20;

private:
    template <class Char>
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::basic_string_view<Char> value) const noexcept {
            return std::hash<std::basic_string_view<Char>>{}(value);
        }
    };
    struct PairHash {
        std::size_t operator()(const Pair& pair) const noexcept {
            const auto a = static_cast<std::uint64_t>(pair.first);
            const auto b = static_cast<std::uint64_t>(pair.second);
            return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
        }
    };
    using PairIds = std::unordered_map<Pair, std::int64_t, PairHash>;

    // Values of one kind, looked up without a copy of the value.
    template <class Char>
    class ValueIds {
    public:
        std::optional<std::int64_t> Find(std::basic_string_view<Char> value) const {
            const auto found = m_ids.find(value);
            if (found == m_ids.end()) {
                return std::nullopt;
            }
            return found->second;
        }
        void Add(std::basic_string_view<Char> value, std::int64_t id) noexcept {
            const std::size_t bytes = value.size() * sizeof(Char);
            if (m_ids.size() >= MaxIds || m_bytes + bytes > MaxValueBytes) {
                Clear();
            }
            try {
                if (m_ids.emplace(std::basic_string<Char>(value), id).second) {
                    m_bytes += bytes;
                }
            } catch (...) {
                Clear();
            }
        }
        void Clear() noexcept {
            m_ids.clear();
            m_bytes = 0;
        }

    private:
        std::unordered_map<std::basic_string<Char>, std::int64_t, ViewHash<Char>, std::equal_to<>> m_ids;
        std::size_t m_bytes = 0;
    };

    static std::optional<std::int64_t> find(const PairIds& ids, const Pair& pair) {
        const auto found = ids.find(pair);
        if (found == ids.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    static void add(PairIds& ids, const Pair& pair, std::int64_t id) noexcept {
        if (ids.size() >= MaxIds) {
            ids.clear();
        }
        try {
            ids.emplace(pair, id);
        } catch (...) {
            ids.clear();
        }
    }

    ValueIds<char16_t> m_texts;
    ValueIds<char> m_blobs;
    PairIds m_objects;
    PairIds m_processes;
    // The data version the last save's commit left; none until one commits.
    std::optional<std::uint32_t> m_version;
};

}  // namespace zd
