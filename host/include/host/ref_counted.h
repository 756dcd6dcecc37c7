#pragma once
// Reference counting and interface lookup for the stand-in host's own objects. The host keeps
// its own object model so that it meets the component only through the interface tables.

#include <component/oxq/rtl/iobject.h>
#include <host/results.h>

#include <atomic>
#include <cstdint>

namespace host {

namespace detail {
template <class I>
concept HasIid = requires {
    I::IID;
};

// True when `iid` names I; an interface without an id is reached only through id 0.
template <class I>
constexpr bool answers(oxq::iid_t iid) noexcept {
    if constexpr (HasIid<I>) {
        return iid == I::IID;
    } else {
        return false;
    }
}
}  // namespace detail

// Completes `Derived` into a reference-counted object answering `First` and `Rest`.
// The count starts at 1 (owned by the creator, see host::make); the last Release deletes the
// object through Derived, whose destructor must be reachable from here.
// QueryInterface: id 0 gives First, an interface's IID gives that interface, any other id
// answers 0x80000001 and stores null.
template <class Derived, class First, class... Rest>
class RefCounted : public First, public Rest... {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    std::uint32_t OXQ_STDCALL AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::uint32_t OXQ_STDCALL Release() override {
        const std::uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return left;
    }

    oxq::result_t OXQ_STDCALL QueryInterface(oxq::iid_t iid, void** object) override {
        if (object == nullptr) {
            return res::InvalidArgument;
        }
        *object = nullptr;
        if (iid == 0 || detail::answers<First>(iid)) {
            *object = static_cast<First*>(this);
        } else {
            // The first matching interface of the rest, in declaration order.
            (void)((detail::answers<Rest>(iid) ? (*object = static_cast<Rest*>(this), true) : false) || ...);
        }
        if (*object == nullptr) {
            return res::InterfaceNotSupported;
        }
        AddRef();
        return res::Ok;
    }

    // The current count, for tests that check that references come back.
    std::uint32_t RefCount() const noexcept { return m_refs.load(std::memory_order_acquire); }

protected:
    RefCounted() = default;
    ~RefCounted() = default;

private:
    std::atomic<std::uint32_t> m_refs{1};
};

}  // namespace host
