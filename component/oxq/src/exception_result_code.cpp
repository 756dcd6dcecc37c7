/*
 * Describes exceptions that carry a result code. The description starts with the base message,
 * then adds the code in hexadecimal and its text; the interface variant calls that version and
 * appends its interface id.
 */
#include <component/oxq/rtl/format.h>
#include <component/oxq/rtl/result.h>
#include <component/oxq/rtl/result_code_exception.h>

namespace oxq {

namespace {

// `value` as 8 lowercase hexadecimal digits, zero-filled.
void appendHex8(string16_t& text, std::uint32_t value) {
    text::FormatSpec spec;
    spec.width = 8;
    spec.radix = 16;
    spec.fill = u'0';
    format::detail::WriteUnsigned(text, spec, value, spec.radix, nullptr, 0);
}

}  // namespace

ResultCodeException::ResultCodeException(const char* file, std::uint32_t line, result_t result,
                                         string16_t message) noexcept
    : ExceptionBase(file, line, std::move(message)), m_result(result) {}

const char* ResultCodeException::what() const noexcept {
    return "ResultCodeException";
}

string16_t ResultCodeException::GetDescription() const {
    string16_t text = Exception::GetDescription();
    // The separator is written only after a message: code 0x80000041 alone starts "0x80000041 (",
    // while with the message "load" it starts "load: 0x80000041 (".
    if (!text.empty()) {
        text.append(u": ");
    }
    text.append(u"0x");
    appendHex8(text, m_result);
    text.append(u" (");
    text.append(GetAnyResultCodeText(m_result));
    text.append(u")");
    return text;
}

// Takes no position from the caller; LookupFile and LookupLine are reported instead.
GetInterfaceException::GetInterfaceException(iid_t iid, result_t result) noexcept
    : ExceptionBase(LookupFile, LookupLine, result), m_iid(iid) {}

const char* GetInterfaceException::what() const noexcept {
    return "GetInterfaceException";
}

string16_t GetInterfaceException::GetDescription() const {
    string16_t text = ResultCodeException::GetDescription();
    text.append(u": iid:");
    appendHex8(text, m_iid);
    return text;
}

}  // namespace oxq
