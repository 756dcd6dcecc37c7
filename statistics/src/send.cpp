/*
 * Hands a record to the host's statistics services, which are looked up through the service
 * locator on every call. SendRecord pairs the record with its descriptor and passes the pair to
 * SendStatistics, which picks a sender and then reports the type id to the send log. Neither of
 * them asks NeedToSend, so a caller that wants the policy respected must ask it first.
 */
#include <component/oxq/rtl/format.h>
#include <component/oxq/rtl/objclient.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/result.h>
#include <statistics/send.h>

namespace qmx {

namespace detail {

oxq::basic_string_t<char16_t> MakeTypeIdText(std::uint32_t serId) {
    oxq::basic_string_t<char16_t> text(u"0x");
    oxq::text::FormatSpec spec;
    spec.radix = 16;
    oxq::format::detail::WriteUnsigned(text, spec, serId, spec.radix, nullptr, 0);
    return text;
}

// A given descriptor is used as it is; serId serves only to find one in the host's registry when
// it is null.
bool SendRecord(oxq::IServiceLocator* sl, const void* record, const oxq::SerObjDescriptor* descriptor,
                std::uint32_t serId, const oxq::basic_string_t<char16_t>& typeId) {
    if (descriptor == nullptr) {
        oxq::objptr_t<oxq::ISerObjDescriptorRegistry> registry;
        if (oxq::Succeeded(oxq::GetInterface(sl, registry.Ref())) && registry) {
            // Only the out pointer tells: the host's answer code is not looked at.
            (void)registry->FindDescriptor(serId, &descriptor);
        }
        if (descriptor == nullptr) {
            return false;
        }
    }
    const oxq::SerObjRef reference{record, descriptor, {}};
    return SendStatistics(sl, reference, typeId);
}

}  // namespace detail

// Only an answer of exactly 0 means yes; without a policy the answer is no.
bool NeedToSend(oxq::IServiceLocator* sl, const oxq::basic_string_t<char16_t>& typeId) {
    oxq::objptr_t<IStatisticsPolicy> policy;
    if (oxq::Failed(oxq::GetInterface(sl, policy.Ref())) || !policy) {
        return false;
    }
    return policy->IsRequested(oxq::PassByValue(typeId)) == 0;
}

bool SendStatistics(oxq::IServiceLocator* sl, const oxq::SerObjRef& object,
                    const oxq::basic_string_t<char16_t>& typeId) {
    // A missing typed sender is no error: the plain sender stands in for it.
    oxq::objptr_t<ITypedStatisticsSender> typedSender;
    if (oxq::Failed(oxq::GetInterface(sl, typedSender.Ref()))) {
        typedSender = nullptr;
    }
    oxq::objptr_t<IStatisticsSendLog> sendLog;
    // Checked before sending, so that without a log nothing reaches a sender.
    if (oxq::Failed(oxq::GetInterface(sl, sendLog.Ref())) || !sendLog) {
        return false;
    }
    if (typedSender) {
        // A failure here ends the call: the plain sender replaces a missing typed sender, not a
        // failing one.
        if (oxq::Failed(typedSender->SendObject(oxq::PassByValue(object), typeId))) {
            return false;
        }
    } else {
        oxq::objptr_t<IStatisticsSender> sender;
        if (oxq::Failed(oxq::GetInterface(sl, sender.Ref())) || !sender) {
            return false;
        }
        if (oxq::Failed(sender->SendObject(oxq::PassByValue(object)))) {
            return false;
        }
    }
    (void)sendLog->OnObjectSent(oxq::PassByValue(typeId));
    // True means the sender accepted the object, whatever the log answered.
    return true;
}

}  // namespace qmx
