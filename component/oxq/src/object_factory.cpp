/*
 * Turns failures during object creation into result codes, so that the noexcept functions here
 * hand back a code and throw nothing.
 */
#include <component/oxq/rtl/check.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/object_factory.h>
#include <component/oxq/rtl/trace.h>

namespace oxq {

namespace {

// Where a failed construction is traced: a bare line without module or function name.
ExceptionTraceSite TraceObjectConstructionException(ITracer* tracer) noexcept {
    return ExceptionTraceSite{tracer, "Exception during object construction: ", trace::levels::Check};
}

}  // namespace

result_t HandleObjectConstructionException(IServiceLocator* locator) noexcept {
    objptr_t<ITracer> tracer;
    // A null locator, a failed lookup and a null tracer all lead to the plain translation below,
    // so the caller gets a result code even when nothing can be traced.
    if (locator != nullptr && Succeeded(GetInterface(locator, tracer.Ref())) && tracer) {
        const ExceptionTraceSite site = TraceObjectConstructionException(tracer.get());
        return ExceptionToResult(&site);
    }
    return ExceptionToResult();
}

result_t detail::TranslateSimpleCreationFailure() noexcept {
    return vx::TraceAndTranslateException("wz::SimpleObjectFactory::CreateInstance");
}

}  // namespace oxq
