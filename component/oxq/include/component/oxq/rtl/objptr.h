#pragma once
// The owning interface pointer. It is null or holds exactly one reference, which it releases
// when it lets go. One field only: records that cross to the host keep it as a plain pointer.

#include <utility>

namespace oxq {

template <class I>
class objptr_t {
public:
    objptr_t() noexcept = default;

    // Shares `p`: adds a reference of its own when p is not null.
    objptr_t(I* p) noexcept : m_p(p) {  // NOLINT: implicit, a raw pointer is shared safely
        if (m_p != nullptr) m_p->AddRef();
    }

    objptr_t(const objptr_t& other) noexcept : objptr_t(other.m_p) {}

    objptr_t(objptr_t&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}

    ~objptr_t() {
        if (m_p != nullptr) m_p->Release();
    }

    objptr_t& operator=(const objptr_t& other) noexcept {
        // Reference the new pointer before letting go of the old one: they may be the same object.
        I* const old = m_p;
        m_p = other.m_p;
        if (m_p != nullptr) m_p->AddRef();
        if (old != nullptr) old->Release();
        return *this;
    }

    // Takes the source's pointer and empties the source, then releases what was held before.
    // Onto itself it keeps the reference.
    objptr_t& operator=(objptr_t&& other) noexcept {
        if (this != &other) {
            I* const old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
            if (old != nullptr) old->Release();
        }
        return *this;
    }

    // The slot of the held pointer, for calls that store a referenced pointer through an
    // out-pointer; the objptr_t owns what they store. A pointer still held is released first so
    // that no reference is lost.
    I** Ref() noexcept {
        Release();
        return &m_p;
    }

    // Takes over a reference the caller owns (no reference is added); releases the old pointer.
    void Attach(I* p) noexcept {
        I* const old = std::exchange(m_p, p);
        if (old != nullptr) old->Release();
    }

    // Hands the held reference to the caller and empties the pointer.
    [[nodiscard]] I* Detach() noexcept { return std::exchange(m_p, nullptr); }

    // Releases the held reference, if any, and empties the pointer.
    void Release() noexcept {
        if (I* const old = std::exchange(m_p, nullptr)) old->Release();
    }

    void swap(objptr_t& other) noexcept { std::swap(m_p, other.m_p); }

    I* get() const noexcept { return m_p; }
    I* operator->() const noexcept { return m_p; }
    I& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    friend bool operator==(const objptr_t& a, const objptr_t& b) noexcept { return a.m_p == b.m_p; }

private:
    I* m_p = nullptr;
};

}  // namespace oxq
