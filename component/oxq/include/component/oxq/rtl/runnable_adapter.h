#pragma once
// A function call wrapped as a task for the host's thread pool.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/module_state.h>
#include <component/oxq/rtl/object_root.h>

#include <atomic>
#include <cstdint>

namespace oxq {

namespace detail {

// An unused argument place.
struct NullType {};

// A function and the one argument it is called with, kept unchanged (a pointer gets no
// reference).
template <class F, class A>
struct bind {
    F function;
    A argument;

    void operator()() const { function(argument); }
};

}  // namespace detail

// A reference-counted object answering I alone. The count starts at 0: the creator's first
// AddRef makes it 1. The last Release destroys and frees the object through the one slot that
// follows I's, as the platform ABI lays out a deleting destructor. There is no virtual
// destructor: GCC's ABI would give it two slots there (complete, then deleting). Counted as a
// live object of the library for its whole life.
template <class Strategy, class I>
class SimpleObjectBase : public I, public ObjectRootEx<Strategy> {
public:
    SimpleObjectBase(const SimpleObjectBase&) = delete;
    SimpleObjectBase& operator=(const SimpleObjectBase&) = delete;

    std::uint32_t OXQ_STDCALL AddRef() noexcept override {
        return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    std::uint32_t OXQ_STDCALL Release() noexcept override {
        const std::uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            DeleteThis();
        }
        return left;
    }

    // Id 0 or I's id: I with a reference added, and 0. Any other id answers 0x80000001 and
    // leaves `*object` as it was.
    result_t OXQ_STDCALL QueryInterface(iid_t iid, void** object) noexcept override {
        if (object == nullptr) {
            return 0x80000046u;
        }
        if (iid != 0 && iid != I::IID) {
            return 0x80000001u;
        }
        *object = static_cast<I*>(this);
        AddRef();
        return 0;
    }

    // The slot after I's: runs the destructor and frees the memory with the global allocator.
    virtual void OXQ_STDCALL DeleteThis() noexcept = 0;

protected:
    SimpleObjectBase() noexcept { module::IncrementObjectCount(); }
    ~SimpleObjectBase() { module::DecrementObjectCount(); }

private:
    std::atomic<std::uint32_t> m_refs{0};
};

// The task that calls `F` with one `A` when the pool runs it. Made with new and held through an
// objptr_t, whose reference is the first.
template <class F, class A, class B1 = detail::NullType, class B2 = detail::NullType>
class RunnableAdapter final : public SimpleObjectBase<NoServiceStrategy, IRunnable> {
public:
    RunnableAdapter(F function, A argument) noexcept : m_bind{function, argument} {}

    void OXQ_STDCALL Run() noexcept override { m_bind(); }

    void OXQ_STDCALL DeleteThis() noexcept override { delete this; }

private:
    ~RunnableAdapter() = default;

    detail::bind<F, A> m_bind;
};

}  // namespace oxq
