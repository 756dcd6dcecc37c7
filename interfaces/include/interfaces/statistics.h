#pragma once
// The host's cloud-statistics services as the component calls them: the policy that says which
// record types are wanted, the two senders, the send log, the registry of serialization
// descriptors, and the resolver that turns a directory into a path-template code. A record goes
// to a sender as a typed reference: the record, its descriptor and an optional keeper.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/string.h>
#include <interfaces/range.h>

#include <cstdint>

namespace oxq {

// The descriptor format lives with the record types; only its address crosses here.
struct SerObjDescriptor;

// A record handed to a sender by value. Without a keeper the record is valid only for the call.
struct SerObjRef {
    const void* object = nullptr;
    const SerObjDescriptor* descriptor = nullptr;
    objptr_t<IObject> keeper;
};

struct ISerObjDescriptorRegistry : IObject {
    static constexpr iid_t IID = 0xFE7DA4E6;
    // The descriptor of `serId` into `*descriptor`, null when the host knows none.
    virtual result_t OXQ_STDCALL FindDescriptor(std::uint32_t serId, const SerObjDescriptor** descriptor) = 0;  // slot 3

protected:
    ~ISerObjDescriptorRegistry() = default;
};

}  // namespace oxq

namespace qmx {

// `typeId` is a record type's id text, "0x" and its serialization id in lowercase hexadecimal.
struct IStatisticsPolicy : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xA791CE78;
    // 0 when records of the type are wanted; any other answer means not wanted.
    virtual oxq::result_t OXQ_STDCALL IsRequested(oxq::basic_string_t<char16_t> typeId) = 0;  // slot 3

protected:
    ~IStatisticsPolicy() = default;
};

struct ITypedStatisticsSender : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x2BE8AB19;
    // Not called by the component; it keeps SendObject in its slot.
    virtual oxq::result_t OXQ_STDCALL Reserved3() = 0;  // slot 3
    // Not negative: sent.
    virtual oxq::result_t OXQ_STDCALL SendObject(oxq::SerObjRef object,
                                                 const oxq::basic_string_t<char16_t>& typeId) = 0;  // slot 4

protected:
    ~ITypedStatisticsSender() = default;
};

struct IStatisticsSender : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x2702A491;
    // Not negative: sent.
    virtual oxq::result_t OXQ_STDCALL SendObject(oxq::SerObjRef object) = 0;  // slot 3

protected:
    ~IStatisticsSender() = default;
};

struct IStatisticsSendLog : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x4C28270D;
    // Told after each successful send; the answer is of no use to the caller.
    virtual oxq::result_t OXQ_STDCALL OnObjectSent(oxq::basic_string_t<char16_t> typeId) = 0;  // slot 3

protected:
    ~IStatisticsSendLog() = default;
};

}  // namespace qmx

struct IPathTemplateResolver : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x183FFF00;
    // Looks the directory `dir` up. Not negative: `*code` is the directory's template code. It
    // may rewrite `path`, the text the caller keeps for the directory.
    virtual oxq::result_t OXQ_STDCALL ResolvePathTemplate(const oxq::range_t<const char16_t>& dir,
                                                          std::uint32_t* code,
                                                          oxq::basic_string_t<char16_t>& path) = 0;  // slot 3

protected:
    ~IPathTemplateResolver() = default;
};
