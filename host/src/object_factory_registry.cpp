/*
 * Serves the object-factory lookup for a single class, the thread pool, and remembers the pools
 * made through it. The path has two steps: GetObjectFactory returns a ThreadPoolFactory, whose
 * CreateInstance leads back to CreatePool here. Each step has a refusal code of its own, so either
 * can be made to fail alone. The lock guards the settings and the pool list but is not held while
 * a pool is built or set up.
 */
#include <host/object_factory_registry.h>

#include <new>
#include <utility>

namespace host {

namespace {

// Creates thread pools answering IThreadPool (and id 0); holds its registry so that each pool
// is recorded there.
class ThreadPoolFactory final : public RefCounted<ThreadPoolFactory, oxq::IObjectFactory> {
public:
    // The counted reference keeps the registry alive for as long as a factory exists, even if the
    // host has let go of it.
    explicit ThreadPoolFactory(Ref<ObjectFactoryRegistry> registry) : m_registry(std::move(registry)) {}

    oxq::result_t OXQ_STDCALL CreateInstance(oxq::IServiceLocator*, oxq::iid_t iid, void** object) override {
        return m_registry->CreatePool(iid, object);
    }

private:
    Ref<ObjectFactoryRegistry> m_registry;
};

}  // namespace

ObjectFactoryRegistry::ObjectFactoryRegistry(std::uint32_t poolThreads) : m_poolThreads(poolThreads) {}

oxq::result_t OXQ_STDCALL ObjectFactoryRegistry::Reserved3() {
    return res::NotImplemented;
}
oxq::result_t OXQ_STDCALL ObjectFactoryRegistry::Reserved4() {
    return res::NotImplemented;
}

oxq::result_t OXQ_STDCALL ObjectFactoryRegistry::GetObjectFactory(oxq::clsid_t clsid,
                                                                  oxq::IObjectFactory** factory) {
    if (factory == nullptr) return res::InvalidArgument;
    *factory = nullptr;
    {
        std::lock_guard guard(m_lock);
        // Zero means no refusal. The test comes before the class check, so a refusal hides unknown
        // classes too.
        if (m_refusal != 0) return m_refusal;
    }
    if (clsid != OXQ_CLSID_THREADPOOL) return res::ClassNotFound;
    // No exception may cross the interface.
    *factory = new (std::nothrow) ThreadPoolFactory(Ref<ObjectFactoryRegistry>::share(this));
    // The factory's creation reference passes to the caller, who has to release it.
    return *factory != nullptr ? res::Ok : res::OutOfMemory;
}

void ObjectFactoryRegistry::Refuse(oxq::result_t code) {
    std::lock_guard guard(m_lock);
    m_refusal = code;
}

void ObjectFactoryRegistry::RefuseCreation(oxq::result_t code) {
    std::lock_guard guard(m_lock);
    m_creationRefusal = code;
}

void ObjectFactoryRegistry::SetPoolSetup(PoolSetup setup) {
    std::lock_guard guard(m_lock);
    m_setup = std::move(setup);
}

std::vector<Ref<ThreadPool>> ObjectFactoryRegistry::Pools() const {
    std::lock_guard guard(m_lock);
    return m_pools;
}

oxq::result_t ObjectFactoryRegistry::CreatePool(oxq::iid_t iid, void** object) {
    if (object == nullptr) return res::InvalidArgument;
    *object = nullptr;
    PoolSetup setup;
    {
        std::lock_guard guard(m_lock);
        // Refused before a pool is built, so no threads are started and the setup does not run.
        if (m_creationRefusal != 0) return m_creationRefusal;
        setup = m_setup;
    }
    auto pool = Ref<ThreadPool>::adopt(new (std::nothrow) ThreadPool(m_poolThreads));
    if (!pool) return res::OutOfMemory;
    // Runs before the pool is handed out or listed, so the component meets it already configured.
    if (setup) setup(*pool);
    // A pool that does not answer `iid` dies here with its creation reference.
    const oxq::result_t result = pool->QueryInterface(iid, object);
    if (oxq::Succeeded(result)) {
        std::lock_guard guard(m_lock);
        // The list takes over the creation reference beside the one given to the caller, so a pool
        // can still be inspected after the component has released it.
        m_pools.push_back(std::move(pool));
    }
    return result;
}

}  // namespace host
