#pragma once
// The stand-in service locator: services registered by interface id, lookups counted per id,
// and refusals on request so that tests can take any service away, always or on one lookup.

#include <component/oxq/rtl/services.h>
#include <host/ref_counted.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace host {

class ServiceLocator final : public RefCounted<ServiceLocator, oxq::IServiceLocator> {
public:
    ServiceLocator() = default;
    ~ServiceLocator();

    // Lookup of `iid`. Hands out the registered service with one reference and answers 0;
    // otherwise stores null and answers: InvalidArgument for a null target, the refusal code of
    // a refused id, NotFound for an id without a service. A non-zero second argument is
    // recorded (ReservedViolations) and answered with InvalidArgument.
    oxq::result_t OXQ_STDCALL GetInterface(oxq::iid_t iid, std::uint32_t reserved, void** object) override;

    // Registers `service` under I::IID (the pointer handed out is the I* itself).
    template <class I>
    void Add(I* service) {
        Add(I::IID, static_cast<oxq::IObject*>(service));
    }
    // Registers `service` under `iid`, taking a reference and replacing any earlier service of
    // that id. `service` must be the pointer to the interface that `iid` names.
    void Add(oxq::iid_t iid, oxq::IObject* service);
    // Drops the service of `iid` (its reference is released); no-op when there is none.
    void Remove(oxq::iid_t iid);

    // Every later lookup of `iid` answers `code` (a failure code), registered or not.
    void Refuse(oxq::iid_t iid, oxq::result_t code = res::NotFound);
    // Only the `nth` lookup of `iid` (counted like LookupCount, from the first lookup ever)
    // answers `code`; the others are served normally.
    void RefuseNth(oxq::iid_t iid, std::uint32_t nth, oxq::result_t code = res::NotFound);
    // Ends any refusal of `iid`.
    void Allow(oxq::iid_t iid);

    // Lookups of `iid` so far, answered or not.
    std::uint32_t LookupCount(oxq::iid_t iid) const;
    // Lookups whose second argument was not 0.
    std::uint32_t ReservedViolations() const;

private:
    struct Refusal {
        oxq::result_t code = res::NotFound;
        std::uint32_t nth = 0;  // 0: every lookup
    };

    mutable std::mutex m_lock;
    std::map<oxq::iid_t, oxq::IObject*> m_services;
    std::map<oxq::iid_t, Refusal> m_refusals;
    std::map<oxq::iid_t, std::uint32_t> m_lookups;
    std::uint32_t m_reservedViolations = 0;
};

}  // namespace host
