#pragma once
// The interfaces through which the host's service manager drives the main object's life and
// tells it about updates.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/vector.h>
#include <interfaces/update.h>

namespace app_core::service_manager {

struct IObjectState : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xA04E6DB0;
    // Builds the component; `prevInstance` is the instance the new one replaces, or null.
    virtual oxq::result_t OXQ_STDCALL Verify(oxq::IObject* prevInstance) noexcept = 0;  // slot 3
    virtual oxq::result_t OXQ_STDCALL Init() noexcept = 0;                              // slot 4

protected:
    ~IObjectState() = default;
};

// An update described as a list of categories with their files.
struct IUpdateDelegate : oxq::IObject {
    static constexpr oxq::iid_t IID = 0xFF89859B;
    virtual oxq::result_t OXQ_STDCALL
    VerifyUpdate(const oxq::types::vector_t<UpdateCategory>& categories) noexcept = 0;  // slot 3
    virtual oxq::result_t OXQ_STDCALL
    HandleUpdate(const oxq::types::vector_t<UpdateCategory>& categories) noexcept = 0;  // slot 4
    virtual oxq::result_t OXQ_STDCALL RollbackUpdate() noexcept = 0;                    // slot 5

protected:
    ~IUpdateDelegate() = default;
};

struct IStorageObjectState : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x9D8A55FB;
    virtual oxq::result_t OXQ_STDCALL SetStorage(IFileStorage* storage) noexcept = 0;  // slot 3

protected:
    ~IStorageObjectState() = default;
};

// An update described as an update storage with a list of file entries.
struct IStorageUpdateDelegate : oxq::IObject {
    static constexpr oxq::iid_t IID = 0x08D05DD5;
    // `storage` may be null.
    virtual oxq::result_t OXQ_STDCALL VerifyUpdate(IFileStorage* storage,
                                                   const StorageUpdateInfo& info) noexcept = 0;  // slot 3
    virtual oxq::result_t OXQ_STDCALL HandleUpdate(IFileStorage* storage,
                                                   const StorageUpdateInfo& info) noexcept = 0;  // slot 4
    virtual oxq::result_t OXQ_STDCALL RollbackUpdate() noexcept = 0;                             // slot 5

protected:
    ~IStorageUpdateDelegate() = default;
};

}  // namespace app_core::service_manager
