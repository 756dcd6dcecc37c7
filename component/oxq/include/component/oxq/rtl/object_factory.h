#pragma once
// The creation policies of oxq::Object, the class factory the host receives, and the functions
// that create component objects.
//
// - oxq::LocatorObjectFactory: memory from the host allocator of the given service locator; T is
//   built with the locator (the main object).
// - oxq::SimpleObjectFactory: global allocator, T built without arguments (the class factory).
// - wz::SimpleObjectFactory: global allocator, T built without arguments, a std::exception traced
//   and translated (the component's event sinks).

#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/object.h>
#include <component/oxq/rtl/object_root.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/trace_level.h>

#include <cstdint>
#include <exception>
#include <new>

namespace oxq {

// The construction-failure rule: converts the current exception into a result, traced as
// "Exception during object construction: " and the exception's text at level 300 when `locator`
// is not null and yields a tracer, untraced otherwise. Call only inside a catch-all handler.
result_t HandleObjectConstructionException(IServiceLocator* locator) noexcept;

namespace detail {

// Memory of the global allocator.
template <class O>
class GlobalDeallocator {
public:
    explicit GlobalDeallocator(O&) noexcept {}
    void Free(void* memory) noexcept { ::operator delete(memory); }
};

// The handler of wz::SimpleObjectFactory: the traced translation of the current std::exception
// under "wz::SimpleObjectFactory::CreateInstance". Call only inside a handler.
result_t TranslateSimpleCreationFailure() noexcept;

}  // namespace detail

struct LocatorObjectFactory {
    // Creates O (an Object<T, LocatorObjectFactory>) from the locator's allocator, built with the
    // locator: 0 and the object at count 1 in `*object`; the allocator lookup's failure unchanged
    // and untraced; the construction-failure rule for a null allocation or a throwing constructor,
    // the memory given back first. `*object` is written only on success.
    template <class O>
    static result_t CreateInstance(IServiceLocator* locator, O** object) noexcept {
        objptr_t<IAllocator> allocator;
        const result_t found =
            locator->GetInterface(IAllocator::IID, 0, reinterpret_cast<void**>(allocator.Ref()));
        if (Failed(found)) {
            return found;
        }
        try {
            void* const memory =
                allocator ? allocator->Alloc(static_cast<std::uint32_t>(sizeof(O))) : nullptr;
            if (memory == nullptr) {
                throw std::bad_alloc();
            }
            O* created = nullptr;
            try {
                created = ::new (memory) O(locator);
            } catch (...) {
                allocator->Free(memory);
                throw;
            }
            *object = created;
            return 0;
        } catch (...) {
            return HandleObjectConstructionException(locator);
        }
    }

    // Gives the memory to the host allocator that the object's own root holds, keeping a
    // reference to it across the destructor, which releases the root's.
    template <class O>
    class Deallocator {
    public:
        explicit Deallocator(O& object) noexcept : m_allocator(object.GetAllocator()) {}
        void Free(void* memory) noexcept { m_allocator->Free(memory); }

    private:
        objptr_t<IAllocator> m_allocator;
    };
};

struct SimpleObjectFactory {
    // Creates O with the global allocator: 0 and the object at count 1 in `*object`, or the
    // construction-failure rule with `locator` (which only serves to find a tracer).
    template <class O>
    static result_t CreateInstance(IServiceLocator* locator, O** object) noexcept {
        try {
            *object = new O();
            return 0;
        } catch (...) {
            return HandleObjectConstructionException(locator);
        }
    }

    template <class O>
    using Deallocator = detail::GlobalDeallocator<O>;
};

// The class factory of T, whose completed object O is created through O's own policy.
template <class T, class O>
class GenericObjectFactory : public IObjectFactory, public ObjectRootEx<NoServiceStrategy> {
public:
    using Interfaces = InterfaceList<IObjectFactory>;

    // Creates O with `locator` and asks it for `iid`: the creation's failure (nothing written),
    // else the QueryInterface answer. The creation reference is dropped either way, so an
    // unanswered id destroys the new object at once.
    result_t OXQ_STDCALL CreateInstance(IServiceLocator* locator, iid_t iid,
                                        void** object) noexcept override {
        O* created = nullptr;
        const result_t result = O::factory_type::CreateInstance(locator, &created);
        if (Failed(result)) {
            return result;
        }
        const result_t answer = created->QueryInterface(iid, object);
        created->Release();
        return answer;
    }
};

}  // namespace oxq

namespace wz {

struct SimpleObjectFactory {
    // Creates oxq::Object<T, wz::SimpleObjectFactory> with the global allocator, T built without
    // arguments: 0 and the object at count 1 in `*object`. A std::exception (no memory, or from
    // T's constructor) is traced and translated; `*object` is then not written. Other exceptions
    // pass on.
    template <class T>
    static oxq::result_t CreateInstance(oxq::Object<T, SimpleObjectFactory>** object) {
        try {
            *object = new oxq::Object<T, SimpleObjectFactory>();
            return 0;
        } catch (const std::exception&) {
            return oxq::detail::TranslateSimpleCreationFailure();
        }
    }

    template <class O>
    using Deallocator = oxq::detail::GlobalDeallocator<O>;
};

// A new object of T through wz::SimpleObjectFactory, owning the creation reference. Throws
// vx::runtime_error ("expr: 'res' failed", 300, the result) when it cannot be created.
template <class T>
oxq::objptr_t<oxq::Object<T, SimpleObjectFactory>> CreateInstance() {
    oxq::Object<T, SimpleObjectFactory>* created = nullptr;
    const oxq::result_t res = SimpleObjectFactory::CreateInstance<T>(&created);
    OXQ_THROW_IF_FAILED(oxq::check::Site{"wz::CreateInstance"}, oxq::trace::levels::Check, res);
    oxq::objptr_t<oxq::Object<T, SimpleObjectFactory>> object;
    object.Attach(created);
    return object;
}

}  // namespace wz
