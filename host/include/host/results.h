#pragma once
// Result codes the stand-in host answers with; the values are the framework's general codes.

#include <component/oxq/rtl/types.h>

namespace host::res {

inline constexpr oxq::result_t Ok = 0x00000000;
inline constexpr oxq::result_t False = 0x00000001;
inline constexpr oxq::result_t InterfaceNotSupported = 0x80000001;
inline constexpr oxq::result_t OutOfMemory = 0x80000041;
inline constexpr oxq::result_t NotImplemented = 0x80000043;
inline constexpr oxq::result_t InvalidArgument = 0x80000046;
inline constexpr oxq::result_t NotFound = 0x8000004C;
inline constexpr oxq::result_t AlreadyDone = 0x80000067;
inline constexpr oxq::result_t InvalidState = 0x8000006A;
inline constexpr oxq::result_t NotInitialized = 0x8000006B;
inline constexpr oxq::result_t InsufficientResources = 0x8000006C;
inline constexpr oxq::result_t ClassNotFound = 0x80000100;

}  // namespace host::res
