#pragma once
// The host's cloud-statistics services as the component calls them: the policy that says which
// record types are wanted, the two senders, the send log, the registry of serialization
// descriptors, and the resolver that turns a directory into a path-template code. A record goes
// to a sender as a typed reference: the record, its descriptor and an optional keeper.
// Every argument "passed by value" crosses as its image (by_value.h): the caller hands over a
// copy, the callee destroys it.

#include <component/oxq/rtl/by_value.h>
#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/objptr.h>
#include <component/oxq/rtl/string.h>
#include <interfaces/range.h>

#include <cstdint>
#include <type_traits>

namespace oxq {

// The descriptor format lives with the record types; only its address crosses here.
struct SerObjDescriptor;

// A record handed to a sender by value. Without a keeper the record is valid only for the call.
struct SerObjRef {
    const void* object = nullptr;
    const SerObjDescriptor* descriptor = nullptr;
    objptr_t<IObject> keeper;
};

// A SerObjRef in its layout, the keeper as a plain pointer that carries one reference (or null).
template <>
struct by_value_t<SerObjRef> {
    const void* object;
    const SerObjDescriptor* descriptor;
    IObject* keeper;
};

static_assert(std::is_trivially_copyable_v<by_value_t<SerObjRef>> &&
              std::is_standard_layout_v<by_value_t<SerObjRef>>);
static_assert(sizeof(by_value_t<SerObjRef>) == sizeof(SerObjRef));
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(by_value_t<SerObjRef>) == 12, "the host's SerObjRef is 12 bytes");
#endif

// A copy of `reference` for a callee, with a reference of its own to the keeper.
inline by_value_t<SerObjRef> PassByValue(const SerObjRef& reference) noexcept {
    IObject* const keeper = reference.keeper.get();
    if (keeper != nullptr) {
        keeper->AddRef();
    }
    return {reference.object, reference.descriptor, keeper};
}

// The reference an image stands for, owning the image's keeper reference from here on.
inline SerObjRef TakeByValue(by_value_t<SerObjRef>& image) noexcept {
    SerObjRef reference{image.object, image.descriptor, {}};
    reference.keeper.Attach(image.keeper);
    image = {};
    return reference;
}

struct ISerObjDescriptorRegistry : IObject {
    static constexpr iid_t IID = 0xFE7DA4E6;
    // The descriptor of `serId` into `*descriptor`, null when the host knows none.
    virtual result_t OXQ_STDCALL FindDescriptor(std::uint32_t serId,
                                                const SerObjDescriptor** descriptor) = 0;  // slot 3

protected:
    ~ISerObjDescriptorRegistry() = default;
};

}  // namespace oxq

namespace qmx {

// `typeId` is a record type's id text, "0x" and its serialization id in lowercase hexadecimal.
struct IStatisticsPolicy : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xA791CE78;
    // 0 when records of the type are wanted; any other answer means not wanted.
    virtual oxq::result_t OXQ_STDCALL IsRequested(oxq::string16_by_value_t typeId) = 0;  // slot 3

protected:
    ~IStatisticsPolicy() = default;
};

struct ITypedStatisticsSender : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x2BE8AB19;
    // Not called by the component; it keeps SendObject in its slot.
    virtual oxq::result_t OXQ_STDCALL Reserved3() = 0;  // slot 3
    // Not negative: sent.
    virtual oxq::result_t OXQ_STDCALL SendObject(oxq::by_value_t<oxq::SerObjRef> object,
                                                 const oxq::basic_string_t<char16_t>& typeId) = 0;  // slot 4

protected:
    ~ITypedStatisticsSender() = default;
};

struct IStatisticsSender : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x2702A491;
    // Not negative: sent.
    virtual oxq::result_t OXQ_STDCALL SendObject(oxq::by_value_t<oxq::SerObjRef> object) = 0;  // slot 3

protected:
    ~IStatisticsSender() = default;
};

struct IStatisticsSendLog : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x4C28270D;
    // Told after each successful send; the answer is of no use to the caller.
    virtual oxq::result_t OXQ_STDCALL OnObjectSent(oxq::string16_by_value_t typeId) = 0;  // slot 3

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
