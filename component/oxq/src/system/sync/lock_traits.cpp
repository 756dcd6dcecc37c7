/*
 * Turns the result code of a failed wait into an exception, for lock functions that return
 * nothing.
 */
#include <component/oxq/rtl/result_code_exception.h>
#include <component/oxq/system/sync/lock_traits.h>

namespace oxq::sync {

void ThrowWaitFailed(result_t result) {
    throw ResultCodeException(WaitFailureFile, WaitFailureLine, result, string16_t());
}

}  // namespace oxq::sync
