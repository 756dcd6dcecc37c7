#pragma once
// An optional member of a record that crosses to the host: the payload, then one presence byte.
// The standard library leaves the layout of its optional to the implementation; this one is
// fixed, so the host and the component read the same bytes.

#include <cassert>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace oxq {

template <class T>
class optional_t {
    static_assert(std::is_object_v<T> && !std::is_array_v<T> && !std::is_const_v<T>);

public:
    using value_type = T;

    // Absent; the payload bytes are left unconstructed.
    optional_t() noexcept {}

    // Present with a copy of the source's payload when the source has one.
    optional_t(const optional_t& other) {
        if (other.m_present) construct(other.m_value);
    }

    // Takes the source's payload and leaves the source absent, so that a record moved out of a
    // vector's old buffer keeps nothing alive there.
    optional_t(optional_t&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (other.m_present) {
            construct(std::move(other.m_value));
            other.reset();
        }
    }

    ~optional_t() { reset(); }

    // The target ends as the source is: present with a copy, or absent. Onto itself nothing changes.
    optional_t& operator=(const optional_t& other) {
        if (this == &other) return *this;
        if (!other.m_present) {
            reset();
        } else if (m_present) {
            m_value = other.m_value;
        } else {
            construct(other.m_value);
        }
        return *this;
    }

    // As the copy, taking the payload; the source ends absent. Onto itself nothing changes.
    optional_t& operator=(optional_t&& other) noexcept(
        std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>) {
        if (this == &other) return *this;
        if (!other.m_present) {
            reset();
            return *this;
        }
        if (m_present) {
            m_value = std::move(other.m_value);
        } else {
            construct(std::move(other.m_value));
        }
        other.reset();
        return *this;
    }

    // Destroys a payload held, then builds a new one from `args`. When that throws the optional
    // ends absent.
    template <class... Args>
    T& emplace(Args&&... args) {
        reset();
        construct(std::forward<Args>(args)...);
        return m_value;
    }

    // Destroys the payload, if any; afterwards absent.
    void reset() noexcept {
        if (m_present) {
            m_present = false;
            m_value.~T();
        }
    }

    bool has_value() const noexcept { return m_present; }
    explicit operator bool() const noexcept { return m_present; }

    // The payload; only while present.
    T& value() noexcept {
        assert(m_present);
        return m_value;
    }
    const T& value() const noexcept {
        assert(m_present);
        return m_value;
    }
    T& operator*() noexcept { return value(); }
    const T& operator*() const noexcept { return value(); }
    T* operator->() noexcept { return std::addressof(value()); }
    const T* operator->() const noexcept { return std::addressof(value()); }

private:
    // The flag is set only once the payload exists, so a throwing constructor leaves it absent.
    template <class... Args>
    void construct(Args&&... args) {
        ::new (static_cast<void*>(std::addressof(m_value))) T(std::forward<Args>(args)...);
        m_present = true;
    }

    union {
        T m_value;
    };
    bool m_present = false;
};

}  // namespace oxq
