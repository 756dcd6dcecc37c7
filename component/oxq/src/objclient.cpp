/*
 * Creates an object by class id: the locator gives the factory registry, the registry gives the
 * factory, and the factory builds the object. The first failing step returns its own code, and
 * failures before the last step leave *object unwritten.
 */
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/result_code_exception.h>

namespace oxq {

void detail::ThrowGetInterfaceException(iid_t iid, result_t result) {
    throw GetInterfaceException(iid, result);
}

result_t CreateInstance(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** object) {
    objptr_t<IObjectFactoryRegistry> registry;
    result_t result = GetInterface(locator, registry.Ref());
    if (Failed(result)) {
        return result;
    }
    objptr_t<IObjectFactory> factory;
    result = registry->GetObjectFactory(clsid, factory.Ref());
    if (Failed(result)) {
        return result;
    }
    return factory->CreateInstance(locator, iid, object);
}

}  // namespace oxq
