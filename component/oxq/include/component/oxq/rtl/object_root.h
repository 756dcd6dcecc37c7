#pragma once
// Object roots: which host services an object keeps from its construction on. Every class that
// oxq::Object completes, and every task adapter, derives from ObjectRootEx<Strategy>.

#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/services.h>

namespace oxq {

// Keeps no service; the root is built without arguments.
struct NoServiceStrategy {
    NoServiceStrategy() noexcept = default;
};

// The host allocator, from a lookup that throws GetInterfaceException when it is missing.
class AllocatorProvider {
public:
    explicit AllocatorProvider(IServiceLocator* locator) : m_allocator(GetInterface<IAllocator>(locator)) {}

    // The held allocator; no reference is added.
    IAllocator* GetAllocator() const noexcept { return m_allocator.get(); }

private:
    objptr_t<IAllocator> m_allocator;
};

// The host tracer, from a lookup that throws GetInterfaceException when it is missing.
class TracerProvider {
public:
    explicit TracerProvider(IServiceLocator* locator) : m_tracer(GetInterface<ITracer>(locator)) {}

    // The held tracer; no reference is added.
    ITracer* GetTracer() const noexcept { return m_tracer.get(); }

private:
    objptr_t<ITracer> m_tracer;
};

// The service locator the object was created with, with a reference of its own.
class ServiceLocatorProvider {
public:
    explicit ServiceLocatorProvider(IServiceLocator* locator) noexcept : m_locator(locator) {}

    // The held locator; no reference is added.
    IServiceLocator* GetServiceLocator() const noexcept { return m_locator.get(); }

private:
    objptr_t<IServiceLocator> m_locator;
};

// The providers, filled in the order given and released in the reverse order, also when a later
// one throws during construction.
template <class... Providers>
struct CompositeServiceStrategyHelper : Providers... {
    explicit CompositeServiceStrategyHelper(IServiceLocator* locator) : Providers(locator)... {}
};

template <class Strategy>
class ObjectRootEx : public Strategy {
public:
    using Strategy::Strategy;
    ObjectRootEx() = default;
};

}  // namespace oxq
