#pragma once
// The framework string: UTF-16 text (char16_t) or narrow text (char). Strings cross the
// interfaces to the host in this layout (data, size, capacity, allocator, 16-byte inline buffer),
// and every heap buffer goes back to the allocator the string holds, whichever module took it.
// Short texts (7 UTF-16 units, 15 bytes) live in the inline buffer; the text is always terminated.

#include <component/oxq/rtl/allocator.h>
#include <component/oxq/rtl/string_fwd.h>

#include <concepts>
#include <cstdint>

namespace oxq {

template <class T>
struct by_value_t;

namespace detail {

// Keeps the old buffer of a string alive until an operation has read its source (which may lie
// in that buffer), then frees it through the allocator of the string that owned it.
template <class CharT>
class DeferredFree {
public:
    DeferredFree() noexcept = default;
    DeferredFree(const DeferredFree&) = delete;
    DeferredFree& operator=(const DeferredFree&) = delete;
    ~DeferredFree() { Free(); }

    // Frees a buffer already held, then keeps `buffer` of `count` units owned through `owner`.
    void Hold(CharT* buffer, const Allocator<CharT>* owner, std::uint32_t count) noexcept {
        Free();
        m_buffer = buffer;
        m_owner = owner;
        m_count = count;
    }

private:
    void Free() noexcept {
        if (m_buffer != nullptr) {
            m_owner->deallocate(m_buffer);
            m_buffer = nullptr;
        }
    }

    CharT* m_buffer = nullptr;
    const Allocator<CharT>* m_owner = nullptr;
    std::uint32_t m_count = 0;  // kept for the layout; never read
};

}  // namespace detail

template <class CharT>
class basic_string_t {
    static_assert(std::same_as<CharT, char16_t> || std::same_as<CharT, char>);
    static constexpr bool Wide = std::same_as<CharT, char16_t>;

public:
    using value_type = CharT;
    using allocator_type = Allocator<CharT>;

    // Units the inline buffer holds besides the terminator: 7 (UTF-16) or 15 (narrow).
    static constexpr std::uint32_t InlineCapacity = 16 / sizeof(CharT) - 1;

    // Empty and inline; no allocator (the process heap) unless one is given.
    basic_string_t() noexcept : basic_string_t(allocator_type()) {}
    explicit basic_string_t(const allocator_type& allocator) noexcept;

    // The terminated `text` (null is empty).
    basic_string_t(const CharT* text, const allocator_type& allocator = allocator_type()) requires(Wide);

    // `count` units from `units`: up to 7 inline, more in a heap buffer of exactly count units.
    // Throws std::length_error("oxq::basic_string_t constructor") above 0x7FFFFFFF units.
    basic_string_t(const CharT* units, std::uint32_t count,
                   const allocator_type& allocator = allocator_type()) requires(Wide);

    // Shares the source's allocator and copies its text (inline when it fits, else a capacity of
    // max(size, twice the inline capacity)).
    basic_string_t(const basic_string_t& other);

    // Shares the source's allocator and takes its text; the source ends empty and inline and
    // keeps its allocator.
    basic_string_t(basic_string_t&& other) noexcept requires(Wide);

    ~basic_string_t();

    // Keeps the target's buffer when both hold the same allocator; otherwise the target ends
    // with the source's allocator and a copy of the text. A failure leaves the target unchanged.
    basic_string_t& operator=(const basic_string_t& other);

    // Frees the target's buffer, shares the source's allocator and takes its text.
    basic_string_t& operator=(basic_string_t&& other) noexcept requires(Wide);

    // Replaces the text by `count` units, which must lie outside this string's buffer.
    void assign(const CharT* units, std::uint32_t count) requires(Wide);
    // Replaces the text by the terminated `text` (null is empty).
    void assign(const CharT* text) requires(Wide);

    // Appends `count` units; they may lie inside this string.
    void append(const CharT* units, std::uint32_t count) requires(Wide);
    // Appends the terminated `text`; null or empty changes nothing.
    void append(const CharT* text) requires(Wide);
    // Appends the units of [first, last), which must lie outside this string.
    void append(const CharT* first, const CharT* last) requires(Wide);

    // Inserts `count` units at `position` (at most the size); the units may lie inside this
    // string. A position beyond the size throws std::out_of_range("oxq::basic_string_t::insert").
    void insert(std::uint32_t position, const CharT* units, std::uint32_t count) requires(Wide);
    void insert(std::uint32_t position, const CharT* first, const CharT* last) requires(Wide);
    // Inserts the terminated `text`; throws std::length_error("oxq::basic_string_t::insert") when
    // the result would reach 0x7FFFFFFF units.
    void insert(std::uint32_t position, const CharT* text) requires(Wide);

    // Removes up to `count` units at `position`; a position beyond the size throws
    // std::out_of_range("oxq::basic_string_t::erase_impl").
    void erase_impl(std::uint32_t position, std::uint32_t count) requires(Wide);

    // Cuts the text to `count` units or lengthens it with `fill` (zero bytes for narrow text).
    void resize(std::uint32_t count, CharT fill) requires(Wide);
    void resize(std::uint32_t count) requires(!Wide);

    // -1, 0 or 1: the first differing unit decides (as unsigned values), else the shorter is smaller.
    std::int32_t compare(const basic_string_t& other) const noexcept requires(Wide);

    // Exchanges texts and allocators; an inline text is copied into the other inline buffer.
    void swap(basic_string_t& other) noexcept;

    CharT* data() noexcept { return m_data; }
    const CharT* data() const noexcept { return m_data; }
    const CharT* c_str() const noexcept { return m_data; }
    const CharT* begin() const noexcept { return m_data; }
    const CharT* end() const noexcept { return m_data + m_size; }
    std::uint32_t size() const noexcept { return m_size; }
    std::uint32_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    const allocator_type& get_allocator() const noexcept { return m_allocator; }
    // True while the text lives in the inline buffer.
    bool is_inline() const noexcept { return m_data == m_inline; }

private:
    using Keeper = detail::DeferredFree<CharT>;

    // Takes over the heap buffer and the allocator reference of an image (by_value.h).
    template <class C>
    friend basic_string_t<C> TakeByValue(by_value_t<basic_string_t<C>>& image) noexcept;
    struct Adopt {};
    basic_string_t(Adopt, by_value_t<basic_string_t>& image) noexcept;

    void appendUnits(const CharT* units, std::uint32_t count);
    void assignUnits(const CharT* units, std::uint32_t count);
    void insertUnits(std::uint32_t position, const CharT* units, std::uint32_t count);
    void reserve_extra(Keeper* keeper, std::uint32_t extra);
    void resize_extra_at(Keeper* keeper, std::uint32_t extra, std::uint32_t position, std::uint32_t skip);
    void release_storage(Keeper* keeper) noexcept;
    void steal(basic_string_t& source) noexcept;
    CharT* allocateUnits(std::uint32_t capacity) const;
    std::uint32_t grownCapacity(std::uint32_t needed) const noexcept;
    void resizeWith(std::uint32_t count, CharT fill);
    void terminate() noexcept { m_data[m_size] = CharT(); }

    CharT* m_data;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = InlineCapacity;
    allocator_type m_allocator;
    CharT m_inline[InlineCapacity + 1] = {};
};

extern template class basic_string_t<char16_t>;
extern template class basic_string_t<char>;

}  // namespace oxq
