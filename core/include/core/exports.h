#pragma once
// The three functions the library exports, as a host declares them.

#include <component/oxq/rtl/iobject.h>
#include <component/oxq/rtl/services.h>

#include <cstdint>

namespace zd {

// The class id of the main object, the one class the library's factory creates.
inline constexpr oxq::clsid_t CLSID_ZANDREL = 0x71C44E81;

}  // namespace zd

extern "C" {

// For zd::CLSID_ZANDREL: the class factory with the caller's only reference in `*factory`, and 0;
// the construction-failure rule's result when it cannot be made (`*factory` untouched). For any
// other class id null in `*factory` and 0x80000043 "Not implemented". A null `factory` answers
// 0x80000046.
oxq::result_t oxqGetObjectFactory(oxq::IServiceLocator* locator, std::uint32_t classId,
                                  oxq::IObjectFactory** factory) noexcept;

// 0 when no object of the library is alive, else 1.
oxq::result_t oxqCanUnloadModule() noexcept;

}  // extern "C"

// The module-wide tracer or null, without a reference: valid only while a main object is alive.
// Exported under its decorated C++ name: GCC's on Linux, the platform compiler's
// (?GetTracer@@YAPAUITracer@oxq@@XZ) from the Windows DLL, at ordinal 1.
oxq::ITracer* GetTracer() noexcept;
