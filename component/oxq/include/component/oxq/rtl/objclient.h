#pragma once
// The client side of the object model: service lookups, interface queries and the creation of
// host objects through the host's object-factory registry.

#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>

namespace oxq {

namespace detail {

// Throws GetInterfaceException for `iid` with `result`.
[[noreturn]] void ThrowGetInterfaceException(iid_t iid, result_t result);

}  // namespace detail

// Looks up the service I: the locator's answer, with the referenced service stored in `*object`
// (null on failure).
template <class I>
result_t GetInterface(IServiceLocator* locator, I** object) {
    return locator->GetInterface(I::IID, 0, reinterpret_cast<void**>(object));
}

// Looks up the service I and throws GetInterfaceException (the id and the locator's answer)
// when the locator does not give it.
template <class I>
objptr_t<I> GetInterface(IServiceLocator* locator) {
    objptr_t<I> service;
    const result_t result = GetInterface(locator, service.Ref());
    if (Failed(result) || !service) {
        detail::ThrowGetInterfaceException(I::IID, Failed(result) ? result : 0x80000001u);
    }
    return service;
}

// Asks `object` for I: its answer, with the referenced interface stored in `*out`.
template <class I>
result_t QueryInterface(IObject* object, I** out) {
    return object->QueryInterface(I::IID, reinterpret_cast<void**>(out));
}

// Creates an object of class `clsid` through the locator's object-factory registry and asks it
// for `iid`: the first failing answer of the registry lookup, the factory lookup and the creation,
// else the creation's. Everything obtained on the way is released; nothing is traced.
result_t CreateInstance(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** object);

template <class I>
result_t CreateInstance(IServiceLocator* locator, clsid_t clsid, I** object) {
    return CreateInstance(locator, clsid, I::IID, reinterpret_cast<void**>(object));
}

}  // namespace oxq
