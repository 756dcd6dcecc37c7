#pragma once
// The stand-in object-factory registry: hands out the factory of the thread pool and remembers
// every pool it created, so tests can configure a pool before the component starts it and
// inspect it afterwards.

#include <component/oxq/rtl/services.h>
#include <host/ref.h>
#include <host/ref_counted.h>
#include <host/thread_pool.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace host {

class ObjectFactoryRegistry final : public RefCounted<ObjectFactoryRegistry, oxq::IObjectFactoryRegistry> {
public:
    using PoolSetup = std::function<void(ThreadPool& pool)>;

    explicit ObjectFactoryRegistry(std::uint32_t poolThreads = 2);
    ~ObjectFactoryRegistry() = default;

    oxq::result_t OXQ_STDCALL Reserved3() override;  // NotImplemented
    oxq::result_t OXQ_STDCALL Reserved4() override;  // NotImplemented
    // For OXQ_CLSID_THREADPOOL a referenced factory of thread pools and 0; for any other class
    // id ClassNotFound; while refusing the refusal code. Null is stored on every failure;
    // a null out-pointer answers InvalidArgument.
    oxq::result_t OXQ_STDCALL GetObjectFactory(oxq::clsid_t clsid, oxq::IObjectFactory** factory) override;

    void Refuse(oxq::result_t code);  // every GetObjectFactory answers `code`; 0 ends it
    // The factory's CreateInstance answers `code` without creating a pool; 0 ends it.
    void RefuseCreation(oxq::result_t code);
    // Runs on each new pool before it is handed out (for FailInit, RefuseTasks, ...).
    void SetPoolSetup(PoolSetup setup);

    // Every pool handed out by a factory of this registry, in order of creation.
    std::vector<Ref<ThreadPool>> Pools() const;

    // The factory's CreateInstance: a new pool (set up, then asked for `iid`), recorded in
    // Pools only when it is handed out; or the creation refusal with null stored.
    oxq::result_t CreatePool(oxq::iid_t iid, void** object);

private:
    const std::uint32_t m_poolThreads;
    mutable std::mutex m_lock;
    oxq::result_t m_refusal = 0;
    oxq::result_t m_creationRefusal = 0;
    PoolSetup m_setup;
    std::vector<Ref<ThreadPool>> m_pools;
};

}  // namespace host
