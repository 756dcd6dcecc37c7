#pragma once
// The framework vector. Its four fields cross the interfaces to the host in this order (begin,
// end, capacity end, allocator), so the host can read, fill and resize vectors of the component
// and the component those of the host; the buffer always goes back to the allocator it holds.

#include <component/oxq/rtl/allocator.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace oxq::types {

namespace detail {

// Destroys the elements built so far into raw memory, from the last back to the first, unless
// the loop that builds them reaches its end and dismisses the guard.
template <class T>
class DestroyRangeGuard {
public:
    explicit DestroyRangeGuard(T* first) noexcept : m_first(first), m_last(first) {}
    DestroyRangeGuard(const DestroyRangeGuard&) = delete;
    DestroyRangeGuard& operator=(const DestroyRangeGuard&) = delete;
    ~DestroyRangeGuard() {
        while (m_last != m_first) {
            --m_last;
            m_last->~T();
        }
    }

    // One more element was built at the current end.
    void Built() noexcept { ++m_last; }
    void Dismiss() noexcept { m_first = m_last; }

private:
    T* m_first;
    T* m_last;
};

// Gives a new buffer back while a reallocation has not completed.
template <class A>
class ReallocGuard {
public:
    ReallocGuard(const A& allocator, void* buffer) noexcept : m_allocator(allocator), m_buffer(buffer) {}
    ReallocGuard(const ReallocGuard&) = delete;
    ReallocGuard& operator=(const ReallocGuard&) = delete;
    ~ReallocGuard() {
        if (m_buffer != nullptr) m_allocator.deallocate(m_buffer);
    }
    void Dismiss() noexcept { m_buffer = nullptr; }

private:
    const A& m_allocator;
    void* m_buffer;
};

}  // namespace detail

template <class T, class A = Allocator<T>>
class vector_t {
public:
    using value_type = T;
    using allocator_type = A;

    // The largest element count: the byte count of a buffer must fit in 32 bits.
    static constexpr std::uint32_t MaxCount = static_cast<std::uint32_t>(0xFFFFFFFFu / sizeof(T));

    // Empty, no buffer, the process heap.
    vector_t() noexcept = default;

    // Empty, no buffer, holding a reference to `allocator`.
    explicit vector_t(const A& allocator) noexcept : m_allocator(allocator) {}

    // Shares the source's allocator; the copy's capacity is exactly its size.
    // Throws std::length_error("construct") above MaxCount, std::bad_alloc without memory.
    vector_t(const vector_t& other) : m_allocator(other.m_allocator) {
        const std::uint32_t n = other.size();
        if (n > MaxCount) {
            throw std::length_error("construct");
        }
        if (n == 0) {
            return;
        }
        T* const buffer = allocateElements(n);
        detail::ReallocGuard<A> keep(m_allocator, buffer);
        copyConstruct(buffer, other.m_begin, other.m_end);
        keep.Dismiss();
        m_begin = buffer;
        m_end = buffer + n;
        m_capacityEnd = buffer + n;
    }

    // Takes the source's buffer; the source keeps its allocator and ends empty.
    vector_t(vector_t&& other) noexcept
        : m_begin(std::exchange(other.m_begin, nullptr)),
          m_end(std::exchange(other.m_end, nullptr)),
          m_capacityEnd(std::exchange(other.m_capacityEnd, nullptr)),
          m_allocator(other.m_allocator) {}

    ~vector_t() { destroyAll(); }

    // Builds the complete copy first, so a failure leaves the target unchanged; the target ends
    // with the source's allocator.
    vector_t& operator=(const vector_t& other) {
        if (this != &other) {
            vector_t copy(other);
            swap(copy);
        }
        return *this;
    }

    // The old elements go with a temporary; the source ends empty.
    vector_t& operator=(vector_t&& other) noexcept {
        vector_t taken(std::move(other));
        swap(taken);
        return *this;
    }

    // Exchanges the allocators and the three pointers.
    void swap(vector_t& other) noexcept {
        std::swap(m_begin, other.m_begin);
        std::swap(m_end, other.m_end);
        std::swap(m_capacityEnd, other.m_capacityEnd);
        m_allocator.swap(other.m_allocator);
    }

    // Copies `value` behind the last element. `value` may be an element of this vector.
    // Throws std::length_error("vector::append") at MaxCount, std::bad_alloc without memory.
    void push_back(const T& value) {
        if (m_end != m_capacityEnd) {
            ::new (static_cast<void*>(m_end)) T(value);
            ++m_end;
            return;
        }
        grow(1, [&value](T* at) { ::new (static_cast<void*>(at)) T(value); });
    }

    // Appends `n` value-initialised elements (zeros for numbers, copies of one default element
    // for records). Throws as push_back.
    void append(std::uint32_t n) {
        if (n <= room()) {
            fillDefault(m_end, n);
            m_end += n;
            return;
        }
        appendReallocating(n);
    }

    // Appends `n` bytes copied from `source`, which may lie inside this vector. Throws as push_back.
    void append(const T* source, std::uint32_t n) requires std::same_as<T, unsigned char> {
        if (n <= room()) {
            if (n != 0) std::memmove(m_end, source, n);
            m_end += n;
            return;
        }
        grow(n, [source, n](T* at) { std::memcpy(at, source, n); });
    }

    // Appends `n` value-initialised elements through a new buffer even when the capacity would
    // suffice: the resize that the host calls grows this way.
    void appendReallocating(std::uint32_t n) {
        grow(n, [n](T* at) { fillDefault(at, n); });
    }

    // Makes the capacity at least `n`, with a buffer of exactly n elements when it must grow.
    // Throws std::length_error("vector::reserve") above MaxCount, std::bad_alloc without memory.
    void reserve(std::uint32_t n) {
        if (capacity() >= n) {
            return;
        }
        if (n > MaxCount) {
            throw std::length_error("vector::reserve");
        }
        T* const buffer = allocateElements(n);
        detail::ReallocGuard<A> keep(m_allocator, buffer);
        relocate(buffer);
        keep.Dismiss();
        adopt(buffer, size(), n);
    }

    // Destroys the elements from position `n` to the end, in order; the buffer stays.
    // Nothing happens when n is not below the size.
    void truncate(std::uint32_t n) noexcept {
        if (n >= size()) {
            return;
        }
        T* const newEnd = m_begin + n;
        std::destroy(newEnd, m_end);
        m_end = newEnd;
    }

    void clear() noexcept { truncate(0); }

    T* begin() noexcept { return m_begin; }
    T* end() noexcept { return m_end; }
    const T* begin() const noexcept { return m_begin; }
    const T* end() const noexcept { return m_end; }
    T* data() noexcept { return m_begin; }
    const T* data() const noexcept { return m_begin; }
    T& operator[](std::uint32_t i) noexcept { return m_begin[i]; }
    const T& operator[](std::uint32_t i) const noexcept { return m_begin[i]; }

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(m_end - m_begin); }
    std::uint32_t capacity() const noexcept { return static_cast<std::uint32_t>(m_capacityEnd - m_begin); }
    bool empty() const noexcept { return m_begin == m_end; }
    const A& get_allocator() const noexcept { return m_allocator; }

private:
    std::uint32_t room() const noexcept { return static_cast<std::uint32_t>(m_capacityEnd - m_end); }

    // n is at most MaxCount, so the byte count fits.
    T* allocateElements(std::uint32_t n) const {
        return static_cast<T*>(m_allocator.allocate(n * static_cast<std::uint32_t>(sizeof(T))));
    }

    static void copyConstruct(T* to, const T* first, const T* last) {
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (first != last) std::memcpy(static_cast<void*>(to), first, (last - first) * sizeof(T));
        } else {
            detail::DestroyRangeGuard<T> guard(to);
            for (; first != last; ++first, ++to) {
                ::new (static_cast<void*>(to)) T(*first);
                guard.Built();
            }
            guard.Dismiss();
        }
    }

    static void fillDefault(T* to, std::uint32_t n) {
        if (n == 0) {
            return;
        }
        if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// With a 32-bit size_t GCC sees counts near MaxCount reach this memset and warns that they pass
// PTRDIFF_MAX; the buffer of those n elements was allocated first, so the bound is the buffer's.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
            std::memset(static_cast<void*>(to), 0, n * sizeof(T));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        } else {
            const T prototype{};
            detail::DestroyRangeGuard<T> guard(to);
            for (std::uint32_t i = 0; i < n; ++i, ++to) {
                ::new (static_cast<void*>(to)) T(prototype);
                guard.Built();
            }
            guard.Dismiss();
        }
    }

    // Moves the elements to the front of `buffer` and destroys the moved-from ones. An element
    // whose move may throw is copied instead, so a failure leaves the old elements intact.
    void relocate(T* buffer) {
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (m_begin != m_end) std::memcpy(static_cast<void*>(buffer), m_begin, size() * sizeof(T));
        } else {
            detail::DestroyRangeGuard<T> guard(buffer);
            T* to = buffer;
            for (T* from = m_begin; from != m_end; ++from, ++to) {
                ::new (static_cast<void*>(to)) T(std::move_if_noexcept(*from));
                guard.Built();
            }
            guard.Dismiss();
            std::destroy(m_begin, m_end);
        }
    }

    // Takes `buffer` holding `count` constructed elements as the vector's own, giving the old
    // buffer back.
    void adopt(T* buffer, std::uint32_t count, std::uint32_t capacity) noexcept {
        if (m_begin != nullptr) m_allocator.deallocate(m_begin);
        m_begin = buffer;
        m_end = buffer + count;
        m_capacityEnd = buffer + capacity;
    }

    // Grows by k elements into a new buffer: the new elements are built first (a value that is
    // an element of this vector stays valid while it is copied), then the old ones are moved.
    template <class Construct>
    void grow(std::uint32_t k, Construct construct) {
        const std::uint32_t n = size();
        if (k > MaxCount - n) {
            throw std::length_error("vector::append");
        }
        // Doubling is capped at MaxCount so that the byte count cannot overflow.
        const std::uint32_t doubled = n > MaxCount / 2 ? MaxCount : 2 * n;
        const std::uint32_t newCapacity = std::max(doubled, n + k);
        T* const buffer = allocateElements(newCapacity);
        detail::ReallocGuard<A> keep(m_allocator, buffer);
        construct(buffer + n);
        if constexpr (std::is_trivially_destructible_v<T>) {
            relocate(buffer);
        } else {
            // The new elements go again when moving the old ones fails.
            struct DestroyNew {
                T* first;
                std::uint32_t count;
                bool armed = true;
                ~DestroyNew() {
                    if (armed) std::destroy(first, first + count);
                }
            } destroyNew{buffer + n, k};
            relocate(buffer);
            destroyNew.armed = false;
        }
        keep.Dismiss();
        adopt(buffer, n + k, newCapacity);
    }

    void destroyAll() noexcept {
        std::destroy(m_begin, m_end);
        if (m_begin != nullptr) m_allocator.deallocate(m_begin);
    }

    T* m_begin = nullptr;
    T* m_end = nullptr;
    T* m_capacityEnd = nullptr;
    A m_allocator;
};

}  // namespace oxq::types
