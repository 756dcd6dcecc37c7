/*
 * Turns the exception being handled into a result code and, when a trace site is given, writes a
 * record about it. ExceptionToResult rethrows the current exception to find its type, then passes
 * it through traced to TraceException, which writes the chain text or what(). It must run while an
 * exception is being handled, because a bare throw without one ends in std::terminate.
 */
#include <component/oxq/rtl/contract.h>
#include <component/oxq/rtl/exception_translate.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/result_code_exception.h>
#include <component/oxq/rtl/trace.h>

#include <new>
#include <stdexcept>

namespace oxq {

namespace {

// Leases the site's record and writes the prefix; the caller adds the exception's text.
template <class WriteText>
void traceAtSite(const ExceptionTraceSite* site, WriteText writeText) noexcept {
    // Silent translation ends here: ExceptionToResult() without arguments passes a null site.
    if (site == nullptr || site->tracer == nullptr) {
        return;
    }
    trace::Record record(site->tracer, site->level);
    // The text is built only once a record is held, which spares the allocations of the chain text
    // when there is none.
    if (!record) {
        return;
    }
    if (site->prefix != nullptr) {
        record.Stream() << site->prefix;
    }
    writeText(record.Stream());
}

// A framework exception's code, traced with its chain text.
result_t traced(const ExceptionTraceSite* site, const Exception& exception, result_t result) noexcept {
    TraceException(site, exception);
    return result;
}

// A standard exception's code, traced with its what().
result_t traced(const ExceptionTraceSite* site, const std::exception& exception, result_t result) noexcept {
    TraceException(site, exception);
    return result;
}

}  // namespace

void TraceException(const ExceptionTraceSite* site, const Exception& exception) noexcept {
    traceAtSite(site, [&exception](trace::detail::TraceStream& stream) {
        Exception::WriteDisplayText(stream, exception);
    });
}

void TraceException(const ExceptionTraceSite* site, const std::exception& exception) noexcept {
    traceAtSite(site, [&exception](trace::detail::TraceStream& stream) { stream << exception.what(); });
}

result_t ExceptionToResult(const ExceptionTraceSite* site) noexcept {
    try {
        // Handlers are tried from top to bottom, so derived types must stand before their bases:
        // ResultCodeException before Exception, and bad_alloc and length_error before
        // std::exception. Placed below its base, a handler would never run and its specific code
        // would be lost.
        throw;
    } catch (const contract::RequireViolation& e) {
        return traced(site, e, results::RequireViolation);
    } catch (const contract::InvariantViolation& e) {
        return traced(site, e, results::InvariantViolation);
    } catch (const contract::EnsureViolation& e) {
        return traced(site, e, results::EnsureViolation);
    } catch (const ResultCodeException& e) {
        // A failure must not read as success at the boundary.
        const result_t result = e.Result() == results::NoError ? results::Unexpected : e.Result();
        return traced(site, e, result);
    } catch (const Exception& e) {
        return traced(site, e, results::UnknownException);
    } catch (const std::bad_alloc& e) {
        return traced(site, e, results::OutOfMemory);
    } catch (const std::length_error& e) {
        // Strings throw length_error when asked to grow past their 32-bit size, and that counts as
        // a memory failure here.
        return traced(site, e, results::OutOfMemory);
    } catch (const std::exception& e) {
        return traced(site, e, results::UnknownException);
    } catch (...) {
        // Such an exception has no what() to write, so it leaves no record even when a site is
        // given.
        return results::UnknownException;
    }
}

result_t ExceptionToResult() noexcept {
    return ExceptionToResult(nullptr);
}

}  // namespace oxq
