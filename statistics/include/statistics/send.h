#pragma once
// Sending a statistics record to the host: the policy question, the type-id text and the send
// with the record's descriptor. Each host service is fetched when it is used and released before
// the operation returns. Nothing here traces; only memory exhaustion throws, and it passes to the
// caller. The items of the exclusion statistics are built in statistics/statistic_item.h.

#include <component/oxq/rtl/services.h>
#include <component/oxq/rtl/string.h>
#include <interfaces/statistics.h>
#include <statistics/ser_registry.h>

#include <cstdint>
#include <exception>

namespace qmx {

namespace detail {

// "0x" and `serId` in lowercase hexadecimal without leading zeros, on no allocator.
oxq::basic_string_t<char16_t> MakeTypeIdText(std::uint32_t serId);

// Send without its type: `descriptor` when it is set, else the host registry's answer for
// `serId`; then SendStatistics. False when no descriptor is found.
bool SendRecord(oxq::IServiceLocator* sl, const void* record, const oxq::SerObjDescriptor* descriptor,
                std::uint32_t serId, const oxq::basic_string_t<char16_t>& typeId);

}  // namespace detail

// The type-id text of a registered type: "0xdc9472e3" for the exclusion Statistics.
template <class T>
requires oxq::SerRegistered<T> oxq::basic_string_t<char16_t> MakeTypeIdString() {
    return detail::MakeTypeIdText(oxq::SerTypeInfo<T>::SerId);
}

// True when the host's statistics policy (0xA791CE78) answers 0 for `typeId`; false when it
// answers anything else or is missing.
bool NeedToSend(oxq::IServiceLocator* sl, const oxq::basic_string_t<char16_t>& typeId);

// NeedToSend for the type-id text of T. An exhausted heap while the text is made answers false:
// the reset that asks has no use for statistics it cannot build.
template <class T>
requires oxq::SerRegistered<T>
bool NeedToSend(oxq::IServiceLocator* sl) noexcept {
    try {
        return NeedToSend(sl, MakeTypeIdString<T>());
    } catch (...) {
        return false;
    }
}

// Hands `object` to the typed sender (0x2BE8AB19) or, without one, to the plain sender
// (0x2702A491), and tells the send log (0x4C28270D) after a successful send. Without a send log
// nothing is sent; a failing typed sender is not followed by the plain one. True when sent.
bool SendStatistics(oxq::IServiceLocator* sl, const oxq::SerObjRef& object,
                    const oxq::basic_string_t<char16_t>& typeId);

// Sends `record` with the type's descriptor, asking the host's descriptor registry (0xFE7DA4E6)
// only while the library's own pointer is empty. False when no descriptor is found or the send
// fails. The record need live only for the call.
template <class T>
requires oxq::SerRegistered<T>
bool Send(oxq::IServiceLocator* sl, const T& record, const oxq::basic_string_t<char16_t>& typeId) {
    return detail::SendRecord(sl, &record, oxq::SerTypeInfo<T>::descriptor, oxq::SerTypeInfo<T>::SerId,
                              typeId);
}

}  // namespace qmx
