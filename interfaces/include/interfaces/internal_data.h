#pragma once
// What an instance of the component hands over to the instance that replaces it.

#include <component/oxq/rtl/iobject.h>

#include <cstdint>

namespace zd {

struct IInternalData : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x9079E47C;
    virtual std::uint32_t OXQ_STDCALL GetInternalDataVersion() noexcept = 0;  // slot 3
    // The flags of the last handled update.
    virtual std::uint32_t OXQ_STDCALL GetUpdateFlags() noexcept = 0;  // slot 4

protected:
    ~IInternalData() = default;
};

}  // namespace zd
