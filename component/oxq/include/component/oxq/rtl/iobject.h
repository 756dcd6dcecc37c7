#pragma once
// The base of every interface and the framework's own small interfaces.
// Interfaces have pure virtual slots in table order, no data and no virtual destructor.

#include <component/oxq/rtl/types.h>

namespace oxq {

struct IServiceLocator;

struct IObject {
    virtual std::uint32_t OXQ_STDCALL AddRef() = 0;                             // slot 0
    virtual std::uint32_t OXQ_STDCALL Release() = 0;                            // slot 1
    virtual result_t OXQ_STDCALL QueryInterface(iid_t iid, void** object) = 0;  // slot 2

protected:
    ~IObject() = default;
};

// Marker base of event sinks; adds no slot.
struct IEvents : IObject {
protected:
    ~IEvents() = default;
};

struct IObjectFactory : IObject {
    static constexpr iid_t IID = 0x80077A33;
    virtual result_t OXQ_STDCALL CreateInstance(IServiceLocator* locator, iid_t iid,
                                                void** object) = 0;  // slot 3

protected:
    ~IObjectFactory() = default;
};

struct IRunnable : IObject {
    static constexpr iid_t IID = 0xE8305A5D;
    virtual void OXQ_STDCALL Run() = 0;  // slot 3

protected:
    ~IRunnable() = default;
};

}  // namespace oxq
