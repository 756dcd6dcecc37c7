/*
 * A growable string for UTF-16 and byte units that keeps short texts in an inline buffer and
 * longer ones in a block from its allocator. m_data points at whichever is in use, and the text of
 * m_size units is followed by a terminator that the changing operations restore. Growth fills a
 * new block before it lets go of the old one, which is either freed or handed to a Keeper while
 * its units may still be needed as a source. An image form carries a string across a call by value
 * and is adopted on the other side.
 */
#include <component/oxq/rtl/by_value.h>
#include <component/oxq/rtl/string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace oxq {

namespace {

// Growth refuses a size of this many units or more: 0x7FFFFFFF UTF-16 units, 0xFFFFFFFE bytes.
template <class CharT>
constexpr std::uint64_t growthLimit() noexcept {
    // The largest size allowed is one below the limit. With its terminator it takes 0xFFFFFFFE
    // bytes in either width: 0x7FFFFFFF units of two bytes or 0xFFFFFFFE units of one.
    return sizeof(CharT) == 2 ? 0x7FFFFFFFu : 0xFFFFFFFEu;
}

template <class CharT>
void copyUnits(CharT* to, const CharT* from, std::uint32_t count) noexcept {
    // Null pointers may come with a count of 0, and memcpy must not be given them even then. The
    // ranges must not overlap; moveUnits is for those that may.
    if (count != 0) std::memcpy(to, from, count * sizeof(CharT));
}

template <class CharT>
void moveUnits(CharT* to, const CharT* from, std::uint32_t count) noexcept {
    if (count != 0) std::memmove(to, from, count * sizeof(CharT));
}

// Length of a terminated text, 0 for null. A length beyond 32 bits is saturated so that the
// growth check refuses it instead of wrapping.
template <class CharT>
std::uint32_t textLength(const CharT* text) noexcept {
    if (text == nullptr) return 0;
    const std::size_t n = std::char_traits<CharT>::length(text);
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Saturates as textLength does. Both pointers must belong to one array, with last not before
// first.
template <class CharT>
std::uint32_t rangeLength(const CharT* first, const CharT* last) noexcept {
    const auto n = static_cast<std::size_t>(last - first);
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

}  // namespace

// m_data points into the object itself, so a string must not be moved by copying its bytes; steal
// and swap set the pointer anew.
template <class CharT>
basic_string_t<CharT>::basic_string_t(const allocator_type& allocator) noexcept
    : m_data(m_inline), m_allocator(allocator) {}

template <class CharT>
basic_string_t<CharT>::basic_string_t(const CharT* text, const allocator_type& allocator) requires(Wide)
    : basic_string_t(allocator) {
    append(text);
}

template <class CharT>
basic_string_t<CharT>::basic_string_t(const CharT* units, std::uint32_t count,
                                      const allocator_type& allocator) requires(Wide)
    : basic_string_t(allocator) {
    // A count of exactly 0x7FFFFFFF passes this test but needs 0x100000000 bytes with the
    // terminator, so allocateUnits refuses it with bad_alloc.
    if (count > 0x7FFFFFFFu) {
        throw std::length_error("oxq::basic_string_t constructor");
    }
    if (count > InlineCapacity) {
        // The block fits the count exactly, without the doubling that growth applies. The members
        // change only after the allocation has succeeded.
        m_data = allocateUnits(count);
        m_capacity = count;
    }
    copyUnits(m_data, units, count);
    m_size = count;
    terminate();
}

template <class CharT>
basic_string_t<CharT>::basic_string_t(const basic_string_t& other) : basic_string_t(other.m_allocator) {
    appendUnits(other.m_data, other.m_size);
}

template <class CharT>
basic_string_t<CharT>::basic_string_t(basic_string_t&& other) noexcept requires(Wide)
    : basic_string_t(other.m_allocator) {
    steal(other);
}

template <class CharT>
basic_string_t<CharT>::basic_string_t(Adopt, by_value_t<basic_string_t>& image) noexcept
    : basic_string_t(allocator_type(image.allocator)) {
    // The string's own reference replaces the one the image carried.
    if (image.allocator != nullptr) {
        image.allocator->Release();
    }
    // Only a block with more than the inline capacity is taken over; otherwise the text is copied
    // from the image's inline buffer.
    if (image.capacity > InlineCapacity && image.data != nullptr) {
        m_data = image.data;
        m_size = image.size;
        m_capacity = image.capacity;
    } else {
        // Clamped so that the size in the image cannot carry the copy past the inline buffer.
        m_size = std::min(image.size, InlineCapacity);
        copyUnits(m_inline, image.inlineBuffer, m_size);
        terminate();
    }
    // The block and the allocator reference now belong to the string, so the image must not keep
    // them.
    image = {};
}

template <class CharT>
by_value_t<basic_string_t<CharT>> PassByValue(const basic_string_t<CharT>& text) {
    // Never inline: the callee finds the image wherever the compiler copied it, and its data
    // must be valid there.
    const std::uint32_t capacity = std::max(text.size(), 2 * basic_string_t<CharT>::InlineCapacity);
    // The capacity of at least twice InlineCapacity makes even an empty text pass the heap test in
    // the adopting constructor.
    const std::uint64_t bytes = (std::uint64_t{capacity} + 1) * sizeof(CharT);
    if (bytes > 0xFFFFFFFFu) {
        throw std::bad_alloc();
    }
    auto* const buffer =
        static_cast<CharT*>(text.get_allocator().allocate(static_cast<std::uint32_t>(bytes)));
    copyUnits(buffer, text.data(), text.size());
    buffer[text.size()] = CharT();
    IAllocator* const allocator = text.get_allocator().host();
    // The image carries a reference of its own, which the adopting constructor releases. It is
    // taken after the allocation, so a throw there leaves no reference behind.
    if (allocator != nullptr) {
        allocator->AddRef();
    }
    return by_value_t<basic_string_t<CharT>>{buffer, text.size(), capacity, allocator, {}};
}

template <class CharT>
basic_string_t<CharT> TakeByValue(by_value_t<basic_string_t<CharT>>& image) noexcept {
    return basic_string_t<CharT>(typename basic_string_t<CharT>::Adopt{}, image);
}

template <class CharT>
basic_string_t<CharT>::~basic_string_t() {
    release_storage(nullptr);
}

template <class CharT>
basic_string_t<CharT>& basic_string_t<CharT>::operator=(const basic_string_t& other) {
    if (this == &other) {
        return *this;
    }
    // With the same allocator the present buffer can be reused, and a block is allocated only if
    // the text does not fit.
    if (m_allocator == other.m_allocator) {
        assignUnits(other.m_data, other.m_size);
    } else {
        // The copy takes the source's allocator; after the exchange it carries the old text and
        // the old allocator away.
        basic_string_t copy(other);
        swap(copy);
    }
    return *this;
}

template <class CharT>
basic_string_t<CharT>& basic_string_t<CharT>::operator=(basic_string_t&& other) noexcept requires(Wide) {
    if (this == &other) {
        return *this;
    }
    // The old block must go back to the old allocator, so it is released before m_allocator is
    // replaced.
    release_storage(nullptr);
    m_allocator = other.m_allocator;
    steal(other);
    return *this;
}

template <class CharT>
void basic_string_t<CharT>::assign(const CharT* units, std::uint32_t count) requires(Wide) {
    assignUnits(units, count);
}

template <class CharT>
void basic_string_t<CharT>::assign(const CharT* text) requires(Wide) {
    assignUnits(text, textLength(text));
}

template <class CharT>
void basic_string_t<CharT>::append(const CharT* units, std::uint32_t count) requires(Wide) {
    appendUnits(units, count);
}

template <class CharT>
void basic_string_t<CharT>::append(const CharT* text) requires(Wide) {
    const std::uint32_t n = textLength(text);
    if (n != 0) {
        appendUnits(text, n);
    }
}

template <class CharT>
void basic_string_t<CharT>::append(const CharT* first, const CharT* last) requires(Wide) {
    const std::uint32_t n = rangeLength(first, last);
    reserve_extra(nullptr, n);
    copyUnits(m_data + m_size, first, n);
    m_size += n;
    terminate();
}

template <class CharT>
void basic_string_t<CharT>::insert(std::uint32_t position, const CharT* units,
                                   std::uint32_t count) requires(Wide) {
    insertUnits(position, units, count);
}

template <class CharT>
void basic_string_t<CharT>::insert(std::uint32_t position, const CharT* first,
                                   const CharT* last) requires(Wide) {
    insertUnits(position, first, rangeLength(first, last));
}

template <class CharT>
void basic_string_t<CharT>::insert(std::uint32_t position, const CharT* text) requires(Wide) {
    const std::uint32_t n = textLength(text);
    // The sum is formed in 64 bits, so a saturated length cannot wrap past the limit.
    if (std::uint64_t{m_size} + n >= 0x7FFFFFFFu) {
        throw std::length_error("oxq::basic_string_t::insert");
    }
    // An empty text ends here without a test of position, which insertUnits would make.
    if (n != 0) {
        insertUnits(position, text, n);
    }
}

template <class CharT>
void basic_string_t<CharT>::erase_impl(std::uint32_t position, std::uint32_t count) requires(Wide) {
    if (position > m_size) {
        throw std::out_of_range("oxq::basic_string_t::erase_impl");
    }
    if (count == 0) {
        return;
    }
    // Comparing with the units left avoids position + count, which could overflow. With size 5,
    // position 1 and count 2, the units at 3 and 4 move to 1 and the size becomes 3. A count of
    // 0xFFFFFFFF just cuts the text at position.
    if (count < m_size - position) {
        moveUnits(m_data + position, m_data + position + count, m_size - position - count);
        m_size -= count;
    } else {
        m_size = position;
    }
    terminate();
}

template <class CharT>
void basic_string_t<CharT>::resize(std::uint32_t count, CharT fill) requires(Wide) {
    resizeWith(count, fill);
}

template <class CharT>
void basic_string_t<CharT>::resize(std::uint32_t count) requires(!Wide) {
    resizeWith(count, CharT());
}

// Orders by the numeric value of the units, without locale or surrogate pairs in mind. A text that
// is a prefix of the other is the lesser: "ab" against "abc" gives -1.
template <class CharT>
std::int32_t basic_string_t<CharT>::compare(const basic_string_t& other) const noexcept requires(Wide) {
    const std::uint32_t n = std::min(m_size, other.m_size);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (m_data[i] != other.m_data[i]) {
            return m_data[i] < other.m_data[i] ? -1 : 1;
        }
    }
    if (m_size == other.m_size) {
        return 0;
    }
    return m_size < other.m_size ? -1 : 1;
}

template <class CharT>
void basic_string_t<CharT>::swap(basic_string_t& other) noexcept {
    if (this == &other) {
        return;
    }
    // A heap buffer changes hands by pointer; an inline text moves into the other inline buffer.
    CharT* const mine = is_inline() ? nullptr : m_data;
    CharT* const theirs = other.is_inline() ? nullptr : other.m_data;
    // Saved before the inline buffer is overwritten, since the other string needs these units if
    // this text was inline.
    CharT saved[InlineCapacity + 1];
    std::memcpy(saved, m_inline, sizeof saved);
    if (theirs == nullptr) {
        std::memcpy(m_inline, other.m_inline, sizeof m_inline);
        m_data = m_inline;
    } else {
        m_data = theirs;
    }
    if (mine == nullptr) {
        std::memcpy(other.m_inline, saved, sizeof saved);
        other.m_data = other.m_inline;
    } else {
        other.m_data = mine;
    }
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    // The allocators change sides with the blocks, because each block must return to the allocator
    // it came from.
    m_allocator.swap(other.m_allocator);
}

template <class CharT>
void basic_string_t<CharT>::appendUnits(const CharT* units, std::uint32_t count) {
    // The keeper holds the old buffer until the units, which may lie in it, have been copied.
    Keeper keeper;
    reserve_extra(&keeper, count);
    moveUnits(m_data + m_size, units, count);
    m_size += count;
    terminate();
}

// The source may be a part of this text: then count is at most m_size, no new block is needed, and
// moveUnits copes with the overlap. When the text must grow, skipping all of the old units leaves
// no tail to keep. With size 3 and count 10, 7 units are added and nothing old is carried into a
// new block.
template <class CharT>
void basic_string_t<CharT>::assignUnits(const CharT* units, std::uint32_t count) {
    if (count <= m_size) {
        m_size = count;
    } else {
        resize_extra_at(nullptr, count - m_size, 0, m_size);
    }
    moveUnits(m_data, units, count);
    m_size = count;
    terminate();
}

template <class CharT>
void basic_string_t<CharT>::insertUnits(std::uint32_t position, const CharT* units, std::uint32_t count) {
    if (position > m_size) {
        throw std::out_of_range("oxq::basic_string_t::insert");
    }
    Keeper keeper;
    const auto from = reinterpret_cast<std::uintptr_t>(units);
    const auto text = reinterpret_cast<std::uintptr_t>(m_data);
    // The addresses are compared as integers because ordering pointers into different arrays has
    // no specified result. The source is disjoint if it ends at or before the text's start, or
    // begins at or after its end.
    const bool disjoint = from + std::uintptr_t{count} * sizeof(CharT) <= text ||
                          from >= text + std::uintptr_t{m_size} * sizeof(CharT);
    if (disjoint) {
        // This also sets the new size and the terminator, so only the gap is left to fill.
        resize_extra_at(&keeper, count, position, 0);
        copyUnits(m_data + position, units, count);
        return;
    }
    // Opening the gap moves the source, so it is copied out first.
    basic_string_t copy(m_allocator);
    copy.appendUnits(units, count);
    resize_extra_at(&keeper, count, position, 0);
    copyUnits(m_data + position, copy.m_data, count);
}

// Shrinking keeps the capacity. When growing, reserve_extra leaves m_size as it was, so the fill
// starts right after the old text.
template <class CharT>
void basic_string_t<CharT>::resizeWith(std::uint32_t count, CharT fill) {
    if (count > m_size) {
        reserve_extra(nullptr, count - m_size);
        std::fill(m_data + m_size, m_data + count, fill);
    }
    m_size = count;
    terminate();
}

// Makes room without changing m_size. A new block gets no terminator here, so the caller has to
// write one once it has set the size.
template <class CharT>
void basic_string_t<CharT>::reserve_extra(Keeper* keeper, std::uint32_t extra) {
    // m_size never exceeds m_capacity, so the subtraction cannot wrap, whereas adding extra to
    // m_size in 32 bits could.
    if (extra <= m_capacity - m_size) {
        return;
    }
    if (std::uint64_t{extra} + m_size >= growthLimit<CharT>()) {
        throw std::length_error("oxq::basic_string_t::reserve_extra()");
    }
    const std::uint32_t capacity = grownCapacity(m_size + extra);
    // Allocated before any member changes, so a throw leaves the string as it was.
    CharT* const buffer = allocateUnits(capacity);
    copyUnits(buffer, m_data, m_size);
    release_storage(keeper);
    m_data = buffer;
    m_capacity = capacity;
}

// Moves the tail that starts at position + skip up by extra units and sets the new size; position
// + skip must not exceed m_size. Inserting 2 units at 1 into "abc" moves "bc" to 3 and makes the
// size 5. The caller must then write all skip + extra units from position on, since a new block
// does not receive the skipped ones.
template <class CharT>
void basic_string_t<CharT>::resize_extra_at(Keeper* keeper, std::uint32_t extra, std::uint32_t position,
                                            std::uint32_t skip) {
    const std::uint32_t tailFrom = position + skip;
    const std::uint32_t tail = m_size - tailFrom;
    if (extra <= m_capacity - m_size) {
        moveUnits(m_data + tailFrom + extra, m_data + tailFrom, tail);
        m_size += extra;
        terminate();
        return;
    }
    if (std::uint64_t{extra} + m_size >= growthLimit<CharT>()) {
        throw std::length_error("oxq::basic_string_t::resize_extra_at");
    }
    const std::uint32_t capacity = grownCapacity(m_size + extra);
    CharT* const buffer = allocateUnits(capacity);
    copyUnits(buffer, m_data, position);
    copyUnits(buffer + tailFrom + extra, m_data + tailFrom, tail);
    const std::uint32_t size = m_size + extra;
    buffer[size] = CharT();
    // The old block goes only after both parts have been copied out of it.
    release_storage(keeper);
    m_data = buffer;
    m_size = size;
    m_capacity = capacity;
}

// Leaves m_data pointing at the old block, so the caller must set it anew unless the string is
// being destroyed. A keeper is told the full block length, which is the capacity plus the
// terminator.
template <class CharT>
void basic_string_t<CharT>::release_storage(Keeper* keeper) noexcept {
    if (is_inline()) {
        return;
    }
    if (keeper != nullptr) {
        keeper->Hold(m_data, &m_allocator, m_capacity + 1);
    } else {
        m_allocator.deallocate(m_data);
    }
}

// Neither frees this string's block nor takes over the allocator: the caller must have done both.
// The source ends up empty, inline and usable.
template <class CharT>
void basic_string_t<CharT>::steal(basic_string_t& source) noexcept {
    if (!source.is_inline()) {
        m_data = source.m_data;
        m_capacity = source.m_capacity;
    } else {
        m_data = m_inline;
        m_capacity = InlineCapacity;
        // One unit more than the size brings the terminator along.
        copyUnits(m_inline, source.m_inline, source.m_size + 1);
    }
    m_size = source.m_size;
    source.m_data = source.m_inline;
    source.m_size = 0;
    source.m_capacity = InlineCapacity;
    source.m_inline[0] = CharT();
}

template <class CharT>
CharT* basic_string_t<CharT>::allocateUnits(std::uint32_t capacity) const {
    // The terminator needs one unit more; a byte count beyond 32 bits cannot be had.
    const std::uint64_t bytes = (std::uint64_t{capacity} + 1) * sizeof(CharT);
    if (bytes > 0xFFFFFFFFu) {
        throw std::bad_alloc();
    }
    return static_cast<CharT*>(m_allocator.allocate(static_cast<std::uint32_t>(bytes)));
}

// needed must already be below the growth limit. From capacity 100, a need of 150 gives 200 and a
// need of 250 gives 250. For UTF-16, doubling 0x50000000 is cut to 0x7FFFFFFE.
template <class CharT>
std::uint32_t basic_string_t<CharT>::grownCapacity(std::uint32_t needed) const noexcept {
    // At least double, but never beyond the largest size growth allows, so that the byte count
    // of the buffer stays within 32 bits.
    const std::uint64_t doubled =
        std::min<std::uint64_t>(2 * std::uint64_t{m_capacity}, growthLimit<CharT>() - 1);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(needed, doubled));
}

// The member bodies are in this source file, so both widths are instantiated here for other files
// to link against; the by-value pair exists for UTF-16 only.
template class basic_string_t<char16_t>;
template class basic_string_t<char>;
template by_value_t<basic_string_t<char16_t>> PassByValue(const basic_string_t<char16_t>&);
template basic_string_t<char16_t> TakeByValue(by_value_t<basic_string_t<char16_t>>&) noexcept;

}  // namespace oxq
