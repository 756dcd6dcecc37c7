#pragma once
// oxq::Object<T, Factory> completes a component class into a live object: the three IObject
// operations for all of T's interfaces at once, one reference count, the object's share of the
// library's live-object count and the destruction that the creation policy `Factory` calls for.
//
// T names its interfaces as bases and lists those that QueryInterface answers, first one first:
//
//   class Receiver : public vx::IVxProductSettings2Events, public oxq::ObjectRootEx<oxq::NoServiceStrategy> {
//   public:
//       using Interfaces = oxq::InterfaceList<vx::IVxProductSettings2Events>;
//       void FinalRelease();  // optional: runs on the last Release, before the destructor
//   };

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/module_state.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace oxq {

// The interfaces that QueryInterface answers, each by its IID; id 0 gives the first.
template <class First, class... Rest>
struct InterfaceList {};

namespace detail {

// One row of an interface map: the id and the cast from the completed object to the interface.
struct InterfaceEntry {
    iid_t iid;
    void* (*cast)(void* object) noexcept;
};

// The interface of `object` that `iid` names in `map` (id 0: the first row), or null.
void* FindInterface(const InterfaceEntry* map, std::size_t count, void* object, iid_t iid) noexcept;

template <class T>
concept HasFinalRelease = requires(T& t) {
    t.FinalRelease();
};

}  // namespace detail

// The share of the live-object count held by one object: taken before T is built and given back
// after T is gone.
template <class T>
class ObjectModuleAutoLockTyped {
public:
    ObjectModuleAutoLockTyped(const ObjectModuleAutoLockTyped&) = delete;
    ObjectModuleAutoLockTyped& operator=(const ObjectModuleAutoLockTyped&) = delete;

protected:
    ObjectModuleAutoLockTyped() noexcept { module::IncrementObjectCount(); }
    ~ObjectModuleAutoLockTyped() { module::DecrementObjectCount(); }
};

template <class T, class Factory>
class Object final : public ObjectModuleAutoLockTyped<T>, public T {
public:
    using factory_type = Factory;

    // Builds T with `args`; the reference count starts at 1, owned by the creator. Use the
    // creation policy rather than calling this directly.
    template <class... Args>
    explicit Object(Args&&... args) : T(std::forward<Args>(args)...) {}

    std::uint32_t OXQ_STDCALL AddRef() noexcept override {
        return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    // The last reference runs FinalRelease (where T has one), the destructor, and gives the
    // memory back as the creation policy says.
    std::uint32_t OXQ_STDCALL Release() noexcept override {
        const std::uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            destroy();
        }
        return left;
    }

    // Id 0 or an id of T::Interfaces: the interface with a reference added, and 0. Otherwise
    // null and 0x80000001. A null out-pointer answers 0x80000046.
    result_t OXQ_STDCALL QueryInterface(iid_t iid, void** object) noexcept override {
        if (object == nullptr) {
            return 0x80000046u;
        }
        *object = detail::FindInterface(Map<typename T::Interfaces>::entries,
                                        Map<typename T::Interfaces>::count, this, iid);
        if (*object == nullptr) {
            return 0x80000001u;
        }
        AddRef();
        return 0;
    }

private:
    template <class I>
    static void* castTo(void* object) noexcept {
        return static_cast<I*>(static_cast<Object*>(object));
    }

    template <class List>
    struct Map;

    template <class... Is>
    struct Map<InterfaceList<Is...>> {
        static constexpr std::size_t count = sizeof...(Is);
        static constexpr detail::InterfaceEntry entries[] = {{Is::IID, &castTo<Is>}...};
    };

    void destroy() noexcept {
        // Taken before FinalRelease: the policy may need what the destructor releases (the host
        // allocator) to give the memory back.
        typename Factory::template Deallocator<Object> memory(*this);
        if constexpr (detail::HasFinalRelease<T>) {
            T::FinalRelease();
        }
        this->~Object();
        memory.Free(this);
    }

    std::atomic<std::uint32_t> m_refs{1};
};

}  // namespace oxq
