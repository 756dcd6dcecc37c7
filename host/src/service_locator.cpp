/*
 * Maps interface ids to services, with lookups that can be counted and refused. Add and Remove
 * keep one counted reference per entry, GetInterface hands out a further one to the caller, and
 * the destructor releases those still held. Refusals are kept apart from the services, so a
 * service can be refused and allowed again without being re-added.
 */
#include <host/service_locator.h>

#include <utility>

namespace host {

ServiceLocator::~ServiceLocator() {
    for (auto& [iid, service] : m_services) {
        service->Release();
    }
}

oxq::result_t OXQ_STDCALL ServiceLocator::GetInterface(oxq::iid_t iid, std::uint32_t reserved,
                                                       void** object) {
    if (object == nullptr) {
        return res::InvalidArgument;
    }
    *object = nullptr;
    std::lock_guard guard(m_lock);
    // Counted before any refusal, so failed lookups have numbers too; RefuseNth is matched against
    // this number.
    const std::uint32_t lookup = ++m_lookups[iid];
    if (reserved != 0) {
        ++m_reservedViolations;
        return res::InvalidArgument;
    }
    if (auto refusal = m_refusals.find(iid); refusal != m_refusals.end()) {
        // Zero refuses each lookup. Otherwise the number counts from the locator's start, not from
        // the RefuseNth call: after one lookup, RefuseNth(iid, 3, code) lets the second pass and
        // refuses the third.
        if (refusal->second.nth == 0 || refusal->second.nth == lookup) {
            return refusal->second.code;
        }
    }
    auto found = m_services.find(iid);
    if (found == m_services.end()) {
        return res::NotFound;
    }
    // The reference is taken under the lock so a concurrent Remove cannot free the service first.
    found->second->AddRef();
    *object = found->second;
    return res::Ok;
}

void ServiceLocator::Add(oxq::iid_t iid, oxq::IObject* service) {
    if (service == nullptr) {
        Remove(iid);
        return;
    }
    // Taken before the old entry is released, so adding the same service again cannot drop its
    // last reference in between.
    service->AddRef();
    oxq::IObject* previous = nullptr;
    {
        std::lock_guard guard(m_lock);
        // For a new id the map first makes a null entry, which comes back as previous and needs no
        // release.
        previous = std::exchange(m_services[iid], service);
    }
    // Released outside the lock: a service's destruction may call back into the locator.
    if (previous != nullptr) previous->Release();
}

void ServiceLocator::Remove(oxq::iid_t iid) {
    oxq::IObject* previous = nullptr;
    {
        std::lock_guard guard(m_lock);
        auto found = m_services.find(iid);
        if (found == m_services.end()) return;
        previous = found->second;
        m_services.erase(found);
    }
    previous->Release();
}

void ServiceLocator::Refuse(oxq::iid_t iid, oxq::result_t code) {
    std::lock_guard guard(m_lock);
    // An id has one refusal at a time; this replaces an earlier one, including one set by
    // RefuseNth.
    m_refusals[iid] = Refusal{code, 0};
}

void ServiceLocator::RefuseNth(oxq::iid_t iid, std::uint32_t nth, oxq::result_t code) {
    std::lock_guard guard(m_lock);
    if (nth == 0) {
        m_refusals.erase(iid);  // there is no 0th lookup; refuse nothing rather than everything
        return;
    }
    m_refusals[iid] = Refusal{code, nth};
}

void ServiceLocator::Allow(oxq::iid_t iid) {
    std::lock_guard guard(m_lock);
    m_refusals.erase(iid);
}

std::uint32_t ServiceLocator::LookupCount(oxq::iid_t iid) const {
    std::lock_guard guard(m_lock);
    auto found = m_lookups.find(iid);
    // Uses find, so asking about an id never looked up adds no entry.
    return found == m_lookups.end() ? 0 : found->second;
}

std::uint32_t ServiceLocator::ReservedViolations() const {
    std::lock_guard guard(m_lock);
    return m_reservedViolations;
}

}  // namespace host
